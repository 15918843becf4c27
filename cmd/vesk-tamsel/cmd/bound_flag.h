// BoundFlag: a CLI11 option as the configuration loader sees it (config::Flag).
//
// CLI11 parses the flag into a variable of the shell; the loader asks, on every query, whether
// the flag was on the command line (the option's count) and what the variable holds. So
// "--debug=false" counts as given, and the environment is only consulted for flags that were
// not. A list flag drops empty entries: "--var=" gives an empty list, as an absent value would.
//
// Ownership: the option and the variable belong to the shell and must outlive the flag.
// Thread-safety: read-only after parsing.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_BOUND_FLAG_H_
#define VESK_CMD_VESK_TAMSEL_CMD_BOUND_FLAG_H_

#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "config/flag.h"
#include "config/value.h"

namespace cmd {

template <class T>
class BoundFlag final : public config::Flag {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                    std::is_same_v<T, std::vector<std::string>>,
                "a flag holds a bool, a text or a list of texts");

 public:
  // `option` is the CLI11 option that parses into `*value`. The default is what `*value`
  // holds when the flag is bound, that is before parsing.
  BoundFlag(const CLI::Option* option, const T* value)
      : option_(option), value_(value), default_(Convert(*value)) {}

  bool Changed() const override { return option_->count() > 0; }
  config::ConfigValue Value() const override { return Convert(*value_); }
  config::ConfigValue Default() const override { return default_; }

 private:
  static config::ConfigValue Convert(const T& v) {
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      config::ConfigValue::List list;
      for (const std::string& s : v) {
        if (!s.empty()) list.emplace_back(s);
      }
      return list;
    } else {
      return v;
    }
  }

  const CLI::Option* option_;
  const T* value_;
  config::ConfigValue default_;
};

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_BOUND_FLAG_H_
