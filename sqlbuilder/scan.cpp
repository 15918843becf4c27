/*
 * Converts one SqlValue into a C++ destination: string, bytes, integer, bool, double or timestamp.
 * Each scanner switches on the kind the value arrived with; text and bytes bound for a number or
 * bool are parsed whole, so trailing characters are an error. The destination is written only on
 * success and keeps its earlier content after an error. NULL is refused except by ScanBytes. The
 * functions share no state, only the helpers that build the errors and view the text.
 */
#include "sqlbuilder/scan.h"

#include <charconv>
#include <cmath>

#include "base/format.h"

namespace sqlbuilder::detail {

namespace {

base::Error NullRefused(std::string_view type) {
  return base::Error::New(base::Format("converting NULL to %s is unsupported", type));
}

// For kinds that have no conversion to the destination at all; Failed is for a convertible kind
// whose particular value does not fit.
base::Error Unsupported(const SqlValue& v, std::string_view type) {
  return base::Error::New(
      base::Format("unsupported Scan, storing %s into type %s", KindName(v.kind()), type));
}

base::Error Failed(const SqlValue& v, std::string_view type, std::string_view why) {
  return base::Error::New(
      base::Format("converting %s %q to %s: %s", KindName(v.kind()), v.String(), type, why));
}

// The view points into `v`, so it must not outlive it or be used after `v` is moved from. Call it
// only for kText and kBytes: any kind other than kText is read as bytes.
std::string_view TextOf(const SqlValue& v) {
  if (v.kind() == SqlValue::Kind::kText) return v.text();
  const Bytes& b = v.bytes();
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

base::Error ScanString(SqlValue&& v, std::string& out) {
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused("string");
    case SqlValue::Kind::kText:
      out = std::move(v.text());
      return {};
    case SqlValue::Kind::kBytes:
      out.assign(TextOf(v));
      return {};
    case SqlValue::Kind::kTimestamp:
      out = v.time().IsoText();
      return {};
    default:
      // Booleans and numbers take their default text form.
      out = v.String();
      return {};
  }
}

base::Error ScanBytes(SqlValue&& v, Bytes& out) {
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      // NULL becomes an empty byte string, so the caller can no longer tell the two apart.
      out.clear();
      return {};
    case SqlValue::Kind::kBytes:
      out = std::move(v.bytes());
      return {};
    case SqlValue::Kind::kText:
      out.assign(v.text().begin(), v.text().end());
      return {};
    default:
      return Unsupported(v, "[]uint8");
  }
}

// The caller gives the destination's range in `min` and `max`; `type` serves only the error texts.
// `max` must not be negative, as it is also compared as unsigned.
base::Error ScanSigned(SqlValue&& v, int64_t min, int64_t max, std::string_view type,
                       int64_t& out) {
  int64_t value = 0;
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused(type);
    case SqlValue::Kind::kInt64:
      value = v.int64_value();
      break;
    case SqlValue::Kind::kUint64:
      // Compared before the cast: 9223372036854775808 would otherwise turn into the lowest int64
      // and could pass the range check below.
      if (v.uint64_value() > static_cast<uint64_t>(max))
        return Failed(v, type, "value out of range");
      value = static_cast<int64_t>(v.uint64_value());
      break;
    case SqlValue::Kind::kText:
    case SqlValue::Kind::kBytes: {
      const std::string_view s = TextOf(v);
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec == std::errc::result_out_of_range) return Failed(v, type, "value out of range");
      // from_chars stops quietly at the first character it cannot use: "12abc" yields 12 with
      // `end` at the 'a', so `end` must be checked too. Empty text, a leading blank and a leading
      // '+' fail through `ec`.
      if (ec != std::errc() || end != s.data() + s.size()) return Failed(v, type, "invalid syntax");
      break;
    }
    default:
      return Unsupported(v, type);
  }
  // Narrower destinations are caught here: with a range of -128 to 127, "200" parses well and is
  // then refused.
  if (value < min || value > max) return Failed(v, type, "value out of range");
  out = value;
  return {};
}

base::Error ScanUnsigned(SqlValue&& v, uint64_t max, std::string_view type, uint64_t& out) {
  uint64_t value = 0;
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused(type);
    case SqlValue::Kind::kInt64:
      if (v.int64_value() < 0) return Failed(v, type, "value out of range");
      value = static_cast<uint64_t>(v.int64_value());
      break;
    case SqlValue::Kind::kUint64:
      value = v.uint64_value();
      break;
    case SqlValue::Kind::kText:
    case SqlValue::Kind::kBytes: {
      const std::string_view s = TextOf(v);
      // from_chars takes no minus sign for an unsigned type and would call "-5" a syntax error.
      // Parsing it as signed first reports it as out of range, just as the integer -5 is, while
      // "-x" stays invalid syntax.
      if (!s.empty() && s.front() == '-') {
        int64_t negative = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), negative);
        if (ec == std::errc() && end == s.data() + s.size()) {
          return Failed(v, type, "value out of range");
        }
        return Failed(v, type, "invalid syntax");
      }
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec == std::errc::result_out_of_range) return Failed(v, type, "value out of range");
      if (ec != std::errc() || end != s.data() + s.size()) return Failed(v, type, "invalid syntax");
      break;
    }
    default:
      return Unsupported(v, type);
  }
  if (value > max) return Failed(v, type, "value out of range");
  out = value;
  return {};
}

base::Error ScanBool(SqlValue&& v, bool& out) {
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused("bool");
    case SqlValue::Kind::kBool:
      out = v.bool_value();
      return {};
    case SqlValue::Kind::kInt64:
      // Other integers are refused rather than read as true.
      if (v.int64_value() == 0 || v.int64_value() == 1) {
        out = v.int64_value() == 1;
        return {};
      }
      return Failed(v, "bool", "invalid syntax");
    case SqlValue::Kind::kText:
    case SqlValue::Kind::kBytes: {
      const std::string_view s = TextOf(v);
      // Only these exact spellings count: "yes" or "tRUE" is invalid syntax.
      for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (s == yes) {
          out = true;
          return {};
        }
      }
      for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (s == no) {
          out = false;
          return {};
        }
      }
      return Failed(v, "bool", "invalid syntax");
    }
    default:
      return Unsupported(v, "bool");
  }
}

base::Error ScanDouble(SqlValue&& v, double& out) {
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused("float64");
    case SqlValue::Kind::kDouble:
      out = v.double_value();
      return {};
    case SqlValue::Kind::kInt64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(v.int64_value());
      return {};
    case SqlValue::Kind::kUint64:
      out = static_cast<double>(v.uint64_value());
      return {};
    case SqlValue::Kind::kText:
    case SqlValue::Kind::kBytes: {
      const std::string_view s = TextOf(v);
      double value = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec != std::errc() || end != s.data() + s.size())
        return Failed(v, "float64", "invalid syntax");
      out = value;
      return {};
    }
    default:
      return Unsupported(v, "float64");
  }
}

base::Error ScanTimestamp(SqlValue&& v, Timestamp& out) {
  switch (v.kind()) {
    case SqlValue::Kind::kNull:
      return NullRefused("timestamp");
    case SqlValue::Kind::kTimestamp:
      out = v.time();
      return {};
    // Text is not parsed here, so the "infinity" that the postgres driver passes on as text is
    // refused.
    default:
      return Unsupported(v, "timestamp");
  }
}

}  // namespace sqlbuilder::detail
