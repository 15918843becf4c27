/*
 * Exercises the setters against a fake saver, then the key and request steps with and without
 * force. An operation that yields a base::Error reads as false on success, so EXPECT_FALSE around
 * a setter means it worked. Keys are compared as shared pointers, which tells a replaced key
 * object from a kept one.
 */
#include "vesk/tls_options.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vesk/tools/keys.h"

namespace vesk {
namespace {

using ::testing::ElementsAre;

// Records what it is told; refuses what arrives while `fail` is set.
class RecordingSaver : public TLSOptionsSaver {
 public:
  base::Error SetCSR(const std::string& csr) override { return Note("csr=" + csr); }
  base::Error SetCertificate(const std::string& cert) override { return Note("cert=" + cert); }
  base::Error SetPrivKey(const tools::PrivateKey& key) override {
    // A null key gets its own entry, so a test can see that clearing the key also reaches the
    // saver.
    return Note(key ? "key" : "no key");
  }
  base::Error SetRootCAs(const std::vector<std::string>& cas) override {
    return Note("cas=" + std::to_string(cas.size()));
  }
  std::vector<std::string> calls;
  bool fail = false;

 private:
  base::Error Note(std::string call) {
    // Recorded before the answer is chosen, so a refused call still shows up in `calls`.
    calls.push_back(std::move(call));
    return fail ? base::Error::New("disk full") : base::Error();
  }
};

TEST(TLSOptionsTest, SettersStoreThenTellTheSaver) {
  TLSOptions tls;
  auto key = tools::GenerateKey();
  ASSERT_TRUE(key.ok());
  // Without a saver the setters only store.
  EXPECT_FALSE(tls.SetPrivKey(*key));
  EXPECT_EQ(tls.PrivKey, *key);
  ASSERT_TRUE(tls.PubKey);
  // PubKey must be a separate object, not another handle to the private key; EVP_PKEY_eq then
  // compares only the public parts.
  EXPECT_NE(tls.PubKey, tls.PrivKey);
  EXPECT_EQ(EVP_PKEY_eq(tls.PubKey.get(), key->get()), 1);
  EXPECT_FALSE(tools::MarshalECPrivateKey(tls.PubKey).ok()) << "the public half only";

  auto saver = std::make_shared<RecordingSaver>();
  tls.TLSSaver = saver;
  EXPECT_FALSE(tls.SetCSR("req"));
  EXPECT_FALSE(tls.SetCertificate("cert"));
  EXPECT_FALSE(tls.SetRootCAs({"ca1", "ca2"}));
  EXPECT_FALSE(tls.SetPrivKey(nullptr));
  EXPECT_FALSE(tls.PubKey);
  // The first SetPrivKey ran before the saver was attached, hence four entries and no "key".
  EXPECT_THAT(saver->calls, ElementsAre("csr=req", "cert=cert", "cas=2", "no key"));

  // A saver's failure is returned, and the value stays.
  saver->fail = true;
  // Certificate held "cert" until here, so the empty value below proves the store happened despite
  // the refusal.
  EXPECT_EQ(tls.SetCertificate("").Text(), "disk full");
  EXPECT_EQ(tls.Certificate, "");
  EXPECT_EQ(tls.SetCSR("req2").Text(), "disk full");
  EXPECT_EQ(tls.CSR, "req2");
}

TEST(TLSOptionsTest, CreateKeyAndRequestRefuseToReplaceWithoutForce) {
  TLSOptions tls;
  EXPECT_EQ(tls.CreateCSR("h", "o", "cn", false).Text(), "No private key");

  EXPECT_FALSE(tls.CreateKey(false));
  const tools::PrivateKey first = tls.PrivKey;
  ASSERT_TRUE(first);
  EXPECT_EQ(tools::CurveName(first), "P-521");
  EXPECT_TRUE(tls.CreateKey(false).Is(ErrAlreadyExists()));
  EXPECT_EQ(tls.PrivKey, first);
  EXPECT_FALSE(tls.CreateKey(true));
  EXPECT_NE(tls.PrivKey, first);

  tls.Certificate = "signed earlier";
  // No force is needed: the attempt without a key failed before storing a request.
  EXPECT_FALSE(tls.CreateCSR("localhost", "", "cn", false));
  const std::string csr = tls.CSR;
  EXPECT_FALSE(csr.empty());
  EXPECT_EQ(tls.Certificate, "") << "a new request clears the certificate";
  EXPECT_TRUE(tls.CreateCSR("localhost", "", "cn", false).Is(ErrAlreadyExists()));
  EXPECT_EQ(tls.CSR, csr);
  EXPECT_FALSE(tls.CreateCSR("localhost", "", "cn", true));
  // Key, names and subject are the same as before; the bytes differ because each ECDSA signature
  // uses a fresh nonce.
  EXPECT_NE(tls.CSR, csr);
}

}  // namespace
}  // namespace vesk
