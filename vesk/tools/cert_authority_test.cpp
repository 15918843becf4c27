// The test authority checked by something that does not share its code: the openssl program
// verifies the chains and prints the names.

#include "vesk/tools/cert_authority.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace vesk::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test a fresh authority and a temporary directory holding its certificate as ca.pem.
// Tests write certificates beside it and let the openssl program judge them.
class CertAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/ca_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    auto ca = CertAuthority::Create("vesk test CA");
    ASSERT_TRUE(ca.ok()) << ca.error().Text();
    // The optional is needed because CertAuthority has no public default constructor; it stays
    // empty until creation succeeds.
    ca_.emplace(std::move(*ca));
    Write("ca.pem", ca_->cert_pem());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is fully written before
    // openssl opens the file.
    std::ofstream(path) << text;
    return path;
  }
  // What `openssl <args>` prints, errors included.
  std::string Openssl(const std::string& args) {
    std::string out;
    // Running inside `dir_` lets the arguments name files without a path.
    FILE* p = popen(("cd " + dir_ + " && openssl " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The exit status is dropped, so tests judge a command by its printed text alone.
    pclose(p);
    return out;
  }

  std::string dir_;
  std::optional<CertAuthority> ca_;
};

TEST_F(CertAuthorityTest, IssuesAServerCertificateForLoopback) {
  base::Result<IssuedCert> server = ca_->Issue("nats", "127.0.0.1,localhost", true);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  Write("server.pem", server->cert_pem);
  // The sslserver purpose also checks the extended key usage, so this covers serverAuth as well as
  // the chain.
  EXPECT_THAT(Openssl("verify -purpose sslserver -CAfile ca.pem server.pem"),
              HasSubstr("server.pem: OK"));
  const std::string text = Openssl("x509 -noout -text -in server.pem");
  // The one host list has to split by kind: the name under DNS, the address under IP Address.
  EXPECT_THAT(text, HasSubstr("DNS:localhost"));
  EXPECT_THAT(text, HasSubstr("IP Address:127.0.0.1"));
  EXPECT_THAT(text, HasSubstr("CA:FALSE"));
  EXPECT_EQ(DecodePEM(server->key_pem)->type, "EC PRIVATE KEY");
  EXPECT_TRUE(ParseECPrivateKey(DecodePEM(server->key_pem)->bytes).ok());
}

TEST_F(CertAuthorityTest, SignsAClientRequestInPemOrDer) {
  auto key = GenerateKey();
  ASSERT_TRUE(key.ok());
  // With no hosts the request carries no alternative names, which covers that path of signing too.
  auto csr = CreateCSR(*key, "", CertSubject{.organization = {"vesk"}, .common_name = "client-1"});
  ASSERT_TRUE(csr.ok()) << csr.error().Text();
  // The same request in both accepted forms; each round overwrites client.pem.
  for (const std::string& given : {EncodePEM("CERTIFICATE REQUEST", *csr), *csr}) {
    base::Result<std::string> cert = ca_->SignCSR(given);
    ASSERT_TRUE(cert.ok()) << cert.error().Text();
    Write("client.pem", *cert);
    EXPECT_THAT(Openssl("verify -purpose sslclient -CAfile ca.pem client.pem"),
                HasSubstr("client.pem: OK"));
    // The counterpart of the server test: the chain is good, but a certificate with clientAuth
    // alone must not pass as a server's.
    EXPECT_THAT(Openssl("verify -purpose sslserver -CAfile ca.pem client.pem"),
                Not(HasSubstr("client.pem: OK")));
    EXPECT_THAT(Openssl("x509 -noout -subject -in client.pem"), HasSubstr("CN = client-1"));
  }
}

TEST_F(CertAuthorityTest, RefusesWhatIsNotAValidRequest) {
  auto key = GenerateKey();
  ASSERT_TRUE(key.ok());
  auto csr = CreateCSR(*key, "", CertSubject{.common_name = "client"});
  ASSERT_TRUE(csr.ok());
  std::string tampered = *csr;
  // A request's DER puts the signed part first and the signature last, so a third of the way in
  // falls before the signature. Whether the flipped bit breaks parsing or only verification, the
  // error starts the same way.
  tampered[tampered.size() / 3] ^= 0x01;  // inside the signed part
  const struct {
    const char* what;
    std::string input;
    std::string error_start;
  } cases[] = {
      {"tampered", tampered, "Invalid certificate request: "},
      {"garbage", "not a request", "Invalid certificate request: "},
      {"a certificate", ca_->cert_pem(),
       "Invalid certificate request: PEM block of type \"CERTIFICATE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::Result<std::string> cert = ca_->SignCSR(c.input);
    ASSERT_FALSE(cert.ok());
    // rfind from position 0 tests for a prefix; what follows may be OpenSSL's own wording.
    EXPECT_EQ(cert.error().Text().rfind(c.error_start, 0), 0u) << cert.error().Text();
  }
}

TEST_F(CertAuthorityTest, ASavedAuthoritySignsAsTheOriginal) {
  base::Result<std::string> key_pem = ca_->key_pem();
  ASSERT_TRUE(key_pem.ok()) << key_pem.error().Text();
  base::Result<CertAuthority> loaded = CertAuthority::FromPem(ca_->cert_pem(), *key_pem);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_EQ(loaded->cert_pem(), ca_->cert_pem());
  auto key = GenerateKey();
  ASSERT_TRUE(key.ok());
  auto csr = CreateCSR(*key, "", CertSubject{.common_name = "after-load"});
  ASSERT_TRUE(csr.ok());
  base::Result<std::string> cert = loaded->SignCSR(*csr);
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  Write("loaded.pem", *cert);
  // Checked against ca.pem, written from the original authority in SetUp, so the loaded key must
  // really be the same one.
  EXPECT_THAT(Openssl("verify -purpose sslclient -CAfile ca.pem loaded.pem"),
              HasSubstr("loaded.pem: OK"));

  auto other = CertAuthority::Create("other CA");
  ASSERT_TRUE(other.ok());
  const struct {
    const char* what;
    std::string cert, key;
  } refused[] = {
      {"another authority's key", ca_->cert_pem(), *other->key_pem()},
      {"key and certificate swapped", *key_pem, ca_->cert_pem()},
      {"no PEM at all", "certificate", "key"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    base::Result<CertAuthority> bad = CertAuthority::FromPem(c.cert, c.key);
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().Text(), HasSubstr("Could not load certificate authority: "));
  }
}

}  // namespace
}  // namespace vesk::tools
