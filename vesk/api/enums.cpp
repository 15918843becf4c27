#include "vesk/api/enums.h"

namespace vesk::api::detail {

std::string UpperForLookup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    // U+0131 (dotless i) is C4 B1, U+017F (long s) is C5 BF: their upper case is ASCII.
    if (i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xC4 && d == 0xB1) {
        out += 'I';
        ++i;
        continue;
      }
      if (c == 0xC5 && d == 0xBF) {
        out += 'S';
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace vesk::api::detail
