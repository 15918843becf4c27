#include "vesk/tools/openssl.h"

#include <climits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vesk::tools {

void OpenSslDeleter::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void OpenSslDeleter::operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
void OpenSslDeleter::operator()(X509* p) const { X509_free(p); }
void OpenSslDeleter::operator()(X509_REQ* p) const { X509_REQ_free(p); }
void OpenSslDeleter::operator()(X509_NAME* p) const { X509_NAME_free(p); }
void OpenSslDeleter::operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
void OpenSslDeleter::operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
void OpenSslDeleter::operator()(BIO* p) const { BIO_free(p); }

PrivateKey ShareKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  return PrivateKey(key, EVP_PKEY_free);
}

const EVP_MD* SignatureDigest(EVP_PKEY* key) {
  const int bits = EVP_PKEY_get_bits(key);
  if (bits <= 256) return EVP_sha256();
  if (bits <= 384) return EVP_sha384();
  return EVP_sha512();
}

std::string TakeOpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

OpenSslPtr<BIO> MemoryReader(std::string_view data) {
  const int len = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
  return OpenSslPtr<BIO>(BIO_new_mem_buf(data.data(), len));
}

std::string MemoryContents(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  if (len <= 0 || data == nullptr) return std::string();
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace vesk::tools
