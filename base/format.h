// Format: a type-safe formatter with the verbs of Go's fmt package.
//
// Log lines and error texts of this system are written with Go-style directives:
//
//   base::Format("Could not run '%s': %s", words, err)
//
// Supported: the verbs %v %s %d %x %X %o %b %c %q %t %f %F %e %E %g %G %p %T and %%, the flags
// '+' '-' '#' ' ' '0', a width and a precision ("%-10s", "%05d", "%.2f"). `%#v` prints a value's
// literal form. Faults never crash and are rendered visibly, as Go does:
//   a missing argument      "%!d(MISSING)"
//   a verb of the wrong kind "%!d(string=abc)"
//   arguments left over     "%!(EXTRA int=1, string=a)"
//   a lone trailing '%'     "%!(NOVERB)"
//
// Formatting a type: the built-in types (integers, floating point, bool, strings, base::Error,
// vectors of formattable values) are known. A class with a `std::string String() const` member
// formats through it for %v and %s (and %q, %x); a `std::string LiteralString() const` member
// serves %#v. Any other type, an enumeration for instance, specialises base::Formatter:
//
//   template <> struct base::Formatter<Color> {
//     static constexpr std::string_view kTypeName = "Color";
//     static void Format(base::FormatState& st, const Color& c) { st.WriteString(Name(c)); }
//   };
//
// Enumerations without a specialisation format as their underlying integer.
// All functions are thread-safe; arguments are only read.

#ifndef VESK_BASE_FORMAT_H_
#define VESK_BASE_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

// One parsed directive: the verb and its flags, width and precision.
struct FormatSpec {
  char verb = 'v';
  bool minus = false;  // '-': pad on the right
  bool plus = false;   // '+': always print a sign
  bool sharp = false;  // '#': alternate (literal) form
  bool space = false;  // ' ': blank for a missing sign; blanks between hex bytes
  bool zero = false;   // '0': pad with leading zeros
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
};

// The output of one directive. Formatters write through it; padding to the width is applied
// by the helpers below, so a formatter only renders its value.
class FormatState {
 public:
  FormatState(std::string& out, const FormatSpec& spec) : out_(out), spec_(spec) {}

  const FormatSpec& spec() const { return spec_; }
  char verb() const { return spec_.verb; }

  // Writes text as a string value: honours %s %v %q %x %X, precision and width.
  void WriteString(std::string_view s);
  // Writes an already rendered text, padded to the width (no other processing).
  void WritePadded(std::string_view text);
  // Writes text as it stands, without padding.
  void WriteRaw(std::string_view text) { out_.append(text); }
  // Writes a signed or unsigned integer according to the verb.
  void WriteInt(int64_t v);
  void WriteUint(uint64_t v);
  // Writes a floating-point number according to the verb.
  void WriteFloat(double v, int bits);
  // Writes the "%!v(type=value)" form for a verb the type does not support.
  void WriteBadVerb(std::string_view type_name, std::string_view value_text);

  std::string& out() { return out_; }

 private:
  void PadNumber(std::string_view sign, std::string_view digits);
  std::string& out_;
  const FormatSpec& spec_;
};

// Customisation point; see the file comment.
template <class T>
struct Formatter;

namespace detail {
template <class T>
concept HasStringMethod = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasLiteralStringMethod = requires(const T& t) {
  { t.LiteralString() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasTypeNameMember = requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};
template <class T>
concept StringLike =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;
}  // namespace detail

// Go's type names, used in the "%!v(type=value)" forms.
template <class T>
constexpr std::string_view FormatTypeName() {
  if constexpr (detail::HasTypeNameMember<Formatter<T>>) {
    return Formatter<T>::kTypeName;
  } else if constexpr (detail::HasTypeNameMember<T>) {
    return T::kTypeName;
  } else {
    return "?";
  }
}

template <class T>
concept Formattable = requires(FormatState& st, const T& v) {
  Formatter<T>::Format(st, v);
};

// One type-erased argument. It refers to the caller's value and is valid only while the
// value lives (for the duration of a Format call).
class FormatArg {
 public:
  template <Formattable T>
  explicit FormatArg(const T& v)
      : value_(&v),
        format_([](FormatState& st, const void* p) {
          Formatter<T>::Format(st, *static_cast<const T*>(p));
        }),
        type_name_(FormatTypeName<T>()) {}

  void Format(FormatState& st) const { format_(st, value_); }
  std::string_view type_name() const { return type_name_; }
  // The value in its default form (%v).
  std::string ToString() const;

 private:
  const void* value_;
  void (*format_)(FormatState&, const void*);
  std::string_view type_name_;
};

using FormatArgs = std::span<const FormatArg>;

// Formats with already erased arguments (for loggers that pass arguments through).
std::string VFormat(std::string_view format, FormatArgs args);
void VFormatTo(std::string& out, std::string_view format, FormatArgs args);

// Formats `format` with `args`.
template <class... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return VFormat(format, {});
  } else {
    const FormatArg erased[] = {FormatArg(args)...};
    return VFormat(format, erased);
  }
}

// Escapes '%' as "%%" so that `text` can be placed into a format as plain text.
std::string EscapeFormat(std::string_view text);

