#include "auth/protocol_version.h"

#include <algorithm>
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The optional part "(" [^@]* ("@" [^)]*)? ")" at `p`: its end, or npos when it does not match
// there. Fills groups 3 to 6. The alternatives are tried in the order a backtracking engine
// tries them: the longest text before an "@" first, with the "@" part, then shorter texts
// without it.
size_t MatchDetail(std::string_view text, size_t p, ClientInfoMatch& m) {
  if (p >= text.size() || text[p] != '(') return std::string_view::npos;
  const size_t q = p + 1;
  const size_t r = std::min(text.find('@', q), text.size());  // end of the [^@]* run
  if (r < text.size()) {
    const size_t u = text.find(')', r + 1);
    if (u != std::string_view::npos) {
      m.groups[3] = text.substr(p, u + 1 - p);
      m.groups[4] = text.substr(q, r - q);
      m.groups[5] = text.substr(r, u - r);
      m.groups[6] = text.substr(r + 1, u - r - 1);
      return u + 1;
    }
  }
  for (size_t t = r; t > q; --t) {
    if (text[t - 1] == ')') {
      m.groups[3] = text.substr(p, t - p);
      m.groups[4] = text.substr(q, t - 1 - q);
      return t;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<ClientInfoMatch> MatchClientInfo(std::string_view text) {
  // Every start up to an "@" reaches that same "@" through [^@]*, so a start fails exactly when
  // the version after its "@" does: the next start to try is just past that "@".
  for (size_t start = 0; start <= text.size();) {
    const size_t at = text.find('@', start);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + 1;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && IsDigit(text[i])) ++i;
      ClientInfoMatch m;
      m.groups[1] = text.substr(start, at - start);
      m.groups[2] = text.substr(at + 1, i - at - 1);
      size_t end = MatchDetail(text, i, m);
      if (end == std::string_view::npos) end = i;
      m.groups[0] = text.substr(start, end - start);
      return m;
    }
    start = at + 1;
  }
  return std::nullopt;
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
