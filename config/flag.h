// Flag: a command-line flag as the configuration loader sees it.
//
// The loader does not parse command lines. The command code adapts each option of its parser
// (a CLI11 option, say) to this interface and binds it to a key with Config::BindFlag. The
// loader asks, on every query, whether the flag was given and what it holds, so the adapter
// may be bound before the command line is parsed.
//
// Implementations are only read by the loader; reading must be safe from the threads that
// query the configuration.

#ifndef VESK_CONFIG_FLAG_H_
#define VESK_CONFIG_FLAG_H_

#include <utility>

#include "config/value.h"

namespace config {

class Flag {
 public:
  virtual ~Flag() = default;

  // True when the flag was given on the command line, whatever its value ("--debug=false"
  // counts as given).
  virtual bool Changed() const = 0;
  // The value given on the command line; only asked when Changed().
  virtual ConfigValue Value() const = 0;
  // The value the flag has when it is not given.
  virtual ConfigValue Default() const = 0;
};

// A flag held in memory: unchanged with its default until Set() gives it a value as if from
// the command line. For tests and for callers that read their options themselves.
// Not synchronised: call Set and Reset before sharing it between threads.
class SimpleFlag final : public Flag {
 public:
  explicit SimpleFlag(ConfigValue default_value = {}) : default_(std::move(default_value)) {}

  // Marks the flag as given with `value`.
  void Set(ConfigValue value) {
    value_ = std::move(value);
    changed_ = true;
  }
  // Back to not given.
  void Reset() {
    value_ = ConfigValue();
    changed_ = false;
  }

  bool Changed() const override { return changed_; }
  ConfigValue Value() const override { return changed_ ? value_ : default_; }
  ConfigValue Default() const override { return default_; }

 private:
  ConfigValue default_;
  ConfigValue value_;
  bool changed_ = false;
};

}  // namespace config

#endif  // VESK_CONFIG_FLAG_H_