// Go's strconv.Quote: a double-quoted literal with Go escapes.
std::string Quote(std::string_view s);

// ---- built-in formatters ----

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Formatter<T> {
  static constexpr std::string_view kTypeName = [] {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1)
        return std::string_view("int8");
      else if constexpr (sizeof(T) == 2)
        return std::string_view("int16");
      else if constexpr (sizeof(T) == 4)
        return std::string_view("int");
      else
        return std::string_view("int64");
    } else {
      if constexpr (sizeof(T) == 1)
        return std::string_view("uint8");
      else if constexpr (sizeof(T) == 2)
        return std::string_view("uint16");
      else if constexpr (sizeof(T) == 4)
        return std::string_view("uint32");
      else
        return std::string_view("uint64");
    }
  }();
  static void Format(FormatState& st, const T& v) {
    if constexpr (std::is_signed_v<T>)
      st.WriteInt(static_cast<int64_t>(v));
    else
      st.WriteUint(static_cast<uint64_t>(v));
  }
};

template <>
struct Formatter<char> {
  static constexpr std::string_view kTypeName = "uint8";
  static void Format(FormatState& st, const char& c);
};

template <>
struct Formatter<bool> {
  static constexpr std::string_view kTypeName = "bool";
  static void Format(FormatState& st, const bool& b);
};

template <class T>
requires std::is_floating_point_v<T>
struct Formatter<T> {
  static constexpr std::string_view kTypeName = sizeof(T) == 4 ? "float32" : "float64";
  static void Format(FormatState& st, const T& v) {
    st.WriteFloat(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64);
  }
};

template <class T>
requires(detail::StringLike<T> && !std::is_pointer_v<T> &&
         !std::is_array_v<T>) struct Formatter<T> {
  static constexpr std::string_view kTypeName = "string";
  static void Format(FormatState& st, const T& v) { st.WriteString(std::string_view(v)); }
};

// C strings (a null pointer prints "<nil>").
template <>
struct Formatter<const char*> {
  static constexpr std::string_view kTypeName = "string";
  static void Format(FormatState& st, const char* const& v);
};
template <>
struct Formatter<char*> : Formatter<const char*> {};
template <std::size_t N>
struct Formatter<char[N]> {
  static constexpr std::string_view kTypeName = "string";
  static void Format(FormatState& st, const char (&v)[N]) { st.WriteString(std::string_view(v)); }
};

template <>
struct Formatter<std::nullptr_t> {
  static constexpr std::string_view kTypeName = "nil";
  static void Format(FormatState& st, const std::nullptr_t&);
};

template <>
struct Formatter<const void*> {
  static constexpr std::string_view kTypeName = "unsafe.Pointer";
  static void Format(FormatState& st, const void* const& p);
};

template <>
struct Formatter<Error> {
  static constexpr std::string_view kTypeName = "error";
  static void Format(FormatState& st, const Error& e);
};

// Classes with String() (and optionally LiteralString()).
template <class T>
requires(detail::HasStringMethod<T> && !detail::StringLike<T>) struct Formatter<T> {
  static void Format(FormatState& st, const T& v) {
    if (st.verb() == 'v' && st.spec().sharp) {
      if constexpr (detail::HasLiteralStringMethod<T>) {
        st.WritePadded(v.LiteralString());
      } else {
        st.WritePadded(v.String());
      }
      return;
    }
    switch (st.verb()) {
      case 'v':
      case 's':
      case 'q':
      case 'x':
      case 'X':
        st.WriteString(v.String());
        return;
      default:
        st.WriteBadVerb(FormatTypeName<T>(), v.String());
    }
  }
};

// Enumerations without a specialisation: their underlying integer.
template <class T>
requires std::is_enum_v<T>
struct Formatter<T> {
  static void Format(FormatState& st, const T& v) {
    using U = std::underlying_type_t<T>;
    Formatter<std::conditional_t<std::is_same_v<U, char>, int, U>>::Format(st, static_cast<U>(v));
  }
};

namespace detail {
void WriteList(FormatState& st, std::string_view elem_type, size_t n,
               void (*each)(FormatState&, const void*, size_t), const void* list);
void WriteBytes(FormatState& st, std::string_view bytes);
}  // namespace detail

// Lists: "[a b c]"; "%#v" gives "[]T{a, b, c}".
template <class T>
requires Formattable<T>
struct Formatter<std::vector<T>> {
  static void Format(FormatState& st, const std::vector<T>& v) {
    detail::WriteList(
        st, FormatTypeName<T>(), v.size(),
        [](FormatState& s, const void* list, size_t i) {
          Formatter<T>::Format(s, (*static_cast<const std::vector<T>*>(list))[i]);
        },
        &v);
  }
};

// Byte strings ([]byte): %s %q %x as text or hex, %v as a list of numbers.
template <>
struct Formatter<std::vector<uint8_t>> {
  static constexpr std::string_view kTypeName = "[]uint8";
  static void Format(FormatState& st, const std::vector<uint8_t>& v);
};

inline std::string FormatArg::ToString() const {
  std::string out;
  FormatSpec spec;
  FormatState st(out, spec);
  Format(st);
  return out;
}

}  // namespace base

#endif  // VESK_BASE_FORMAT_H_
