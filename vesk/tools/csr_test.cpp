/*
 * Tests EC key handling, host list parsing, request creation and request hashing, checking results
 * against independent readers where possible. Keys come from NewKey. Encoded output goes either
 * through EncodePEM to the openssl command-line tool, whose printed text is searched, or to
 * ParseBack, which decodes the DER with OpenSSL calls and returns a plain struct to compare. The
 * tool-based tests need an `openssl` program on the search path and a writable /tmp, and they
 * depend on the tool's print format. The tests share no state, so their order does not matter.
 */
#include "vesk/tools/csr.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace vesk::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed
// generation therefore records a failure and yields a null key, which a test that needs a real key
// should assert on.
PrivateKey NewKey() {
  auto key = GenerateKey();
  EXPECT_TRUE(key.ok()) << key.error().Text();
  return key.value_or(nullptr);
}

// What `openssl <command> -in <file>` prints (output and errors) for a file holding `pem`.
std::string Openssl(const std::string& command, const std::string& pem) {
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/csr_test.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(path) << pem;
  std::string out;
  FILE* p = popen(("openssl " + command + " -in " + path + " 2>&1").c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

// Gives an address as raw bytes in network order, 4 for IPv4 and 16 for IPv6. Building from a
// range keeps zero bytes, where a C string would end at the first one.
std::string Ip(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(KeysTest, GeneratedKeysAreP521AndRoundTripAsSec1) {
  PrivateKey key = NewKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(CurveName(key), "P-521");

  auto der = MarshalECPrivateKey(key);
  ASSERT_TRUE(der.ok());
  // SEC 1 is what the "EC PRIVATE KEY" block holds; let the openssl tool read it.
  EXPECT_THAT(Openssl("ec -noout -text", EncodePEM("EC PRIVATE KEY", *der)),
              HasSubstr("NIST CURVE: P-521"));

  auto parsed = ParseECPrivateKey(*der);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  // EVP_PKEY_eq returns 1 for a match but can return negative values for keys it cannot compare,
  // so the result is compared with 1 and not used as a boolean. It compares public components.
  EXPECT_EQ(EVP_PKEY_eq(parsed->get(), key.get()), 1);
}

TEST(KeysTest, PublicHalfHoldsNoPrivateKey) {
  PrivateKey key = NewKey();
  PrivateKey pub = PublicHalf(key);
  ASSERT_TRUE(pub);
  EXPECT_EQ(EVP_PKEY_eq(pub.get(), key.get()), 1);
  // The copy equals the key in its public part, yet encoding it must fail because there is no
  // private value to write.
  EXPECT_FALSE(MarshalECPrivateKey(pub).ok());
  EXPECT_EQ(PublicHalf(nullptr), nullptr);
}

TEST(KeysTest, ParseRefusesWhatIsNotAnEcKey) {
  // The bit count is read from variadic arguments as a size_t, so a plain int literal would have
  // the wrong type.
  PrivateKey rsa = ShareKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  ASSERT_TRUE(rsa);
  // A null pointer makes i2d_PrivateKey allocate the buffer itself, which the test then owns and
  // frees after copying.
  unsigned char* der = nullptr;
  const int len = i2d_PrivateKey(rsa.get(), &der);
  ASSERT_GT(len, 0);
  const std::string rsa_der(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);

  // Covers well-formed DER of another key type, bytes that are not DER, and no bytes. The shared
  // prefix must appear whichever check in ParseECPrivateKey refuses the input.
  for (const std::string& input : {rsa_der, std::string("not a key"), std::string()}) {
    auto parsed = ParseECPrivateKey(input);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error().Text(), ::testing::StartsWith("Could not parse EC private key: "));
  }
}

TEST(CsrTest, HostListsSplitIntoDnsNamesAndAddresses) {
  struct Case {
    std::string hosts;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
  };
  // A piece that does not parse as an address is kept as a DNS name, not dropped: 256 does not fit
  // in a byte, and a zone suffix such as %eth0 has no place in the 16 address bytes.
  const std::vector<Case> cases = {
      {"localhost", {"localhost"}, {}},
      {"10.0.0.1,h,::1",
       {"h"},
       {Ip({10, 0, 0, 1}), Ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}},
      {"a, 127.0.0.1 ,\tb", {"a", "b"}, {Ip({127, 0, 0, 1})}},  // pieces are trimmed
      {"a,,b,", {"a", "b"}, {}},                                // empty pieces are skipped
      {"", {}, {}},
      {"::ffff:1.2.3.4", {}, {Ip({1, 2, 3, 4})}},  // an IPv4-mapped address is stored as IPv4
      {"1.2.3.256,fe80::1%eth0", {"1.2.3.256", "fe80::1%eth0"}, {}},
  };
  for (const Case& c : cases) {
    CertHosts got = ParseCertHosts(c.hosts);
    EXPECT_EQ(got.dns_names, c.dns) << c.hosts;
    EXPECT_EQ(got.ip_addresses, c.ips) << c.hosts;
  }
}

TEST(CsrTest, RequestIsVerifiedByOpensslWithItsNames) {
  PrivateKey key = NewKey();
  auto der = CreateCSR(key, "10.0.0.1,h,::1", {{"vesk"}, "client-a"});
  ASSERT_TRUE(der.ok()) << der.error().Text();

  const std::string text =
      Openssl("req -verify -noout -text", EncodePEM("CERTIFICATE REQUEST", *der));

  EXPECT_THAT(text, HasSubstr("verify OK"));
  EXPECT_THAT(text, HasSubstr("Version: 1 (0x0)"));
  EXPECT_THAT(text, HasSubstr("Subject: O = vesk, CN = client-a"));
  EXPECT_THAT(text, HasSubstr("NIST CURVE: P-521"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA512"));
  EXPECT_THAT(text, HasSubstr("DNS:h, IP Address:10.0.0.1, IP Address:0:0:0:0:0:0:0:1"));
}

// The names and subject as a parser reads them back from the DER.
struct Parsed {
  // Stays -1 when the DER does not parse, so a test expecting 1 fails without needing a separate
  // flag.
  int verified = -1;
  std::vector<std::string> subject;  // "O=..." / "CN=..." in order
  int dns = 0;
  int ips = 0;
};

Parsed ParseBack(const std::string& der, const PrivateKey& key) {
  Parsed out;
  // d2i_X509_REQ advances the pointer it is given, so it gets a local one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  OpenSslPtr<X509_REQ> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  if (!req) return out;
  // Verifies with the caller's key instead of the one embedded in the request, so 1 also shows
  // which key signed it.
  out.verified = X509_REQ_verify(req.get(), key.get());
  X509_NAME* name = X509_REQ_get_subject_name(req.get());
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    // The value is copied by length, so an empty one still produces an entry such as "O=".
    out.subject.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)))) +
                          "=" +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                      static_cast<size_t>(ASN1_STRING_length(v))));
  }
  // Both this stack and the decoded names below are owned here and freed before returning. Without
  // a subject alternative name, `names` is null and both counts stay 0.
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
  auto* names =
      static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) ++out.dns;
    if (gn->type == GEN_IPADD) ++out.ips;
  }
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return out;
}

