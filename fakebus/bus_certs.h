// The certificates of the veskd stand-in, in its --cert-dir (every file mode 0600, PEM):
//
//   cert generate server-ca:  server-ca.crt, server-ca.key     the authority of the bus server
//                             nats-server.crt, nats-server.key its certificate for localhost and
//                                                              127.0.0.1, signed by server-ca
//                             nats-server.conf                 the nats-server's TLS settings
//   cert generate client-ca:  client-ca.crt, client-ca.key     signs the clients' requests
//
// Each command makes a new authority and replaces its files. Files are written under a
// temporary name and renamed into place, so a reader never sees half of one. `serve` loads them
// all before it starts anything (LoadBusCerts), so that it starts fast and refuses to start
// without them.

#ifndef VESK_FAKEBUS_BUS_CERTS_H_
#define VESK_FAKEBUS_BUS_CERTS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/tools/cert_authority.h"

namespace fakebus {

inline constexpr std::string_view kServerCaCert = "server-ca.crt";
inline constexpr std::string_view kServerCaKey = "server-ca.key";
inline constexpr std::string_view kNatsServerCert = "nats-server.crt";
inline constexpr std::string_view kNatsServerKey = "nats-server.key";
inline constexpr std::string_view kNatsServerConf = "nats-server.conf";
inline constexpr std::string_view kClientCaCert = "client-ca.crt";
inline constexpr std::string_view kClientCaKey = "client-ca.key";

// Writes the server authority, the nats-server's certificate and its configuration into
// `cert_dir`; the paths written, in the order above.
base::Result<std::vector<std::string>> GenerateServerCa(const std::string& cert_dir);
// Writes the client authority into `cert_dir`; the paths written.
base::Result<std::vector<std::string>> GenerateClientCa(const std::string& cert_dir);

struct BusCerts {
  std::shared_ptr<const vesk::tools::CertAuthority> server_ca;
  std::shared_ptr<const vesk::tools::CertAuthority> client_ca;
  std::string nats_conf;  // path of nats-server.conf
};

// Loads both authorities and checks that the nats-server's files are there. The error names
// the first missing or broken file.
base::Result<BusCerts> LoadBusCerts(const std::string& cert_dir);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_BUS_CERTS_H_
