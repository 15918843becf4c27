// A client's flags and configuration keys, and the options built from them.
//
// Flags (DefineAndBindFlags defines them in this order, each bound to the key of its name):
//
//   nats-url, -u      text      "nats://localhost:4222"  NATS url
//   nats-timeout      duration  0                         NATS Timeout
//   account-id        text      ""                        Account ID
//   account-name      text      ""                        Account Name
//   tls.private-key   text      ""                        Private key (a path or a PEM encoded key)
//   tls.certificate   text      ""                        Certificate (a path or a PEM encoded
//   cert) tls.csr           text      ""                        CSR (a path or a PEM encoded CSR)
//   tls.timeout       number    4                         TLS Timeout (seconds)
//   force-start       bool      false                     Enable force start (...)
//   sentry.dsn        text      ""                        Sentry DSN
//
// Keys without a flag: tls.rootca (PEM, a CERTIFICATE), persistent-store (the directory of the
// store file "pstore.db"; the client's directory when empty) and actors.<key>.* (one actor per
// key: name, id, kind, status, roles, service.type, service.settings).
//
// PEM material (tls.*) is either inline text holding "-----BEGIN" or the path of a file. Inline
// text must hold the expected block ("-----BEGIN <type>-----"); the type of a file's block is
// not checked. The first block is used. A fault message never repeats the material itself: a
// wrong inline block is reported by its "-----BEGIN ...-----" line only. Files are read only
// when they are regular files of at most 1 MiB.
//
// Faults of the configuration are returned as errors with these texts:
//   the identifier or enumeration parser's error (account-id, an actor's id, kind, status)
//   Actor <key> is missing a name                         (a numeric key without name)
//   Actor name inconsistent. Key is '<key>', name is '<name>'
//   Actor <key> options are not a mapping
//   Invalid pem block type. Expected <type>, got:\n<the BEGIN line>
//   Not a file nor a PEM block: <value>
//   Could not decode PEM data
//   Could not parse EC private key: <reason>
//   Invalid nats-timeout: <reason>     (not a duration, or negative)
//   Invalid tls.timeout: <reason>      (not a number, negative, or too large)
//   a file system error ("stat <path>: ...", "read <path>: ...", "getwd: ...")
//
// All functions run on the caller's thread; the asynchronous error handler they install is
// called on the NATS client's thread and only logs.

#ifndef VESK_VESK_CLIENT_CONFIG_H_
#define VESK_VESK_CLIENT_CONFIG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/flag.h"
#include "vesk/logger/logger.h"
#include "vesk/options.h"

namespace vesk {

// A set of command-line flags, independent of any parser. A program that parses a command line
// hands each given flag to Set(); a program that parses nothing (the orchestrator's in-process
// clients) leaves them alone, and the defaults serve as the loader's defaults.
//
// The flags are bound to a Config by pointer: the FlagSet must outlive the Configs it is bound
// to. Not synchronised.
class FlagSet {
 public:
  enum class Kind { kText, kDuration, kNumber, kBool };
  struct Definition {
    std::string name;
    char shorthand;  // '\0' for none
    Kind kind;
    config::ConfigValue default_value;
    std::string usage;
  };

  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Adds a flag; a name defined twice is a programming error (std::logic_error
  // "flag redefined: <name>").
  config::Flag& Define(Definition definition);

  // The definitions in the order they were made.
  std::vector<const Definition*> Definitions() const;

  // The flag named `name`, or null.
  config::SimpleFlag* Lookup(std::string_view name);

  // Gives the flag `name` a value from command-line text, read as its kind: a duration
  // ("1m30s"), a decimal number, or a bool (1 t T TRUE true True / 0 f F FALSE false False).
  // Errors: "unknown flag: --<name>", or
  // "invalid argument \"<text>\" for \"--<name>\" flag: <reason>".
  base::Error Set(std::string_view name, std::string_view text);

 private:
  struct Entry {
    Definition definition;
    config::SimpleFlag flag;
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Defines the client flags above on `flags` and binds each to the key of its name on `v`.
void DefineAndBindFlags(config::Config& v, FlagSet& flags);

// Builds a client's options from a loaded configuration. `type` becomes the account type,
// `dir` holds the store file unless persistent-store names another directory, and `logger`
// receives the progress lines ("Loading actor %s options", "Loading pkey", ...) and the NATS
// client's asynchronous errors. No file is created. On a fault nothing is returned but the error.
base::Result<COptions> COptionsFromConfig(const config::Config& cfg, api::Account_Type type,
                                          const std::string& dir, std::shared_ptr<Logger> logger);

// Reads one actor from its sub-tree (`actor` holds the keys below actors.<key>).
base::Result<ActorOptions> ReadActor(const config::Config& actor, std::string_view key);

// The asynchronous error handler of a client connection: logs "Error on sub %s: %s" (subject,
// error) or "Error %s" through `logger`.
AsyncErrorHandler NewAsyncErrorHandler(std::shared_ptr<Logger> logger);

}  // namespace vesk

#endif  // VESK_VESK_CLIENT_CONFIG_H_
