/*
 * Writes values as JSON text appended to a caller's string, and reads JSON by moving one position
 * through a document without building a tree. A caller peeks at the kind of the next value, then
 * reads or skips it, and walks objects and arrays with a Begin call followed by repeated Next
 * calls. The reader keeps its first syntax error and refuses to go on after it. The decoder on top
 * also keeps the first type mismatch, after which decoding continues, and the first failure, which
 * stops it; Outcome chooses which one is reported.
 */
#include <array>
#include <cstring>

#include "base/base64.h"
#include "base/format.h"
#include "base/utf8.h"
#include "vesk/api/detail/json.h"

namespace vesk::api::detail::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What the string writer does with a byte: 0 copy, 1 escape, 2 start of a non-ASCII sequence.
constexpr std::array<uint8_t, 256> MakeWriteClass() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  // The characters < > and & are legal in JSON strings; escaping them keeps the text from being
  // taken as markup inside HTML.
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 256; ++c) t[c] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kWriteClass = MakeWriteClass();

// What the string reader must look at: 1 for '"', '\\', control characters and non-ASCII.
constexpr std::array<uint8_t, 256> MakeReadClass() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = 1;
  // ReadString has to decode these bytes, because it replaces broken UTF-8 instead of copying it.
  for (int c = 0x80; c < 256; ++c) t[c] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kReadClass = MakeReadClass();

// Decodes one UTF-8 sequence at p (n bytes left); see base::DecodeRune.
int32_t DecodeRune(const unsigned char* p, size_t n, size_t& len) {
  return base::DecodeRune(std::string_view(reinterpret_cast<const char*>(p), n), 0, len);
}

using base::AppendRune;

// U+FFFD in UTF-8. ReadString writes one for each byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void AppendUnicodeEscape(std::string& out, uint32_t cp) {
  char buf[6] = {
      '\\',          'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF],
      kHex[cp & 0xF]};
  out.append(buf, 6);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at s; -1 when they are not.
int32_t Hex4(const char* s) {
  // The caller must have checked that four bytes are there. A valid result lies in 0 to 0xFFFF, so
  // -1 cannot be mistaken for one.
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- writing

void AppendString(std::string& out, std::string_view s) {
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Bytes from start up to i are waiting to be copied unchanged. They are appended in one piece
  // when an escape interrupts them or the text ends.
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t cls = kWriteClass[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      size_t len = 1;
      const int32_t cp = DecodeRune(p + i, n - i, len);
      // Valid sequences stay in the waiting run. U+2028 and U+2029 are legal in JSON but end a
      // line in JavaScript, so they are escaped.
      if (cp >= 0 && cp != 0x2028 && cp != 0x2029) {
        i += len;
        continue;
      }
      out.append(s.data() + start, i - start);
      if (cp < 0) {
        // Broken UTF-8 is written as an ASCII escape, so it cannot make the output invalid.
        out += "\\ufffd";
      } else {
        AppendUnicodeEscape(out, static_cast<uint32_t>(cp));
      }
      i += len;
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (p[i]) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:  // other control characters and < > &
        AppendUnicodeEscape(out, p[i]);
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, n - start);
  out += '"';
}

void AppendUUID(std::string& out, const UUID& id) {
  // Index in buf of each byte's first digit, counted with the opening quote at 0. The gaps are the
  // dashes: byte 3 fills 7 and 8, the dash is at 9, and byte 4 starts at 10.
  static constexpr uint8_t kPos[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
  char buf[38];
  buf[0] = '"';
  buf[9] = buf[14] = buf[19] = buf[24] = '-';
  buf[37] = '"';
  const auto& b = id.bytes();
  for (int i = 0; i < 16; ++i) {
    buf[kPos[i]] = kHex[b[i] >> 4];
    buf[kPos[i] + 1] = kHex[b[i] & 0xF];
  }
  out.append(buf, sizeof buf);
}

void AppendBase64String(std::string& out, std::string_view bytes) {
  out += '"';
  base::Base64Encode(out, bytes);
  out += '"';
}

base::Error AppendTime(std::string& out, const base::TimePoint& t) {
  auto text = t.Rfc3339();
  // Checked before the opening quote is written, so a time that cannot be formatted leaves out as
  // it was.
  if (!text.ok()) return text.error();
  out += '"';
  out += *text;
  out += '"';
  return {};
}

// ---------------------------------------------------------------- reading

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
    case Kind::kInvalid:
      break;
  }
  return "an invalid value";
}

