/*
 * Appends the pieces from which the short and literal text forms of records are built: numbers,
 * quoted text, byte items and times. The functions keep no state and only add to the end of the
 * caller's string, so the order of the calls is the order of the text.
 */
#include "vesk/api/detail/text.h"

#include <charconv>

#include "base/format.h"

namespace vesk::api::detail {

void AppendDecimal(std::string& out, uint64_t v) {
  // The longest uint64_t has 20 digits, so the conversion always fits; to_chars writes no
  // terminator, hence the append up to res.ptr.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendSigned(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendHex(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  out += "0x";
  out.append(buf, res.ptr);
}

void AppendQuoted(std::string& out, std::string_view s) { out += base::Quote(s); }

void AppendItemShort(std::string& out, const Item& item) {
  out += '[';
  for (size_t i = 0; i < item.size(); ++i) {
    if (i != 0) out += ' ';
    AppendDecimal(out, static_cast<unsigned char>(item.data()[i]));
  }
  out += ']';
}

void AppendItemLiteral(std::string& out, const Item& item) {
  out += "api.Item{";
  for (size_t i = 0; i < item.size(); ++i) {
    if (i != 0) out += ", ";
    AppendHex(out, static_cast<unsigned char>(item.data()[i]));
  }
  out += '}';
}

void AppendTimeText(std::string& out, const base::TimePoint& t) { out += t.String(); }

void AppendTimeLiteral(std::string& out, const base::TimePoint& t) {
  out += "base.TimePoint{\"";
  out += t.String();
  out += "\"}";
}

}  // namespace vesk::api::detail
