// The JSON toolkit of the message engine: a compact writer with the bus's escaping rules, a
// pull reader that hands out raw value spans, Base64, validation and compaction.
//
// Writing: strings are escaped as \" \\ \n \r \t \b \f, other characters below U+0020 as
// \u00XX, '<' '>' '&' as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, and each
// byte that is not part of valid UTF-8 as \ufffd; everything else is copied. Nothing writes
// white space.
//
// Reading: Reader walks one document held by the caller (the views it hands out point into
// it). The first syntax error stops it for good: every later call fails and error() names the
// offset. Texts read through ReadString are valid UTF-8: an invalid byte and a lone surrogate
// escape become U+FFFD.
//
// Everything here works on caller-owned values and is thread-safe.

#ifndef VESK_API_DETAIL_JSON_H_
#define VESK_API_DETAIL_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/error.h"
#include "base/time_point.h"
#include "vesk/api/uuid.h"

namespace vesk::api::detail::json {

// ---- writing ----

// `s` as a JSON string, quotes included.
void AppendString(std::string& out, std::string_view s);
// The 38-byte JSON form of an identifier.
void AppendUUID(std::string& out, const UUID& id);
// `bytes` in standard Base64 with padding, as a JSON string.
void AppendBase64String(std::string& out, std::string_view bytes);
// The RFC 3339 text of `t` in its own zone as a JSON string; fails outside the years 0-9999.
base::Error AppendTime(std::string& out, const base::TimePoint& t);

// Standard Base64 (RFC 4648, '+' and '/', '=' padding): base/base64.h.
using base::Base64Decode;
using base::Base64Encode;

// ---- reading ----

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };

// "a string", "an object", ... for error texts.
std::string_view KindName(Kind k);

class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  bool failed() const { return static_cast<bool>(error_); }
  const base::Error& error() const { return error_; }
  size_t offset() const { return pos_; }

  // The kind of the next value, white space skipped; kInvalid (with the error set) at the end
  // of the input or at a character that starts no value.
  Kind Peek();
  // Consumes the next value whole, checking its syntax; `raw` gets its bytes.
  bool SkipValue(std::string_view* raw = nullptr);
  bool ReadNull();
  bool ReadBool(bool& v);
  // The number's literal text.
  bool ReadNumber(std::string_view& literal);
  // The string's text, unescaped, appended to nothing: `out` is replaced.
  bool ReadString(std::string& out);
  // The string's bytes between the quotes as they stand in the document; `escaped` tells
  // whether they hold a backslash (then ReadString is needed for the text).
  bool ReadRawString(std::string_view& content, bool& escaped);

  // Objects: BeginObject consumes "{"; each NextMember call consumes the separator and the
  // next key and its colon, leaving the value to read, or the closing "}" (then it returns
  // false). `key` stays valid until the next call. `first` must start true.
  bool BeginObject();
  bool NextMember(std::string_view& key, bool& first);
  // Arrays: the same with "[", "," and "]"; NextElement leaves the element to read.
  bool BeginArray();
  bool NextElement(bool& first);

  // True when only white space is left.
  bool Finish();

 private:
  void SkipSpace();
  bool Fail(std::string_view what);
  bool Expect(char c);
  bool SkipString();
  bool SkipNumber();
  // Skips a null, boolean, number or string of kind `k`; false for any other kind.
  bool SkipScalar(Kind k);
  bool SkipLiteral(std::string_view word);

  std::string_view doc_;
  size_t pos_ = 0;
  base::Error error_;
  std::string key_;  // an escaped key, unescaped
};

// Whether `doc` is exactly one JSON value with white space around it allowed; `err` gets the
// syntax error otherwise.
bool Valid(std::string_view doc, base::Error* err = nullptr);
// Appends the one JSON value of `doc` without insignificant white space and with '<' '>' '&'
// and U+2028/U+2029 inside strings escaped; fails (appending nothing) when `doc` is not valid.
base::Error Compact(std::string& out, std::string_view doc);

// Whether `s` is valid UTF-8 (no surrogates, no overlong forms).
bool ValidUTF8(std::string_view s);

// ASCII case-insensitive equality, for JSON keys.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vesk::api::detail::json

namespace vesk::api::detail {

// Where a value stands in a record: the record's name and the field's JSON key (both empty
// for the top-level value).
struct JsonField {
  std::string_view record;
  std::string_view key;
};

// The state of reading one JSON document into a record. Values of the wrong JSON kind are
// remembered (the first one is reported) and skipped, and decoding goes on; a value that
// cannot be taken (a bad identifier, time, name or Base64 text) stops decoding. A syntax error
// anywhere in the document is reported before either.
class JsonDecoder {
 public:
  explicit JsonDecoder(std::string_view doc) : doc_(doc), reader_(doc) {}

  json::Reader& reader() { return reader_; }

  // Skips the value of kind `kind` that does not fit `type`; false only on a syntax error.
  bool Mismatch(json::Kind kind, std::string_view type, const JsonField& where);
  // Remembers a number that does not fit `type` (already read).
  void NumberMismatch(std::string_view literal, std::string_view type, const JsonField& where);
  // Stops decoding with `cause`, its text prefixed with the field; always false.
  bool Fail(const base::Error& cause, const JsonField& where);

  // Stops decoding with `err` as it stands; always false.
  bool Stop(const base::Error& err) {
    if (!failure_) failure_ = err;
    return false;
  }

  // The remembered mismatch, taken out (for hooks that report their own failures).
  base::Error TakeMismatch() { return std::exchange(mismatch_, base::Error()); }
  void PutMismatch(base::Error err) {
    if (!mismatch_) mismatch_ = std::move(err);
  }

  // The outcome of a decoding that returned `ok`.
  base::Error Outcome(bool ok);

 private:
  std::string_view doc_;
  json::Reader reader_;
  void Remember(std::string_view what, std::string_view type, const JsonField& where);

  base::Error mismatch_;
  base::Error failure_;
};

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_JSON_H_