void Reader::SkipSpace() {
  while (pos_ < doc_.size()) {
    const char c = doc_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

bool Reader::Fail(std::string_view what) {
  // Only the first error is kept, with the position at that moment. Callers therefore move pos_ to
  // the offending byte before they call this, and may call it again while unwinding.
  if (!error_) {
    error_ = base::Error::New(base::Format("json: %s at offset %d", what, pos_));
  }
  return false;
}

bool Reader::Expect(char c) {
  SkipSpace();
  if (failed()) return false;
  if (pos_ >= doc_.size()) return Fail("unexpected end of input");
  if (doc_[pos_] != c) {
    const auto b = static_cast<unsigned char>(doc_[pos_]);
    // Printable ASCII is shown as itself and other bytes in hexadecimal, which keeps the message
    // readable.
    return Fail(b >= 0x20 && b < 0x7F ? base::Format("invalid character '%c'", doc_[pos_])
                                      : base::Format("invalid byte 0x%02x", b));
  }
  ++pos_;
  return true;
}

Kind Reader::Peek() {
  // After an error nothing more is looked at, so callers that get kInvalid need not report
  // anything themselves.
  if (failed()) return Kind::kInvalid;
  SkipSpace();
  if (pos_ >= doc_.size()) {
    Fail("unexpected end of input");
    return Kind::kInvalid;
  }
  // The first byte alone decides the kind and is not consumed. A word such as "tru" still counts
  // as a boolean here and fails later in SkipLiteral.
  const char c = doc_[pos_];
  switch (c) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::kNumber;
  }
  const auto b = static_cast<unsigned char>(c);
  Fail(b >= 0x20 && b < 0x7F ? base::Format("invalid character '%c' looking for a value", c)
                             : base::Format("invalid byte 0x%02x looking for a value", b));
  return Kind::kInvalid;
}

bool Reader::SkipLiteral(std::string_view word) {
  if (doc_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs.
    size_t i = 0;
    while (pos_ + i < doc_.size() && i < word.size() && doc_[pos_ + i] == word[i]) ++i;
    // For a document "nulx" the position moves to 3, the x; for "nul" it reaches the end and the
    // message is about missing input instead.
    pos_ += i;
    if (pos_ >= doc_.size()) return Fail("unexpected end of input");
    return Fail("invalid literal");
  }
  pos_ += word.size();
  return true;
}

bool Reader::ReadNull() {
  // When Peek has already failed its error stands; otherwise the value is of another kind and that
  // is the error.
  if (Peek() != Kind::kNull) return failed() ? false : Fail("expected null");
  return SkipLiteral("null");
}

bool Reader::ReadBool(bool& v) {
  if (Peek() != Kind::kBool) return failed() ? false : Fail("expected a boolean");
  v = doc_[pos_] == 't';
  return SkipLiteral(v ? "true" : "false");
}

bool Reader::SkipNumber() {
  const size_t n = doc_.size();
  auto digit = [&](size_t i) { return i < n && doc_[i] >= '0' && doc_[i] <= '9'; };
  if (pos_ < n && doc_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return pos_ >= n ? Fail("unexpected end of input") : Fail("invalid number");
  // A leading zero ends the integer part. In "01" the number is just "0", and the 1 is left for
  // the caller to refuse as an unexpected character.
  if (doc_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && doc_[pos_] == '.') {
    ++pos_;
    // At least one digit must follow the point, so "1." and "1.e5" are refused; the exponent below
    // has the same rule.
    if (!digit(pos_)) return pos_ >= n ? Fail("unexpected end of input") : Fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && (doc_[pos_] == 'e' || doc_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (doc_[pos_] == '+' || doc_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return pos_ >= n ? Fail("unexpected end of input") : Fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  return true;
}

bool Reader::ReadNumber(std::string_view& literal) {
  if (Peek() != Kind::kNumber) return failed() ? false : Fail("expected a number");
  const size_t start = pos_;
  if (!SkipNumber()) return false;
  // The literal refers to the document's bytes and is not converted, so no precision is lost and
  // range checks are up to the caller.
  literal = doc_.substr(start, pos_ - start);
  return true;
}

bool Reader::SkipString() {
  // Needs pos_ on the opening quote, where Peek leaves it. The content is only checked for syntax:
  // broken UTF-8 and unpaired surrogate escapes pass.
  ++pos_;  // the opening quote
  const auto* p = reinterpret_cast<const unsigned char*>(doc_.data());
  const size_t n = doc_.size();
  while (pos_ < n) {
    const unsigned char c = p[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) break;
      switch (doc_[pos_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++pos_;
          break;
        case 'u':
          // pos_ is on the u, so the letter and four digits take five bytes; the check keeps Hex4
          // inside the document.
          if (pos_ + 5 > n) return Fail("unexpected end of input");
          if (Hex4(doc_.data() + pos_ + 1) < 0) return Fail("invalid escape in string");
          pos_ += 5;
          break;
        default:
          return Fail("invalid escape in string");
      }
      continue;
    }
    if (c < 0x20) return Fail("invalid control character in string");
    ++pos_;
  }
  return Fail("unexpected end of input");
}

bool Reader::ReadRawString(std::string_view& content, bool& escaped) {
  if (Peek() != Kind::kString) return failed() ? false : Fail("expected a string");
  // The content is returned as it stands in the document, with escapes unresolved and UTF-8
  // unchecked; escaped tells the caller whether it needs ReadString.
  const size_t start = pos_ + 1;
  const auto* p = reinterpret_cast<const unsigned char*>(doc_.data());
  // Fast scan to the closing quote when nothing needs a closer look.
  size_t i = start;
  while (i < doc_.size() && p[i] != '"' && p[i] != '\\' && p[i] >= 0x20) ++i;
  if (i < doc_.size() && p[i] == '"') {
    content = doc_.substr(start, i - start);
    escaped = false;
    pos_ = i + 1;
    return true;
  }
  // The scan met a backslash, a control character or the end. pos_ has not moved, so SkipString
  // starts again at the opening quote and either finds the true end or reports the exact error.
  if (!SkipString()) return false;
  content = doc_.substr(start, pos_ - 1 - start);
  escaped = content.find('\\') != std::string_view::npos;
  return true;
}

bool Reader::ReadString(std::string& out) {
  if (Peek() != Kind::kString) return failed() ? false : Fail("expected a string");
  // The old content is dropped before reading, so after a failure out holds only the part decoded
  // so far.
  out.clear();
  ++pos_;
  const auto* p = reinterpret_cast<const unsigned char*>(doc_.data());
  const size_t n = doc_.size();
  size_t start = pos_;
  while (pos_ < n) {
    if (kReadClass[p[pos_]] == 0) {
      ++pos_;
      continue;
    }
    const unsigned char c = p[pos_];
    if (c == '"') {
      out.append(doc_.data() + start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      size_t len = 1;
      if (DecodeRune(p + pos_, n - pos_, len) >= 0) {
        pos_ += len;
        continue;
      }
      out.append(doc_.data() + start, pos_ - start);
      out += kReplacement;
      // Only one byte is passed over, so the next one gets its own chance to start a valid
      // sequence: FF FF 61 gives two replacement characters and an "a".
      ++pos_;
      start = pos_;
      continue;
    }
    if (c < 0x20) return Fail("invalid control character in string");
    // A backslash escape.
    out.append(doc_.data() + start, pos_ - start);
    ++pos_;
    if (pos_ >= n) break;
    const char e = doc_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // pos_ is already past the u here, so four bytes are needed, not five as in SkipString.
        if (pos_ + 4 > n) return Fail("unexpected end of input");
        int32_t cp = Hex4(doc_.data() + pos_);
        if (cp < 0) return Fail("invalid escape in string");
        pos_ += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate pairs with an immediately following low-surrogate escape.
          if (pos_ + 6 <= n && doc_[pos_] == '\\' && doc_[pos_ + 1] == 'u') {
            const int32_t lo = Hex4(doc_.data() + pos_ + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              pos_ += 6;
            } else {
              // The second escape is not consumed: it is read on its own in the next round, where
              // bad hexadecimal digits (lo is -1) are reported.
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          // A low surrogate with no high one before it is no character and could not be written as
          // UTF-8.
          cp = 0xFFFD;
        }
        AppendRune(out, static_cast<uint32_t>(cp));
        break;
      }
      default:
        // Steps back so that the reported offset is that of the letter after the backslash.
        --pos_;
        return Fail("invalid escape in string");
    }
    start = pos_;
  }
  return Fail("unexpected end of input");
}

bool Reader::BeginObject() { return Expect('{'); }

bool Reader::NextMember(std::string_view& key, bool& first) {
  // Returns false both at the closing brace and on an error, so the caller must check failed()
  // after its loop. On true the colon has been read and the member's value must be read or skipped
  // before the next call.
  SkipSpace();
  if (failed()) return false;
  if (pos_ >= doc_.size()) return Fail("unexpected end of input");
  if (doc_[pos_] == '}') {
    ++pos_;
    return false;
  }
  // The caller starts with first set to true. After a comma a name is required, so {"a":1,} fails
  // with "expected a member name".
  if (!first && !Expect(',')) return false;
  first = false;
  bool escaped = false;
  std::string_view raw;
  SkipSpace();
  if (pos_ >= doc_.size()) return Fail("unexpected end of input");
  if (doc_[pos_] != '"') return Fail("expected a member name");
  if (!ReadRawString(raw, escaped)) return false;
  if (escaped) {
    // Read the key again, unescaped.
    const size_t end = pos_;
    // raw starts just after the opening quote, and ReadString expects to stand on it.
    pos_ = static_cast<size_t>(raw.data() - doc_.data()) - 1;
    if (!ReadString(key_)) return false;
    pos_ = end;
    // This view lasts only until the next escaped key overwrites key_, whereas an unescaped key
    // refers to the document itself.
    key = key_;
  } else {
    key = raw;
  }
  return Expect(':');
}

bool Reader::BeginArray() { return Expect('['); }

bool Reader::NextElement(bool& first) {
  // As in NextMember, false means either the end or an error. A trailing comma as in [1,] still
  // gives true here, and the read of the missing element then fails on the bracket.
  SkipSpace();
  if (failed()) return false;
  if (pos_ >= doc_.size()) return Fail("unexpected end of input");
  if (doc_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (!first && !Expect(',')) return false;
  first = false;
  return true;
}

bool Reader::SkipScalar(Kind k) {
  // Expects pos_ on the first byte of the value and k to be what Peek found there. Other kinds,
  // kInvalid among them, give false without a new error.
  switch (k) {
    case Kind::kNull:
      return SkipLiteral("null");
    case Kind::kBool:
      return SkipLiteral(doc_[pos_] == 't' ? "true" : "false");
    case Kind::kNumber:
      return SkipNumber();
    case Kind::kString:
      return SkipString();
    default:
      return false;
  }
}

bool Reader::SkipValue(std::string_view* raw) {
  const Kind k = Peek();
  if (k == Kind::kInvalid) return false;
  // Peek has passed the white space before the value, so the raw text begins at the value itself.
  const size_t start = pos_;
  bool ok = true;
  if (k != Kind::kArray && k != Kind::kObject) {
    ok = SkipScalar(k);
  } else {
    // Iterative, so that deep nesting costs memory for the closers only, never stack.
    std::string closers;
    // The stack holds the closing bracket awaited at each level, innermost last, so [} is caught
    // by comparing with its last entry.
    closers += doc_[pos_] == '[' ? ']' : '}';
    ++pos_;
    // For [1,{}] the states run: opened, need value at 1, after value, need value past the comma,
    // opened at the inner brace, after value at its end, and the last bracket empties the stack.
    enum { kOpened, kNeedValue, kAfterValue } state = kOpened;
    while (ok && !closers.empty()) {
      SkipSpace();
      if (pos_ >= doc_.size()) {
        ok = Fail("unexpected end of input");
        break;
      }
      char c = doc_[pos_];
      // A closer is accepted only just after an opener or a value. After a comma the state is
      // kNeedValue, which is why [1,] is refused.
      if (state != kNeedValue) {
        if (c == closers.back()) {
          ++pos_;
          closers.pop_back();
          state = kAfterValue;
          continue;
        }
        if (state == kAfterValue) {
          if (c != ',') {
            ok = Fail(closers.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
            break;
          }
          ++pos_;
          SkipSpace();
          if (pos_ >= doc_.size()) {
            ok = Fail("unexpected end of input");
            break;
          }
          c = doc_[pos_];
        }
        if (closers.back() == '}') {
          if (c != '"') {
            ok = Fail("expected a member name");
            break;
          }
          ok = SkipString() && Expect(':');
        }
        // The byte at pos_ is not consumed here; the next round reads it as the start of a value.
        state = kNeedValue;
        continue;
      }
      if (c == '[' || c == '{') {
        closers += c == '[' ? ']' : '}';
        ++pos_;
        state = kOpened;
        continue;
      }
      // Anything that starts no value, such as a stray closer, makes Peek record the error and
      // SkipScalar return false.
      ok = SkipScalar(Peek());
      state = kAfterValue;
    }
  }
  if (!ok) return false;
  if (raw != nullptr) *raw = doc_.substr(start, pos_ - start);
  return true;
}

bool Reader::Finish() {
  // To be called once the top-level value has been read; only white space may be left.
  SkipSpace();
  if (failed()) return false;
  if (pos_ != doc_.size()) return Fail("invalid character after the top-level value");
  return true;
}

bool Valid(std::string_view doc, base::Error* err) {
  Reader r(doc);
  // Checks JSON syntax only, so a string with broken UTF-8 still counts as valid. err is written
  // only on failure.
  if (r.SkipValue() && r.Finish()) return true;
  if (err != nullptr) *err = r.error();
  return false;
}

base::Error Compact(std::string& out, std::string_view doc) {
  base::Error err;
  // Checking first means that out is untouched by an invalid document and that the loop below can
  // rely on closed strings and complete escapes.
  if (!Valid(doc, &err)) return err;
  out.reserve(out.size() + doc.size());
  const auto* p = reinterpret_cast<const unsigned char*>(doc.data());
  const size_t n = doc.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // Reached only outside strings, so blanks in text survive: { "a" : "b c" } becomes {"a":"b
    // c"}.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
      continue;
    }
    if (c != '"') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A string: copied with its escapes, HTML-sensitive characters escaped.
    out += '"';
    ++i;
    while (i < n) {
      const unsigned char d = p[i];
      if (d == '\\') {
        out += static_cast<char>(d);
        out += static_cast<char>(p[i + 1]);  // valid input: an escape has its next byte
        i += 2;
        continue;
      }
      if (d == '"') {
        out += '"';
        ++i;
        break;
      }
      if (d == '<' || d == '>' || d == '&') {
        AppendUnicodeEscape(out, d);
        ++i;
        continue;
      }
      // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, escaped as AppendString
      // does.
      if (d == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        AppendUnicodeEscape(out, p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        continue;
      }
      out += static_cast<char>(d);
      ++i;
    }
  }
  return {};
}

bool ValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // ASCII bytes were passed above without decoding; one sequence that does not decode settles
    // the answer.
    size_t len = 1;
    if (DecodeRune(p + i, s.size() - i, len) < 0) return false;
    i += len;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Folds ASCII letters only and compares other bytes exactly, so equal strings have equal
  // lengths.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vesk::api::detail::json

namespace vesk::api::detail {
namespace {

std::string Where(const JsonField& where) {
  // An empty record name means no place is known. Otherwise the result is "field Event" without a
  // key, or "field Event.items" with one.
  if (where.record.empty()) return "";
  std::string s = "field ";
  s += where.record;
  if (!where.key.empty()) {
    s += '.';
    s += where.key;
  }
  return s;
}

}  // namespace

void JsonDecoder::Remember(std::string_view what, std::string_view type, const JsonField& where) {
  // The first mismatch wins, in document order, however many follow.
  if (mismatch_) return;
  const std::string field = Where(where);
  mismatch_ =
      base::Error::New("json: cannot read " + std::string(what) + " into " +
                       (field.empty() ? std::string() : field + " of type ") + std::string(type));
}

bool JsonDecoder::Mismatch(json::Kind kind, std::string_view type, const JsonField& where) {
  std::string_view raw;
  // The whole value is skipped so that decoding can go on behind it. The result is therefore true
  // although a mismatch was noted, and false only for a syntax error inside the value.
  if (!reader_.SkipValue(&raw)) return false;
  Remember(kind == json::Kind::kNumber ? "the number " + std::string(raw)
                                       : std::string(json::KindName(kind)),
           type, where);
  return true;
}

void JsonDecoder::NumberMismatch(std::string_view literal, std::string_view type,
                                 const JsonField& where) {
  // The caller has already read the literal, so unlike in Mismatch there is nothing to skip.
  Remember("the number " + std::string(literal), type, where);
}

bool JsonDecoder::Fail(const base::Error& cause, const JsonField& where) {
  // Keeps the first cause and always returns false, which lets a caller stop with "return
  // Fail(...)".
  if (!failure_) {
    const std::string field = Where(where);
    failure_ = base::Error::Wrap(
        "json: " + (field.empty() ? std::string() : field + ": ") + cause.Text(), cause);
  }
  return false;
}

base::Error JsonWriteError(const base::Error& cause, const JsonField& where) {
  // Same text as JsonDecoder::Fail builds, but returned at once, since writing has no decoder to
  // keep it in.
  const std::string field = Where(where);
  return base::Error::Wrap("json: " + (field.empty() ? std::string() : field + ": ") + cause.Text(),
                           cause);
}

base::Error JsonDecoder::Outcome(bool ok) {
  // A decoding that ran to its end may still have noted a mismatch; without one this is the empty
  // error, meaning success.
  if (ok) return mismatch_;
  if (reader_.failed()) return reader_.error();
  // A syntax error later in the document comes first.
  base::Error syntax;
  // Decoding stopped early, so the rest has not been looked at. If the first item is bad Base64
  // and the last brace is missing, the missing brace is reported.
  if (!json::Valid(doc_, &syntax)) return syntax;
  return failure_ ? failure_ : base::Error::New("json: decoding stopped");
}

}  // namespace vesk::api::detail
