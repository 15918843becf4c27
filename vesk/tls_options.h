// TLSOptions: a client's TLS identity, and TLSOptionsSaver, told when it changes.
//
// The material is held in DER: the certificate (none means the client connects anonymously),
// the certificate request, and the roots trusted as server authorities. The private key is an
// EC key shared between copies of the options; PubKey holds its public half only.
//
// The setters store the value first and then, when a saver is set, hand it the same value and
// return its error: a failing saver does not undo the change. Copying TLSOptions shares the key
// objects and the saver.
//
// The identity is made in steps: CreateKey (a P-521 key), then CreateCSR (a request for it,
// which clears any certificate), then a registration stores the signed certificate and the
// server authority. Without `force` neither step replaces what exists.
//
// Not synchronised: the owner (the client) guards its options.

#ifndef VESK_VESK_TLS_OPTIONS_H_
#define VESK_VESK_TLS_OPTIONS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/tools/openssl.h"

namespace vesk {

// "Key or Certificate already exists".
const base::Error& ErrAlreadyExists();

// Keeps a client's TLS material somewhere (its configuration, a key store...). Each operation
// receives the new value and returns whether it was kept.
class TLSOptionsSaver {
 public:
  virtual ~TLSOptionsSaver() = default;
  virtual base::Error SetCSR(const std::string& csr) = 0;
  virtual base::Error SetCertificate(const std::string& certificate) = 0;
  virtual base::Error SetPrivKey(const tools::PrivateKey& key) = 0;
  virtual base::Error SetRootCAs(const std::vector<std::string>& root_cas) = 0;
};

struct TLSOptions {
  tools::PrivateKey PubKey;                   // public half of PrivKey; set with it
  tools::PrivateKey PrivKey;                  // EC private key; null when none
  std::string Certificate;                    // DER; empty: anonymous connections
  std::string CSR;                            // DER
  std::vector<std::string> RootCAs;           // DER certificates of the trusted server authorities
  std::shared_ptr<TLSOptionsSaver> TLSSaver;  // optional

  base::Error SetCSR(std::string csr);
  base::Error SetCertificate(std::string certificate);
  // Also sets PubKey (null for a null key).
  base::Error SetPrivKey(tools::PrivateKey key);
  base::Error SetRootCAs(std::vector<std::string> root_cas);

  // A new P-521 key, stored with SetPrivKey. ErrAlreadyExists() when a key is present and
  // `force` is off.
  base::Error CreateKey(bool force);
  // A new request for PrivKey with the names of `hosts` (see vesk/tools/csr.h) and the subject
  // O=`organization` (one entry, also when empty), CN=`common_name`; stored with SetCSR, then the
  // certificate is cleared with SetCertificate. ErrAlreadyExists() when a request is present and
  // `force` is off; "No private key" before CreateKey.
  base::Error CreateCSR(std::string_view hosts, const std::string& organization,
                        const std::string& common_name, bool force);
};

}  // namespace vesk

#endif  // VESK_VESK_TLS_OPTIONS_H_
