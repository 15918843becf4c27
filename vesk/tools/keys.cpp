/*
 * Generates, decodes, encodes and inspects EC keys through OpenSSL. Each function works on the
 * shared key handle it is given or creates, and keeps no state between calls. Failures to
 * generate, parse or encode come back as errors with OpenSSL's reason or a fallback text, while
 * PublicHalf returns null and CurveName an empty string.
 */
#include "vesk/tools/keys.h"

#include <climits>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "base/format.h"

namespace vesk::tools {

base::Result<PrivateKey> GenerateKey() {
  PrivateKey key = ShareKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) {
    return base::Error::New("Could not generate key: " + TakeOpenSslError("unknown failure"));
  }
  return key;
}

base::Result<PrivateKey> ParseECPrivateKey(std::string_view der) {
  if (der.size() > LONG_MAX) return base::Error::New("Could not parse EC private key: too large");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PrivateKey key =
      ShareKey(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size())));
  if (!key) {
    return base::Error::New("Could not parse EC private key: " +
                            TakeOpenSslError("invalid key data"));
  }
  // Tested on the decoded object, so the refusal does not depend on which encodings the decoder
  // accepts.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
    return base::Error::New("Could not parse EC private key: not an EC key");
  }
  return key;
}

base::Result<std::string> MarshalECPrivateKey(const PrivateKey& key) {
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
    return base::Error::New("Not an EC private key");
  }
  unsigned char* der = nullptr;
  const int len = i2d_PrivateKey(key.get(), &der);
  if (len <= 0) {
    return base::Error::New("Could not encode EC private key: " +
                            TakeOpenSslError("unknown failure"));
  }
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  // Wipes the buffer before freeing it, because it holds the private key.
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return out;
}

PrivateKey PublicHalf(const PrivateKey& key) {
  if (!key) return nullptr;
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  if (len <= 0) {
    TakeOpenSslError("");
    return nullptr;
  }
  const unsigned char* p = der;
  // Encoding to the public-key structure and back drops the private value, since that structure
  // has no field for it.
  PrivateKey pub = ShareKey(d2i_PUBKEY(nullptr, &p, len));
  OPENSSL_free(der);
  return pub;
}

std::string CurveName(const PrivateKey& key) {
  char group[64] = {};
  size_t len = 0;
  if (!key || EVP_PKEY_get_group_name(key.get(), group, sizeof group, &len) != 1) return "";
  // Maps OpenSSL's name to the NIST one, for example secp521r1 to P-521. A curve without a NIST
  // name, such as secp256k1, keeps its own.
  const int nid = OBJ_sn2nid(group);
  const char* nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
  return nist != nullptr ? nist : group;
}

}  // namespace vesk::tools
