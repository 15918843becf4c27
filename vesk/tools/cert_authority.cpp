/*
 * Builds and signs X.509 certificates with OpenSSL. Both the authority's own certificate and the
 * issued ones start in NewCert, receive their extensions through AddExtension, are signed last and
 * leave through CertPem. Issue makes a key and a request of its own and then takes the same
 * SignRequest path as a client's request, so the two differ only in the `server` flag. The order
 * matters: the identifier extensions read keys and extensions already in place, and the signature
 * covers everything set before it.
 */
#include "vesk/tools/cert_authority.h"

#include <cstdint>
#include <optional>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/format.h"
#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace vesk::tools {
namespace {

// Adds OpenSSL's own reason to `what`, with a fixed text as the fallback.
base::Error Failed(std::string_view what) {
  return base::Error::New(base::Format("Could not issue certificate: %s: %s", what,
                                       TakeOpenSslError("unknown failure")));
}

// An extension from its configuration text ("critical,CA:TRUE"), added to `cert`.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets a value refer to other data: "hash" is computed from the public key of
  // `cert`, and "keyid:always" copies the subject key identifier of `issuer`. Both must be in
  // place before the call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  OpenSslPtr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` still frees its own object; -1 appends.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate without extensions or signature yet.
base::Result<OpenSslPtr<X509>> NewCert(const X509_NAME* subject, const X509_NAME* issuer,
                                       EVP_PKEY* public_key, std::chrono::hours validity) {
  OpenSslPtr<X509> cert(X509_new());
  uint64_t serial = 0;
  // Version 2 is how X.509 encodes v3, which extensions require. The shift drops the top bit of
  // the serial, leaving 63 random bits that fit in 8 DER bytes without a leading zero. Both times
  // count from now: a validity of 24 hours puts notAfter 86400 seconds ahead and notBefore 3600
  // behind, a span of 25 hours. Backdating helps peers whose clock runs slightly late.
  if (!cert || X509_set_version(cert.get(), 2) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                      std::chrono::duration_cast<std::chrono::seconds>(validity).count()) ==
          nullptr ||
      X509_set_subject_name(cert.get(), subject) != 1 ||
      X509_set_issuer_name(cert.get(), issuer) != 1 ||
      X509_set_pubkey(cert.get(), public_key) != 1) {
    return Failed("certificate");
  }
  return cert;
}

base::Result<std::string> CertPem(X509* cert) {
  unsigned char* der = nullptr;
  // With a null `der`, i2d_X509 allocates the buffer itself, so it has to be released with
  // OPENSSL_free once copied.
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return Failed("encoding");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return EncodePEM("CERTIFICATE", out);
}

}  // namespace

base::Result<CertAuthority> CertAuthority::Create(std::string_view common_name,
                                                  std::chrono::hours validity) {
  base::Result<PrivateKey> key = GenerateKey();
  if (!key.ok()) return key.error();
  OpenSslPtr<X509_NAME> name(X509_NAME_new());
  // MBSTRING_UTF8 applies OpenSSL's size limits for a CN, so an empty name fails here.
  if (!name ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.data()),
                                 static_cast<int>(common_name.size()), -1, 0) != 1) {
    return Failed("name");
  }
  // The same name as subject and issuer, together with signing by its own key, makes the
  // certificate self-signed.
  base::Result<OpenSslPtr<X509>> cert = NewCert(name.get(), name.get(), key->get(), validity);
  if (!cert.ok()) return cert.error();
  X509* c = cert->get();
  // The subject key identifier is what later lets SignRequest add "keyid:always"; without it that
  // extension could not be built.
  if (!AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") ||
      !AddExtension(c, c, NID_subject_key_identifier, "hash")) {
    return Failed("extensions");
  }
  // X509_sign returns the signature's size, so zero or less is failure. Anything changed in the
  // certificate after this would invalidate it.
  if (X509_sign(c, key->get(), SignatureDigest(key->get())) <= 0) return Failed("signature");
  base::Result<std::string> pem = CertPem(c);
  if (!pem.ok()) return pem.error();

  CertAuthority ca;
  ca.key_ = *key;
  // Ownership passes from the unique pointer to a shared one, so copies of the authority share a
  // single certificate object.
  ca.cert_ = std::shared_ptr<X509>(cert->release(), X509_free);
  ca.cert_pem_ = *pem;
  ca.validity_ = validity;
  return ca;
}

