/*
 * Turns a loaded configuration into the options a client is created from, and defines the
 * command-line flags that feed it. DefineAndBindFlags ties each flag to a configuration key of the
 * same name, and FlagSet::Set parses flag text into a typed value. COptionsFromConfig then reads
 * the settings back, handing actors to ReadActors and ReadActor and the TLS material to ReadTLS,
 * which reduces inline PEM or a file to DER bytes through ReadPEM. Failures travel up as
 * base::Error or base::Result, and the first one ends the load, so a caller gets complete options
 * or none.
 */
#include "vesk/client_config.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/duration.h"
#include "base/fd.h"
#include "base/format.h"
#include "config/yaml_scalar.h"
#include "vesk/file_persistent_store.h"
#include "vesk/path_error.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

using config::ConfigValue;

// 1,048,576 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxPemFile = 1 << 20;

// The content of a regular file of at most kMaxPemFile bytes. Other kinds of file (a FIFO, a
// device) are refused rather than read: they may never end.
base::Result<std::string> ReadSmallFile(const std::string& path) {
  // O_NONBLOCK matters before the type check below: without it, opening a FIFO that has no writer
  // would block here. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return PathError("open", path, errno);
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the type checked is that of the file
  // actually read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return base::Error::New(base::Format("read %s: not a regular file", path));
  }
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) return data;
    // Tested before the append and against the bytes really read, not st_size, so a file that
    // grows during the read is still stopped at the limit.
    if (data.size() + static_cast<size_t>(n) > kMaxPemFile) {
      return base::Error::New(base::Format("read %s: larger than %d bytes", path, kMaxPemFile));
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

// Whether `path` exists; an error other than "no such file" is returned as such.
base::Result<bool> FileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT counts as absent. Other failures, such as a directory that may not be searched,
  // are returned so that they are not mistaken for a missing file.
  if (errno == ENOENT) return false;
  return PathError("stat", path, errno);
}

// The line of `value` that holds the first "-----BEGIN": what a fault may show of PEM text
// without repeating its content.
std::string_view BeginLine(std::string_view value) {
  // The caller must already have found the marker. For "x\n-----BEGIN FOO-----\nabc", begin is 2,
  // the newline before it is at 1, so start is 2 and the result stops before the next line break,
  // leaving out "abc".
  size_t begin = value.find("-----BEGIN");
  size_t start = value.rfind('\n', begin);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = value.find_first_of("\r\n", begin);
  return value.substr(start, end == std::string_view::npos ? end : end - start);
}

// The DER bytes of the first PEM block of `value`: inline PEM text, or the path of a file.
base::Result<std::string> ReadPEM(std::string_view block_type, const std::string& value) {
  std::string text;
  // The marker alone decides how the value is taken: with it the value is PEM text, without it a
  // file path.
  if (value.find("-----BEGIN") != std::string::npos) {
    const std::string header = base::Format("-----BEGIN %s-----", block_type);
    if (value.find(header) == std::string::npos) {
      return base::Error::New(base::Format("Invalid pem block type. Expected %s, got:\n%s",
                                           block_type, BeginLine(value)));
    }
    text = value;
  } else {
    base::Result<bool> exists = FileExists(value);
    if (!exists.ok()) return exists.error();
    if (!*exists) return base::Error::New("Not a file nor a PEM block: " + value);
    base::Result<std::string> data = ReadSmallFile(value);
    if (!data.ok()) return data.error();
    text = std::move(*data);
  }
  std::optional<tools::PemBlock> block = tools::DecodePEM(text);
  if (!block) return base::Error::New("Could not decode PEM data");
  return std::move(block->bytes);
}

// A number of seconds: a number, or a text holding one.
std::optional<double> Seconds(const ConfigValue& v) {
  // Text is resolved as a YAML scalar, so "5" and 5 both give 5.0, while null, booleans and other
  // text give nullopt. ReadNatsTimeout uses this only as a test for a bare number, not for the
  // value.
  if (const int64_t* i = v.AsInt()) return static_cast<double>(*i);
  if (const double* f = v.AsFloat()) return *f;
  if (const std::string* s = v.AsString()) {
    base::Result<config::YamlValue> n = config::ResolveYamlScalar(*s, false);
    if (n.ok() && n->AsInt() != nullptr) return static_cast<double>(*n->AsInt());
    if (n.ok() && n->AsFloat() != nullptr) return *n->AsFloat();
  }
  return std::nullopt;
}

