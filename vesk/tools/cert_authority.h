// CertAuthority: a small X.509 certificate authority of our own, for tests and the stand-in
// daemon. It is not a production CA: no revocation, no policy, no persistence beyond the PEM
// texts it hands out.
//
//   auto ca = CertAuthority::Create("test CA");
//   auto server = ca->Issue("nats-server", "127.0.0.1,localhost", /*server=*/true);
//   auto cert = ca->SignCSR(csr_pem);   // a client's request, its signature checked
//
// Keys are ECDSA P-521 (GenerateKey); certificates are X.509 v3 with a random 64-bit serial,
// valid from one hour ago for the validity given at creation. Issued certificates carry the
// subject (and subject alternative names) asked for, CA:FALSE, digitalSignature, and the
// extended key usage clientAuth (requests) or serverAuth and clientAuth (Issue with server).
//
// Thread-safe: a CertAuthority is immutable after Create; OpenSSL key objects may be shared.

#ifndef VESK_VESK_TOOLS_CERT_AUTHORITY_H_
#define VESK_VESK_TOOLS_CERT_AUTHORITY_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/tools/openssl.h"

namespace vesk::tools {

// A certificate and its private key, both as PEM ("CERTIFICATE", "EC PRIVATE KEY").
struct IssuedCert {
  std::string cert_pem;
  std::string key_pem;
};

class CertAuthority {
 public:
  // A new self-signed authority named `common_name`.
  static base::Result<CertAuthority> Create(std::string_view common_name,
                                            std::chrono::hours validity = std::chrono::hours(24 *
                                                                                             365));

  // An authority saved earlier: its certificate and its key (cert_pem(), key_pem()). The key
  // must be the certificate's ("Could not load certificate authority: ...").
  static base::Result<CertAuthority> FromPem(std::string_view cert_pem, std::string_view key_pem,
                                             std::chrono::hours validity = std::chrono::hours(24 *
                                                                                              365));

  // The authority's own certificate.
  const std::string& cert_pem() const { return cert_pem_; }
  // The authority's private key ("EC PRIVATE KEY"), for saving it.
  base::Result<std::string> key_pem() const;

  // A new key and its certificate for `common_name` and `hosts` (split as CreateCSR splits
  // them: addresses become IP names, the rest DNS names).
  base::Result<IssuedCert> Issue(std::string_view common_name, std::string_view hosts,
                                 bool server) const;

  // Signs a certificate request given as PEM ("CERTIFICATE REQUEST") or DER: its signature must
  // hold ("Invalid certificate request: ..."); its subject and subject alternative names are
  // kept. The certificate as PEM.
  base::Result<std::string> SignCSR(std::string_view csr) const;

 private:
  CertAuthority() = default;
  base::Result<std::string> SignRequest(std::string_view csr, bool server) const;

  PrivateKey key_;
  std::shared_ptr<X509> cert_;
  std::string cert_pem_;
  std::chrono::hours validity_{0};
};

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_CERT_AUTHORITY_H_
