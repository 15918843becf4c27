// `veskd serve` as a bus endpoint: when veskd.yaml has the stand-in's key, serve runs a
// nats-server on a loopback port with TLS, connects to it and answers the bus with the
// stand-in daemon library (fakebus/daemon).
//
//   fakebus:
//     nats-port: 4222                    # or "4222": a value from a variable comes quoted
//   # or
//   fakebus:
//     nats-url: nats://127.0.0.1:4222    # host 127.0.0.1 or localhost
//
// nats-server listens on 127.0.0.1 only, offers TLS with the certificate of `cert generate
// server-ca` and asks no client certificate (the first registration connects without one). Its
// log goes to <work directory>/fakebus-nats-server.log. It runs in its own process group and is
// killed by the kernel if serve dies without stopping it (parent-death signal), so nothing is
// left behind even after a kill.
//
// Registrations answer PENDING until the account's name or identifier is in the shared state
// (state.h), then ACCEPTED with the request signed by the client CA and the server CA's
// certificate as ServerCA. The state file is read again for every registration.

#ifndef VESK_FAKEBUS_BUS_H_
#define VESK_FAKEBUS_BUS_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/yaml_value.h"
#include "fakebus/bus_certs.h"
#include "natsio/connection.h"

namespace fakebus {

class Daemon;

// The port the stand-in's key names, or nothing when veskd.yaml has no `fakebus` key. A key
// that is there but wrong is an error.
base::Result<std::optional<int>> ReadBusPort(const config::YamlValue& document);

struct BusSetup {
  int port = 0;
  std::string work_dir;  // the state file and the nats-server's log
  BusCerts certs;
};

class Bus {
 public:
  // Starts nats-server, waits until it takes a connection (at most 10 s), connects and starts
  // the daemon. Must be called while the process has a single thread (it forks).
  static base::Result<std::unique_ptr<Bus>> Start(BusSetup setup);
  // Stops the daemon, closes the connection, ends nats-server (SIGTERM, a kill after 1 s) and
  // reaps it.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  const std::string& url() const { return url_; }
  pid_t nats_server_pid() const { return pid_; }

 private:
  Bus() = default;

  std::string url_;
  pid_t pid_ = -1;
  std::shared_ptr<natsio::Connection> conn_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace fakebus

#endif  // VESK_FAKEBUS_BUS_H_