// tls.timeout: decimal seconds, truncated to whole nanoseconds.
base::Result<std::chrono::nanoseconds> ReadConnectTimeout(const config::Config& cfg) {
  std::optional<ConfigValue> raw = cfg.Get("tls.timeout");
  // Zero stands for "not set"; the client then applies its own connect time-out of 4 s.
  if (!raw) return std::chrono::nanoseconds(0);
  std::optional<double> seconds = Seconds(*raw);
  if (!seconds) {
    return base::Error::New(
        base::Format("Invalid tls.timeout: %s is not a number of seconds", raw->LiteralString()));
  }
  if (*seconds < 0) {
    return base::Error::New(base::Format("Invalid tls.timeout: %v is negative", *seconds));
  }
  // 2.5 becomes 2,500,000,000. The range test has to come before the cast below, since converting
  // a double that does not fit int64_t is undefined behaviour.
  const double ns = std::trunc(*seconds * 1e9);
  // 2^63 is the first value a signed 64-bit count cannot hold (NaN fails the test too).
  if (!(ns < 9223372036854775808.0)) {
    return base::Error::New(base::Format("Invalid tls.timeout: %v is too large", *seconds));
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// nats-timeout: a duration as the loader reads it, refused when it does not read as one.
base::Result<std::chrono::nanoseconds> ReadNatsTimeout(const config::Config& cfg) {
  std::optional<ConfigValue> raw = cfg.Get("nats-timeout");
  if (!raw || raw->is_null()) return std::chrono::nanoseconds(0);
  // This branch only validates; the value itself comes from GetDuration below. "5s" is not a
  // number and has to pass ParseDuration, whereas "5" skips it and is read as 5 ns.
  if (const std::string* s = raw->AsString(); s != nullptr && !Seconds(*raw)) {
    // Not a bare number (which the loader reads as nanoseconds): it must parse as a duration.
    base::Result<std::chrono::nanoseconds> parsed = base::ParseDuration(*s);
    if (!parsed.ok()) return base::Error::New("Invalid nats-timeout: " + parsed.error().Text());
  } else if (!Seconds(*raw)) {
    return base::Error::New(
        base::Format("Invalid nats-timeout: %s is not a duration", raw->LiteralString()));
  }
  std::chrono::nanoseconds d = cfg.GetDuration("nats-timeout");
  if (d.count() < 0) {
    return base::Error::New(
        base::Format("Invalid nats-timeout: %s is negative", base::FormatDuration(d)));
  }
  return d;
}

// Atoi's notion of a number: an optional sign and decimal digits that fit.
bool IsDecimalInteger(std::string_view s) {
  // The sign is removed by hand because std::from_chars does not accept a leading '+'.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Both tests are needed: "12a" converts but stops at the 'a', and 9223372036854775808 consumes
  // all digits but is out of range. Either one makes ReadActor treat the key as a name.
  return ec == std::errc() && end == s.data() + s.size();
}

// Finds the actors by the prefixes of the flattened keys and appends them in the order AllKeys
// gives. On an error, the actors read before it stay in `actors`.
base::Error ReadActors(const config::Config& cfg, Logger& logger,
                       std::vector<ActorOptions>& actors) {
  std::vector<std::string> seen;
  for (const std::string& key : cfg.AllKeys()) {
    if (!key.starts_with("actors.")) continue;
    std::string_view rest = std::string_view(key).substr(7);
    // Cuts after the first segment: "actors.web.id" and "actors.web.service.type" both give "web",
    // so `seen` is needed to load that actor once. A key without a further dot is taken whole, as
    // find's npos means the rest.
    const std::string actor_key(rest.substr(0, rest.find('.')));
    if (std::find(seen.begin(), seen.end(), actor_key) != seen.end()) continue;
    seen.push_back(actor_key);
    logger.Noticef("Loading actor %s options", key);
    std::unique_ptr<config::Config> sub = cfg.Sub("actors." + actor_key);
    if (!sub) {
      return base::Error::New(base::Format("Actor %s options are not a mapping", actor_key));
    }
    base::Result<ActorOptions> actor = ReadActor(*sub, actor_key);
    if (!actor.ok()) return actor.error();
    actors.push_back(std::move(*actor));
  }
  return base::Error();
}

// The DER of the PEM material under `key`: nothing when the key is empty.
base::Result<std::optional<std::string>> ReadMaterial(const config::Config& cfg, Logger& logger,
                                                      std::string_view key,
                                                      std::string_view block_type,
                                                      std::string_view progress) {
  const std::string value = cfg.GetString(key);
  // An empty optional is a success, which lets ReadTLS tell material that was not configured from
  // material that failed to load.
  if (value.empty()) return std::optional<std::string>();
  logger.Debugf("%s", progress);
  base::Result<std::string> der = ReadPEM(block_type, value);
  if (!der.ok()) return der.error();
  return std::optional<std::string>(std::move(*der));
}

base::Error ReadTLS(const config::Config& cfg, Logger& logger, TLSOptions& tls) {
  auto key = ReadMaterial(cfg, logger, "tls.private-key", "EC PRIVATE KEY", "Loading pkey");
  if (!key.ok()) return key.error();
  if (*key) {
    base::Result<tools::PrivateKey> parsed = tools::ParseECPrivateKey(**key);
    if (!parsed.ok()) return parsed.error();
    tls.PrivKey = std::move(*parsed);
  }
  auto csr = ReadMaterial(cfg, logger, "tls.csr", "CERTIFICATE REQUEST", "Loading CSR");
  if (!csr.ok()) return csr.error();
  if (*csr) tls.CSR = std::move(**csr);
  auto cert = ReadMaterial(cfg, logger, "tls.certificate", "CERTIFICATE", "Loading certificate");
  if (!cert.ok()) return cert.error();
  if (*cert) tls.Certificate = std::move(**cert);
  auto root = ReadMaterial(cfg, logger, "tls.rootca", "CERTIFICATE", "Loading RootCA");
  if (!root.ok()) return root.error();
  if (*root) tls.RootCAs = {std::move(**root)};
  return base::Error();
}

}  // namespace

// The returned reference stays valid while more flags are defined: entries are held by pointer, so
// growth of the list moves the pointers and not the flags. A repeated name is a programming error
// and throws instead of returning base::Error.
config::Flag& FlagSet::Define(Definition definition) {
  if (Lookup(definition.name) != nullptr) {
    throw std::logic_error("flag redefined: " + definition.name);
  }
  auto entry =
      std::make_unique<Entry>(Entry{definition, config::SimpleFlag(definition.default_value)});
  entries_.push_back(std::move(entry));
  return entries_.back()->flag;
}

// The pointers refer to the set's own entries, in definition order, and must not be used after the
// set is gone.
std::vector<const FlagSet::Definition*> FlagSet::Definitions() const {
  std::vector<const Definition*> out;
  for (const auto& e : entries_) out.push_back(&e->definition);
  return out;
}

config::SimpleFlag* FlagSet::Lookup(std::string_view name) {
  for (const auto& e : entries_) {
    if (e->definition.name == name) return &e->flag;
  }
  return nullptr;
}

// The text is parsed completely before the flag is touched, so a refused argument leaves the
// earlier value in place.
base::Error FlagSet::Set(std::string_view name, std::string_view text) {
  Entry* entry = nullptr;
  for (const auto& e : entries_) {
    if (e->definition.name == name) entry = e.get();
  }
  if (entry == nullptr) return base::Error::New(base::Format("unknown flag: --%s", name));
  auto invalid = [&](std::string_view reason) {
    return base::Error::New(
        base::Format("invalid argument %q for \"--%s\" flag: %s", text, name, reason));
  };
  ConfigValue value;
  switch (entry->definition.kind) {
    case Kind::kText:
      value = text;
      break;
    // Stored as a count of nanoseconds, "5s" as 5,000,000,000, which matches how the loader reads
    // a bare number for nats-timeout.
    case Kind::kDuration: {
      base::Result<std::chrono::nanoseconds> d = base::ParseDuration(text);
      if (!d.ok()) return invalid(d.error().Text());
      value = static_cast<int64_t>(d->count());
      break;
    }
    case Kind::kNumber: {
      std::optional<double> seconds = Seconds(ConfigValue(text));
      if (!seconds) return invalid("invalid syntax");
      value = *seconds;
      break;
    }
    // Just these spellings are accepted, the set Go's flag parsing uses; "yes" or "tRue" is
    // refused.
    case Kind::kBool:
      if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
          text == "True") {
        value = true;
      } else if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
                 text == "False") {
        value = false;
      } else {
        return invalid("invalid syntax");
      }
      break;
  }
  entry->flag.Set(std::move(value));
  return base::Error();
}

