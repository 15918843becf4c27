#include "storage/reception_status.h"

#include <array>

namespace storage {

namespace {

constexpr std::string_view kPrefix = "EnvelopeStorageReception";
constexpr std::array<std::string_view, 5> kNames = {
    "EnvelopeStorageReceptionUnknown", "EnvelopeStorageReceptionReceiving",
    "EnvelopeStorageReceptionComplete", "EnvelopeStorageReceptionError",
    "EnvelopeStorageReceptionStalled"};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds `text` for comparison with a lower-case ASCII word: ASCII letters are lowered, and the
// two non-ASCII runes that fold onto ASCII letters (U+017F long s, U+212A Kelvin sign) become
// their letters. Other bytes are kept and so never match.
std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC5\xBF") == 0) {
      out.push_back('s');
      ++i;
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(LowerAscii(text[i]));
    }
  }
  return out;
}

}  // namespace

std::string EnvelopeStorageReceptionStatus::String() const {
  if (value_ >= 0 && value_ < static_cast<int64_t>(kNames.size())) {
    return std::string(kNames[static_cast<size_t>(value_)]);
  }
  return base::Format("EnvelopeStorageReceptionStatus(%d)", value_);
}

std::string EnvelopeStorageReceptionStatus::MarshalText() const {
  std::string s = String().substr(kPrefix.size());
  for (char& c : s) c = LowerAscii(c);
  return s;
}

base::Error EnvelopeStorageReceptionStatus::UnmarshalText(std::string_view text) {
  const std::string folded = Fold(text);
  for (size_t i = 0; i < kNames.size(); ++i) {
    std::string word(kNames[i].substr(kPrefix.size()));
    for (char& c : word) c = LowerAscii(c);
    if (folded == word) {
      value_ = static_cast<int64_t>(i);
      return {};
    }
  }
  return base::Error::New(base::Format("Invalid EnvelopeStorageReceptionStatus: '%s'", text));
}

const base::Error& ErrInvalidPipelineStatus() {
  static const base::Error err = base::Error::New("Invalid Pipeline Status");
  return err;
}

const base::Error& ErrNoSuchID() {
  static const base::Error err = base::Error::New("No such ID");
  return err;
}

}  // namespace storage
