#include "vesk/api/item.h"

namespace vesk::api {
namespace {

// Compares `text` with an ASCII word under Unicode simple case folding. Besides the ASCII
// letters only U+017F (long s, folds to s) and U+212A (Kelvin sign, folds to k) fold onto
// ASCII letters.
bool EqualFold(std::string_view text, std::string_view word) {
  size_t i = 0;
  for (char w : word) {
    if (i >= text.size()) return false;
    const char lw = (w >= 'A' && w <= 'Z') ? static_cast<char>(w - 'A' + 'a') : w;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char lc =
          (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lc != lw) return false;
      ++i;
    } else if (lw == 's' && text.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (lw == 'k' && text.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == text.size();
}

}  // namespace

std::string String(ItemEncoding e) {
  switch (e) {
    case ItemEncoding::ItemBinary:
      return "ItemBinary";
    case ItemEncoding::ItemText:
      return "ItemText";
    case ItemEncoding::ItemJSON:
      return "ItemJSON";
  }
  return base::Format("ItemEncoding(%d)", static_cast<int32_t>(e));
}

std::string MarshalText(ItemEncoding e) {
  switch (e) {
    case ItemEncoding::ItemBinary:
      return "binary";
    case ItemEncoding::ItemText:
      return "text";
    case ItemEncoding::ItemJSON:
      return "json";
  }
  return base::Format("encoding(%d)", static_cast<int32_t>(e));
}

base::Error UnmarshalText(ItemEncoding& e, std::string_view text) {
  if (EqualFold(text, "Binary")) {
    e = ItemEncoding::ItemBinary;
  } else if (EqualFold(text, "Text")) {
    e = ItemEncoding::ItemText;
  } else if (EqualFold(text, "JSON")) {
    e = ItemEncoding::ItemJSON;
  } else {
    return base::Error::New(base::Format("Invalid ItemEncoding: '%s'", text));
  }
  return {};
}

}  // namespace vesk::api