// The names double as the configuration keys read by COptionsFromConfig, so a rename has to be
// made in both places. Actors, tls.rootca and persistent-store have no flag here and come from the
// other configuration sources.
void DefineAndBindFlags(config::Config& v, FlagSet& flags) {
  using K = FlagSet::Kind;
  // The defaults carry the type that Set stores for the same kind, hence int64_t{0} for a duration
  // and 4.0 for a number.
  const FlagSet::Definition definitions[] = {
      {"nats-url", 'u', K::kText, "nats://localhost:4222", "NATS url"},
      {"nats-timeout", 0, K::kDuration, int64_t{0}, "NATS Timeout"},
      {"account-id", 0, K::kText, "", "Account ID"},
      {"account-name", 0, K::kText, "", "Account Name"},
      {"tls.private-key", 0, K::kText, "", "Private key (a path or a PEM encoded key)"},
      {"tls.certificate", 0, K::kText, "", "Certificate (a path or a PEM encoded cert)"},
      {"tls.csr", 0, K::kText, "", "CSR (a path or a PEM encoded CSR)"},
      {"tls.timeout", 0, K::kNumber, 4.0, "TLS Timeout"},
      {"force-start", 0, K::kBool, false,
       "Enable force start (stay up even if the server is not reachable on start)"},
      {"sentry.dsn", 0, K::kText, "", "Sentry DSN"},
  };
  for (const FlagSet::Definition& d : definitions) {
    v.BindFlag(d.name, flags.Define(d));
  }
}

