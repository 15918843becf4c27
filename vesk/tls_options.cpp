#include "vesk/tls_options.h"

#include <utility>

#include "vesk/tools/keys.h"

namespace vesk {

base::Error TLSOptions::SetCSR(std::string csr) {
  CSR = std::move(csr);
  return TLSSaver ? TLSSaver->SetCSR(CSR) : base::Error();
}

base::Error TLSOptions::SetCertificate(std::string certificate) {
  Certificate = std::move(certificate);
  return TLSSaver ? TLSSaver->SetCertificate(Certificate) : base::Error();
}

base::Error TLSOptions::SetPrivKey(tools::PrivateKey key) {
  PubKey = tools::PublicHalf(key);
  PrivKey = std::move(key);
  return TLSSaver ? TLSSaver->SetPrivKey(PrivKey) : base::Error();
}

base::Error TLSOptions::SetRootCAs(std::vector<std::string> root_cas) {
  RootCAs = std::move(root_cas);
  return TLSSaver ? TLSSaver->SetRootCAs(RootCAs) : base::Error();
}

}  // namespace vesk
