#include "auth/protocol_version.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"

namespace auth {
namespace {

// A decimal integer: an optional sign, then one or more digits and nothing else, within range.
bool ParseInt64(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a leading '-' but no '+'; with '-' it is given the sign so that the most
  // negative value stays in range.
  std::string_view number = s.front() == '+' ? digits : s;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  return ec == std::errc() && end == number.data() + number.size();
}

}  // namespace

base::Result<ProtocolVersion> ParseProtocolVersion(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() != 2) {
    return base::Error::New(base::Format("Invalid protocol version: %s", text));
  }
  ProtocolVersion v;
  int64_t* fields[] = {&v.Major, &v.Minor};
  for (size_t i = 0; i < 2; ++i) {
    if (!ParseInt64(pieces[i], *fields[i])) {
      return base::Error::New(base::Format(
          "Invalid protocol version: %s. '%s' is not a valid number", text, pieces[i]));
    }
  }
  return v;
}

const std::regex& clientInfoRe() {
  static const std::regex re(R"(([^@]*)@([0-9]*\.[0-9]*)(\(([^@]*)(@([^\)]*))?\))?)");
  return re;
}

const ProtocolVersion& apiVersion() {
  static const ProtocolVersion v = [] {
    auto parsed = ParseProtocolVersion("3.0");
    if (!parsed.ok()) throw std::logic_error(parsed.error().Text());
    return *parsed;
  }();
  return v;
}

}  // namespace auth