// An empty organization still produces an "O=" entry, whereas an empty common name is left out. An
// empty host list must give no names at all.
TEST(CsrTest, SubjectHoldsOneOrganizationEvenWhenEmpty) {
  PrivateKey key = NewKey();
  auto der = CreateCSR(key, "localhost", {{""}, "cn"});
  ASSERT_TRUE(der.ok()) << der.error().Text();
  Parsed got = ParseBack(*der, key);
  EXPECT_EQ(got.verified, 1);
  EXPECT_THAT(got.subject, ElementsAre("O=", "CN=cn"));
  EXPECT_EQ(got.dns, 1);
  EXPECT_EQ(got.ips, 0);

  der = CreateCSR(key, "", {{"org"}, ""});
  ASSERT_TRUE(der.ok());
  got = ParseBack(*der, key);
  EXPECT_EQ(got.verified, 1);
  EXPECT_THAT(got.subject, ElementsAre("O=org"));
  EXPECT_EQ(got.dns + got.ips, 0);
}

TEST(CsrTest, Failures) {
  auto no_key = CreateCSR(nullptr, "h", {{"o"}, "cn"});
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().Text(), "No private key");

  // The bytes c3 a9 are UTF-8 for one non-ASCII letter, which the 7-bit IA5String cannot hold. The
  // hex escape ends before 't' because that is not a hex digit.
  auto not_ascii = CreateCSR(NewKey(), "h\xc3\xa9te", {{"o"}, "cn"});
  ASSERT_FALSE(not_ascii.ok());
  EXPECT_EQ(not_ascii.error().Text(), "x509: \"h\xc3\xa9te\" cannot be encoded as an IA5String");
}

TEST(CsrTest, HashIsTheSha1OfTheRequestInHexPairs) {
  // SHA-1("abc"), a published test vector.
  EXPECT_EQ(GetCSRHash("abc", false),
            "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");

  auto der = CreateCSR(NewKey(), "h", {{"o"}, "cn"});
  ASSERT_TRUE(der.ok());
  const std::string pem = EncodePEM("CERTIFICATE REQUEST", *der);
  const std::string hash = GetCSRHash("leading text\n" + pem, true);
  // SHA-1 gives 20 bytes: 19 pairs followed by a space, then a last pair without one.
  EXPECT_TRUE(std::regex_match(hash, std::regex("([0-9A-F]{2} ){19}[0-9A-F]{2}"))) << hash;
  // Equal hashes show that the PEM path hashes the decoded DER, not the text, and skips what
  // precedes the block.
  EXPECT_EQ(hash, GetCSRHash(*der, false));

  // A block with another label, text without a block and empty input all give an empty string, not
  // the hash of something else.
  EXPECT_EQ(GetCSRHash(EncodePEM("CERTIFICATE", *der), true), "");
  EXPECT_EQ(GetCSRHash("no block here", true), "");
  EXPECT_EQ(GetCSRHash("", false), "");
}

}  // namespace
}  // namespace vesk::tools
