// Config: the configuration loader.
//
// A Config answers for keys such as "nats-url", "tls.timeout" or "actors.a.service.type" from
// several sources. Highest precedence first:
//   1. overrides given with Set();
//   2. flags bound with BindFlag() that were given on the command line (Flag::Changed());
//   3. after AutomaticEnv(), the environment variable named for the key, when not empty;
//   4. the configuration file read by ReadInConfig();
//   5. defaults given with SetDefault(), then the defaults of the bound flags.
//
// Keys. Case-insensitive (ASCII letters) and '.'-separated paths into nested mappings. Every
// key is lower-cased on the way in, file keys at every depth included, and keys come out
// lower-case. The empty key names the whole configuration.
//
// One tree. The sources stack like layers of one tree: where two sources hold mappings at the
// same key the mappings merge key by key; any other value of a higher source replaces what
// lies below it, a whole sub-tree included (a file's `tls: off` hides the default of
// "tls.timeout"). Get() of a key holding a mapping returns the merged mapping, and AllKeys() and
// Sub() see the same tree.
//
// Environment. The variable for a key is upper(prefix + "_" + key) with dots and dashes kept:
// "logging.debug" under the prefix "VESK_TAMSEL" reads VESK_TAMSEL_LOGGING.DEBUG (such names
// cannot be set with a shell's `export`; use env(1) or setenv(3)). Without a prefix the name is
// upper(key). An empty variable counts as unset. Like any other source, a variable stands for
// its key and everything below it. Variables are read on every query; inside a mapping, they
// apply to the keys that some other source knows about.
//
// Order. Mappings keep the order in which their keys first appear, taking the sources from the
// lowest up (flag defaults, defaults, file, flags, overrides); the file's keys keep the file's
// order. AllKeys() lists keys in that order.
//
// Typed getters convert between kinds; they never fail and give the kind's zero value (empty,
// false, 0) for an absent key or a value that does not convert:
//   GetString      a string as is; an integer in decimal; a float in plain decimal notation
//                  (0.5, 1000000); a bool as "true"/"false"; null, lists and mappings as "".
//   GetBool        a bool as is; a string is true for 1 t T TRUE true True and false for any
//                  other text; numbers are true when not zero.
//   GetInt         an integer as is; a float truncated toward zero (0 when out of range); a bool
//                  as 1 or 0; a string holding a YAML integer or float (decimal, 0x, 0o).
//   GetFloat64     as GetInt, without truncation.
//   GetDuration    a string in duration syntax ("300ms", "1.5h", "2h45m"; see base/duration.h);
//                  a bare number, as a number or as a string, is a count of nanoseconds.
//   GetStringSlice a list, each element as GetString gives it; a string split at white space
//                  (the environment's form of a list); another scalar as a one-element list.
//   GetStringMap   a mapping as is (in its order); anything else gives an empty mapping.
//
// Ownership. Bound flags are not owned: each must stay alive while this Config is in use. A
// Sub() holds copies of the values and no reference to this Config or its flags.
//
// Thread-safety. Const members may run concurrently with each other. Everything else needs
// exclusive access. Queries read the environment with getenv(3); do not change the
// environment while another thread queries.

#ifndef VESK_CONFIG_CONFIG_H_
#define VESK_CONFIG_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/flag.h"
#include "config/value.h"

namespace config {

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  Config(Config&&) noexcept = default;
  Config& operator=(Config&&) noexcept = default;

  // ---- sources ----

  // Names the configuration file; its extension chooses the format (see config/config_file.h).
  void SetConfigFile(std::string path) { config_file_ = std::move(path); }
  const std::string& ConfigFile() const { return config_file_; }

  // Reads the named file, replacing what an earlier read gave. Errors: "Unsupported Config Type
  // \"<ext>\"", a read error naming the file, or a parse error naming the file and the position.
  // On error the values read before stay as they were.
  base::Error ReadInConfig();

  // The prefix of environment variable names, e.g. "VESK_TAMSEL".
  void SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }
  // From now on every query also looks at the environment.
  void AutomaticEnv() { automatic_env_ = true; }
  // The environment variable that speaks for `key`.
  std::string EnvName(std::string_view key) const;

  // Binds `flag` to `key`: when the flag was given its value wins over the environment, the
  // file and the defaults; when not, its default is the key's default. Binding a key again
  // replaces the earlier flag. `flag` must outlive this Config.
  void BindFlag(std::string_view key, const Flag& flag);

  // The default of `key`. It wins over the default of a flag bound to the same key.
  void SetDefault(std::string_view key, ConfigValue value);

  // An override of `key` that wins over every other source.
  void Set(std::string_view key, ConfigValue value);

  // ---- queries ----

  // True when `key` holds a value from an override, a given flag, the environment or the
  // file; defaults (SetDefault and flag defaults) do not count.
  bool IsSet(std::string_view key) const;

  // The value of `key` from the sources in precedence order; nullopt when no source has one.
  std::optional<ConfigValue> Get(std::string_view key) const;

  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  double GetFloat64(std::string_view key) const;
  std::chrono::nanoseconds GetDuration(std::string_view key) const;
  std::vector<std::string> GetStringSlice(std::string_view key) const;
  ConfigMap GetStringMap(std::string_view key) const;

  // Every leaf key of the tree (a key holding no mapping, or an empty one), lower-case and
  // dotted, in the order described above. Keys that only the environment knows are not listed.
  std::vector<std::string> AllKeys() const;

  // A Config for the mapping at `key`, whose keys are relative to it, with the same
  // precedence of sources and the same environment lookup (Sub("actors.a") reads "kind" from
  // VESK_TAMSEL_ACTORS.A.KIND). Null when `key` holds no mapping. The values of flags are
  // copied when Sub is called.
  std::unique_ptr<Config> Sub(std::string_view key) const;

 private:
  using Path = std::vector<std::string>;
  struct Layers;
  struct Resolution;

  Resolution Resolve(const Path& path, const Layers& layers, int last_layer) const;
  ConfigMap Merge(const Resolution& r, const Path& path) const;
  std::optional<std::string> Env(const Path& path, size_t length) const;
  void ApplyEnv(ConfigMap& map, Path& path) const;

  std::string config_file_;
  std::string env_prefix_;
  bool automatic_env_ = false;
  Path env_base_;  // where a Sub() sits in the configuration it came from
  std::vector<std::pair<Path, const Flag*>> flags_;

  ConfigMap overrides_;
  ConfigMap flag_values_;  // given flags' values copied into a Sub()
  ConfigMap file_;
  ConfigMap defaults_;
  ConfigMap flag_defaults_;  // flag defaults copied into a Sub()
};

}  // namespace config

#endif  // VESK_CONFIG_CONFIG_H_
