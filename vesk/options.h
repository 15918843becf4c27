// The option records of an in-process bus client.
//
// COptions describes one client: who it is, how it reaches NATS, its actors, its TLS identity,
// where it journals processing ends and where it reports errors. It is a plain value, copied
// when handed over; copies share the key objects, the store and the saver. COptionsFromConfig
// (vesk/client_config.h) builds one from a client's configuration file.
//
// Not synchronised: the owner guards its options.

#ifndef VESK_VESK_OPTIONS_H_
#define VESK_VESK_OPTIONS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/value.h"
#include "vesk/api/enums.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "vesk/persistent_store.h"
#include "vesk/tls_options.h"

namespace vesk {

// Called by the NATS client for an error that arises outside any call: `subject` is the subject
// of the subscription concerned, or null when none is.
using AsyncErrorHandler = std::function<void(const std::string* subject, const base::Error& err)>;

// The connection settings that come from the configuration. Connecting adds the rest (TLS,
// name, inbox prefix, handlers) on a copy.
struct NatsConnOptions {
  std::string Url;                      // server URL
  std::chrono::nanoseconds Timeout{0};  // connect time-out; 0: the NATS client's default
  AsyncErrorHandler AsyncErrorCB;       // may be empty
};

// Which actor service runs an actor, and its free settings.
struct ServiceOptions {
  std::string Type;            // key of the actor-service registry; empty: no service
  config::ConfigMap Settings;  // keys lower-case, as the configuration loader gives them
};

// One configured actor: the bus record (identifier, name, kind, status, roles; the other fields
// stay zero until the daemon's record replaces them) and its service.
struct ActorOptions {
  api::Actor Actor;
  ServiceOptions Service;
};

struct COptions {
  api::UUID ID;      // zero: not known yet
  std::string Name;  // account name
  api::Account_Type Type = api::Account_Type::NOTYPE;
  std::chrono::nanoseconds NatsTimeout{0};  // RPC time-out; 0: the facades' own
  bool ForceStart = false;                  // keep trying when the first connect fails
  std::vector<ActorOptions> ActorList;      // in the order they were read
  NatsConnOptions ConnOptions;
  std::shared_ptr<vesk::PersistentStore> PersistentStore;  // the processing-end journal
  std::string SentryDSN;                                   // not empty: errors also go to Sentry
  TLSOptions TLS;
};

}  // namespace vesk

#endif  // VESK_VESK_OPTIONS_H_
