// Owning handles for OpenSSL objects, and OpenSSL's error texts.
//
//   tools::OpenSslPtr<X509_REQ> req(X509_REQ_new());   // X509_REQ_free on destruction
//
// A PrivateKey is shared: copies of the client's options hold the same key object, which is
// freed with the last copy. OpenSSL key objects are safe to read from several threads.

#ifndef VESK_VESK_TOOLS_OPENSSL_H_
#define VESK_VESK_TOOLS_OPENSSL_H_

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vesk::tools {

struct OpenSslDeleter {
  void operator()(EVP_PKEY* p) const;
  void operator()(EVP_PKEY_CTX* p) const;
  void operator()(X509* p) const;
  void operator()(X509_REQ* p) const;
  void operator()(X509_NAME* p) const;
  void operator()(X509_EXTENSION* p) const;
  void operator()(GENERAL_NAMES* p) const;
  void operator()(BIO* p) const;
};

template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

// An EC private key (or, in TLSOptions::PubKey, a public key), shared between owners.
using PrivateKey = std::shared_ptr<EVP_PKEY>;

// Takes ownership of `key` (which may be null).
PrivateKey ShareKey(EVP_PKEY* key);

// The hash an ECDSA signature with `key` pairs with its curve: SHA-256 up to 256 bits, SHA-384
// up to 384, SHA-512 above (P-521).
const EVP_MD* SignatureDigest(EVP_PKEY* key);

// The reason of the oldest error on this thread's OpenSSL error queue, e.g.
// "error:1E08010C:DECODER routines::unsupported", or `fallback` when the queue is empty.
// Empties the queue.
std::string TakeOpenSslError(std::string_view fallback);

// A read-only memory BIO over `data`, which must outlive it.
OpenSslPtr<BIO> MemoryReader(std::string_view data);

// The bytes written so far to a memory BIO.
std::string MemoryContents(BIO* bio);

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_OPENSSL_H_
