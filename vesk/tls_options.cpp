/*
 * Holds TLS material in memory and hands each change to TLSSaver when one is set. CreateKey and
 * CreateCSR store their results through the setters, and CreateCSR uses PrivKey, so a key has to
 * be in place before it.
 */
#include "vesk/tls_options.h"

#include <utility>

#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"

namespace vesk {

const base::Error& ErrAlreadyExists() {
  static const base::Error e = base::Error::New("Key or Certificate already exists");
  return e;
}

base::Error TLSOptions::SetCSR(std::string csr) {
  CSR = std::move(csr);
  // Memory is updated first, so if saving fails the new value remains here and the saver's error
  // is returned.
  return TLSSaver ? TLSSaver->SetCSR(CSR) : base::Error();
}

base::Error TLSOptions::SetCertificate(std::string certificate) {
  Certificate = std::move(certificate);
  return TLSSaver ? TLSSaver->SetCertificate(Certificate) : base::Error();
}

base::Error TLSOptions::SetPrivKey(tools::PrivateKey key) {
  // The public half must be derived before the key is moved away.
  PubKey = tools::PublicHalf(key);
  PrivKey = std::move(key);
  return TLSSaver ? TLSSaver->SetPrivKey(PrivKey) : base::Error();
}

base::Error TLSOptions::SetRootCAs(std::vector<std::string> root_cas) {
  RootCAs = std::move(root_cas);
  return TLSSaver ? TLSSaver->SetRootCAs(RootCAs) : base::Error();
}

base::Error TLSOptions::CreateKey(bool force) {
  if (PrivKey && !force) return ErrAlreadyExists();
  base::Result<tools::PrivateKey> key = tools::GenerateKey();
  if (!key.ok()) return key.error();
  return SetPrivKey(std::move(*key));
}

base::Error TLSOptions::CreateCSR(std::string_view hosts, const std::string& organization,
                                  const std::string& common_name, bool force) {
  if (!CSR.empty() && !force) return ErrAlreadyExists();
  base::Result<std::string> csr = tools::CreateCSR(PrivKey, hosts, {{organization}, common_name});
  if (!csr.ok()) return csr.error();
  if (base::Error err = SetCSR(std::move(*csr))) return err;
  // Reached only once the new CSR is stored; if that fails, the current certificate is left
  // untouched.
  return SetCertificate("");
}

}  // namespace vesk