base::Result<CertAuthority> CertAuthority::FromPem(std::string_view cert_pem,
                                                   std::string_view key_pem,
                                                   std::chrono::hours validity) {
  // Failures to load get their own prefix, unlike those reported by Failed while issuing.
  auto failed = [](std::string_view what) {
    return base::Error::New(base::Format("Could not load certificate authority: %s", what));
  };
  std::optional<PemBlock> cert_block = DecodePEM(cert_pem);
  if (!cert_block || cert_block->type != "CERTIFICATE") return failed("no CERTIFICATE block");
  std::optional<PemBlock> key_block = DecodePEM(key_pem);
  if (!key_block || key_block->type != "EC PRIVATE KEY") return failed("no EC PRIVATE KEY block");
  // d2i_X509 advances the pointer it is given, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(cert_block->bytes.data());
  std::shared_ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(cert_block->bytes.size())),
                             X509_free);
  if (!cert) return failed(TakeOpenSslError("the certificate cannot be parsed"));
  base::Result<PrivateKey> key = ParseECPrivateKey(key_block->bytes);
  if (!key.ok()) return failed(key.error().Text());
  // Compares the key with the certificate's public key. A mismatched pair would otherwise load and
  // then issue certificates that do not verify against this authority.
  if (X509_check_private_key(cert.get(), key->get()) != 1) {
    return failed(TakeOpenSslError("the key does not match the certificate"));
  }
  CertAuthority ca;
  ca.key_ = *key;
  ca.cert_ = std::move(cert);
  // Encoded again from the decoded bytes, so text around the block in the input is not kept.
  ca.cert_pem_ = EncodePEM("CERTIFICATE", cert_block->bytes);
  // Applies to certificates issued from now on; the loaded certificate keeps its own dates.
  ca.validity_ = validity;
  return ca;
}

base::Result<std::string> CertAuthority::key_pem() const {
  base::Result<std::string> der = MarshalECPrivateKey(key_);
  if (!der.ok()) return der.error();
  return EncodePEM("EC PRIVATE KEY", *der);
}

base::Result<IssuedCert> CertAuthority::Issue(std::string_view common_name, std::string_view hosts,
                                              bool server) const {
  base::Result<PrivateKey> key = GenerateKey();
  if (!key.ok()) return key.error();
  base::Result<std::string> csr =
      CreateCSR(*key, hosts, CertSubject{.common_name = std::string(common_name)});
  if (!csr.ok()) return csr.error();
  base::Result<std::string> cert = SignRequest(*csr, server);
  if (!cert.ok()) return cert.error();
  base::Result<std::string> key_der = MarshalECPrivateKey(*key);
  if (!key_der.ok()) return key_der.error();
  return IssuedCert{.cert_pem = *cert, .key_pem = EncodePEM("EC PRIVATE KEY", *key_der)};
}

base::Result<std::string> CertAuthority::SignCSR(std::string_view csr) const {
  // With the flag fixed to false, a submitted request obtains clientAuth only, whatever usage it
  // asks for.
  return SignRequest(csr, /*server=*/false);
}

base::Result<std::string> CertAuthority::SignRequest(std::string_view csr, bool server) const {
  std::string der(csr);
  // Input without a PEM block is taken as DER and left to the parser below; a PEM block of another
  // type is refused by name first.
  if (std::optional<PemBlock> block = DecodePEM(csr)) {
    if (block->type != "CERTIFICATE REQUEST") {
      return base::Error::New(
          base::Format("Invalid certificate request: PEM block of type %q", block->type));
    }
    der = block->bytes;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  OpenSslPtr<X509_REQ> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  if (!req) {
    return base::Error::New("Invalid certificate request: " + TakeOpenSslError("cannot be parsed"));
  }
  // The key is borrowed from `req`, which has to outlive its use in NewCert. Verifying the request
  // with its own key shows that the requester holds the private half.
  EVP_PKEY* public_key = X509_REQ_get0_pubkey(req.get());
  if (public_key == nullptr || X509_REQ_verify(req.get(), public_key) != 1) {
    return base::Error::New("Invalid certificate request: " +
                            TakeOpenSslError("signature does not verify"));
  }
  base::Result<OpenSslPtr<X509>> cert =
      NewCert(X509_REQ_get_subject_name(req.get()), X509_get_subject_name(cert_.get()), public_key,
              validity_);
  if (!cert.ok()) return cert.error();
  X509* c = cert->get();
  // These values are set here and not read from the request, so a request asking for CA:TRUE still
  // yields CA:FALSE.
  if (!AddExtension(c, cert_.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(c, cert_.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(c, cert_.get(), NID_ext_key_usage,
                    server ? "serverAuth,clientAuth" : "clientAuth") ||
      !AddExtension(c, cert_.get(), NID_authority_key_identifier, "keyid:always")) {
    return Failed("extensions");
  }
  // The returned stack belongs to this function. Of its extensions only the subject alternative
  // name is copied over; a request without one simply gives a certificate without names.
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
  bool names_ok = true;
  if (exts != nullptr) {
    const int at = X509v3_get_ext_by_NID(exts, NID_subject_alt_name, -1);
    if (at >= 0) names_ok = X509_add_ext(c, X509v3_get_ext(exts, at), -1) == 1;
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  }
  // Checked only after the stack is freed, so the failure path does not leak it.
  if (!names_ok) return Failed("names");
  if (X509_sign(c, key_.get(), SignatureDigest(key_.get())) <= 0) return Failed("signature");
  return CertPem(c);
}

}  // namespace vesk::tools