base::Result<ActorOptions> ReadActor(const config::Config& actor, std::string_view key) {
  ActorOptions out;
  const std::string name = actor.GetString("name");
  // An integer key is a position in a list and says nothing about the name, so key "0" needs one.
  // Any other key is itself the name: "web" accepts a missing name or "web", and refuses "api".
  if (IsDecimalInteger(key)) {
    if (name.empty()) return base::Error::New(base::Format("Actor %s is missing a name", key));
    out.Actor.Name = name;
  } else {
    if (!name.empty() && name != key) {
      return base::Error::New(
          base::Format("Actor name inconsistent. Key is '%s', name is '%s'", key, name));
    }
    out.Actor.Name = std::string(key);
  }
  // An actor without an id is accepted here and keeps the default ID; a malformed id is an error.
  if (std::string id = actor.GetString("id"); !id.empty()) {
    base::Result<api::UUID> parsed = api::UUIDFromString(id);
    if (!parsed.ok()) return parsed.error();
    out.Actor.ID = *parsed;
  }
  if (std::string kind = actor.GetString("kind"); !kind.empty()) {
    if (base::Error err = api::UnmarshalText(out.Actor.Kind, kind)) return err;
  }
  if (std::string status = actor.GetString("status"); !status.empty()) {
    if (base::Error err = api::UnmarshalText(out.Actor.Status, status)) return err;
  }
  out.Actor.Roles = actor.GetStringSlice("roles");
  out.Service.Type = actor.GetString("service.type");
  out.Service.Settings = actor.GetStringMap("service.settings");
  return out;
}

// The handler shares ownership of the logger, so it may outlive the caller's pointer. A null
// subject marks an error that belongs to no subscription.
AsyncErrorHandler NewAsyncErrorHandler(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](const std::string* subject, const base::Error& err) {
    if (subject != nullptr) {
      logger->Errorf("Error on sub %s: %s", *subject, err);
    } else {
      logger->Errorf("Error %s", err);
    }
  };
}

// `logger` must not be null, as it is dereferenced while actors and TLS material are read. The
// store is opened last, once the other settings have been accepted.
base::Result<COptions> COptionsFromConfig(const config::Config& cfg, api::Account_Type type,
                                          const std::string& dir, std::shared_ptr<Logger> logger) {
  COptions o;
  o.Name = cfg.GetString("account-name");
  o.Type = type;
  o.ForceStart = cfg.GetBool("force-start");
  base::Result<std::chrono::nanoseconds> nats_timeout = ReadNatsTimeout(cfg);
  if (!nats_timeout.ok()) return nats_timeout.error();
  o.NatsTimeout = *nats_timeout;
  o.ConnOptions.Url = cfg.GetString("nats-url");
  base::Result<std::chrono::nanoseconds> connect_timeout = ReadConnectTimeout(cfg);
  if (!connect_timeout.ok()) return connect_timeout.error();
  o.ConnOptions.Timeout = *connect_timeout;
  o.ConnOptions.AsyncErrorCB = NewAsyncErrorHandler(logger);

  if (std::string id = cfg.GetString("account-id"); !id.empty()) {
    base::Result<api::UUID> parsed = api::UUIDFromString(id);
    if (!parsed.ok()) return parsed.error();
    o.ID = *parsed;
  }
  if (base::Error err = ReadActors(cfg, *logger, o.ActorList)) return err;
  if (base::Error err = ReadTLS(cfg, *logger, o.TLS)) return err;
  if (std::string dsn = cfg.GetString("sentry.dsn"); !dsn.empty()) o.SentryDSN = dsn;

  // The configured directory wins over `dir`, and with both empty the store is "pstore.db" in the
  // working directory. Normalising is purely textual: "/var/lib/a/../b" gives
  // "/var/lib/b/pstore.db", without looking at symbolic links.
  std::string store_dir = cfg.GetString("persistent-store");
  if (store_dir.empty()) store_dir = dir;
  const std::string store_path =
      store_dir.empty()
          ? std::string("pstore.db")
          : (std::filesystem::path(store_dir) / "pstore.db").lexically_normal().string();
  base::Result<std::shared_ptr<FilePersistentStore>> store = FilePersistentStore::New(store_path);
  if (!store.ok()) return store.error();
  o.PersistentStore = std::move(*store);
  return o;
}

}  // namespace vesk
