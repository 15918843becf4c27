// Renderings of single values shared by the record text forms and equality messages
// (vesk/api/detail/text_forms.h): decimal and hexadecimal numbers, the quoted text of the
// literal form, items, time points. All functions append to `out`; all are thread-safe.

#ifndef VESK_API_DETAIL_TEXT_H_
#define VESK_API_DETAIL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/time_point.h"
#include "vesk/api/item.h"

namespace vesk::api::detail {

// Decimal digits, a minus sign first for a negative number.
void AppendDecimal(std::string& out, uint64_t v);
void AppendSigned(std::string& out, int64_t v);
// "0x" and lower-case hexadecimal digits without leading zeros ("0x0", "0xff").
void AppendHex(std::string& out, uint64_t v);

// The text between double quotes: \" and \\; \a \b \f \n \r \t \v; other characters below
// U+0020 and DEL as \xNN; a byte that starts no valid UTF-8 sequence as \xNN; a character that
// is not a letter, mark, number, punctuation or symbol (and not the ASCII blank) as \uNNNN or
// \UNNNNNNNN; everything else as it stands.
// (Go's quoting, base::Quote.)
void AppendQuoted(std::string& out, std::string_view text);

// An item's bytes in decimal between square brackets: "[104 105]", "[]".
void AppendItemShort(std::string& out, const Item& item);
// "api.Item{0x68, 0x69}", "api.Item{}".
void AppendItemLiteral(std::string& out, const Item& item);

// The time text: "2019-03-05 10:30:00.25 +0000 UTC" in the point's own zone.
void AppendTimeText(std::string& out, const base::TimePoint& t);
// The literal of a time value: base.TimePoint{"<time text>"}.
void AppendTimeLiteral(std::string& out, const base::TimePoint& t);

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_TEXT_H_
