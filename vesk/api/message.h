// The message engine: how a record of the bus schema describes itself.
//
// A record is a plain struct with public fields, a RecordInfo and one compile-time field
// table, kFields, listing its fields in declaration order:
//
//   struct ConfigEntry {
//     std::string Key;
//     std::string Value;
//
//     static constexpr RecordInfo kInfo{"ConfigEntry", "ConfigEntry", "vesk.ConfigEntry", {1}};
//     static constexpr auto kFields = std::tuple{
//         Field<1, &ConfigEntry::Key>{"Key", "key", kOmitEmpty},
//         Field<2, &ConfigEntry::Value>{"Value", "value", kOmitEmpty}};
//     VESK_API_MESSAGE(ConfigEntry)
//   };
//
// and, in one .cpp file of its group, VESK_API_DEFINE_MESSAGE(ConfigEntry) instantiates the
// generic engine (vesk/api/detail/engine.h) for it. The table is the only place a record's fields
// are listed; every operation is a template over it, expanded at compile time.
//
// The operations every record gets (declared by VESK_API_MESSAGE):
//   Size, MarshalTo, Marshal, Unmarshal,  the binary form (detail/codec.h); UnmarshalShared
//   UnmarshalShared                       lets items refer to the input instead of copying it
//   Reset, ProtoMessage, ==               the zero value (keeping storage for the next
//                                         decoding); field-by-field equality
//   Equal, VerboseEqual                   equality against a dynamically typed operand, the
//                                         latter naming the first difference (detail/forms.h)
//   String, LiteralString                 the short and literal debug texts, also what %v and
//                                         %#v print (detail/forms.h)
//   MarshalJSON, AppendJSON, UnmarshalJSON  the JSON form (detail/json_codec.h)
//   Descriptor                            the compressed schema descriptor and the index path
// plus one getter per field through VESK_API_GETTER.
//
// What a field's C++ type says (the wire kind and presence follow from it):
//   UUID                      identifier, always written            (LD)
//   std::optional<UUID>       identifier that may be absent          (LD)
//   std::string               text, written when not empty           (LD)
//   uint64_t / int64_t        64-bit integer, written when not 0     (varint)
//   uint32_t / int32_t        32-bit integer, written when not 0     (varint, read in 32 bits)
//   Checksum                  unsigned 32-bit checksum               (varint, read in 32 bits)
//   an enumeration            signed 32-bit, sign-extended on the wire (varint)
//   bool                      flag, written when true                (varint)
//   base::TimePoint           time point, always written             (LD, Timestamp message)
//   a record R                sub-record, always written             (LD)
//   std::optional<R or time>  written when present, even when zero   (LD)
//   std::vector<X>            one entry per element, empty ones too; with kPacked (enumerations
//                             only) one entry holding all values
//   List<X>                   the same, but a list never set (absent) is told from a present
//                             empty one in JSON (null against []) and in the literal form
//   Item                      a byte string, written when not empty  (LD)
// The flags carry what the type cannot say: kOmitEmpty (JSON leaves the key out when empty),
// kSecret (masked in every text form), kPacked, and kSeparate (a list of records whose elements
// are held separately; only the text forms and equality messages differ), kDropFirstAmp and
// kQualified (see their definitions).
//
// Binary writing and the short text form follow ascending field number whatever the
// declaration order; JSON, the literal form and equality follow the declaration order.

#ifndef VESK_API_MESSAGE_H_
#define VESK_API_MESSAGE_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/secret_mask.h"
#include "base/time_point.h"
#include "vesk/api/descriptor.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/uuid.h"
#include "vesk/api/wire.h"

namespace vesk::api {

// Field flags.
inline constexpr unsigned kOmitEmpty = 1u;  // JSON: the key is left out for an empty value
inline constexpr unsigned kSecret = 2u;     // masked in the text forms and equality messages
inline constexpr unsigned kPacked = 4u;     // a list of enumerations written as one packed entry
inline constexpr unsigned kSeparate = 8u;   // a list of separately held records
// Short form only: the rendered list loses its first '&', wherever it stands (the rule of the
// RPC records' lists of records held in the list).
inline constexpr unsigned kDropFirstAmp = 16u;
// Short form only: a sub-record, and each record of a list, is shown under its registered name
// ("vesk.Account{ID:...,}"): the rule of the control messages for the bus records they hold.
inline constexpr unsigned kQualified = 32u;

// A list that tells a list never set (absent) from a present empty one: JSON writes the first
// as null and the second as [], and the literal form gives each its own marker. Everything
// else (the binary form, equality, the short form) treats an absent list as empty. A list is
// present once it holds elements, was built from a vector, or was marked present; clear() on a
// list never marked present makes it absent again.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  // A present list holding `v`.
  List(std::vector<T> v) : std::vector<T>(std::move(v)), present_(true) {}  // NOLINT: implicit

  // A present empty list.
  static List Empty() {
    List l;
    l.present_ = true;
    return l;
  }

  bool absent() const { return !present_ && this->empty(); }
  void MarkPresent() { present_ = true; }
  // Back to the absent list.
  void SetAbsent() {
    this->clear();
    present_ = false;
  }

  // Absent and empty lists are equal.
  friend bool operator==(const List& a, const List& b) {
    return static_cast<const std::vector<T>&>(a) == static_cast<const std::vector<T>&>(b);
  }

 private:
  bool present_ = false;
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};
}  // namespace detail

// One field of a record: its number, its member, and its names.
template <int N, auto M>
struct Field {
  static constexpr int kNumber = N;
  static constexpr auto kMember = M;
  using Record = typename detail::MemberOf<decltype(M)>::Class;
  using Type = typename detail::MemberOf<decltype(M)>::Type;

  std::string_view code_name;    // the C++ member name, used in error and debug texts: "ID"
  std::string_view schema_name;  // the field's name in the schema: "id", "event_id"
  unsigned flags = 0;
  std::string_view json_key = {};  // the JSON key when it differs from the schema name

  constexpr std::string_view JsonKey() const { return json_key.empty() ? schema_name : json_key; }
  constexpr bool Has(unsigned flag) const { return (flags & flag) != 0; }
};

// What identifies a record in the schema.
struct RecordInfo {
  std::string_view name;         // code name: "Actor", "ActorProcessRequest_Input"
  std::string_view schema_name;  // its own name in the schema, used by decode errors: "Input"
  std::string_view full_name;    // registered name: "vesk.ActorProcessRequest.Input"
  std::array<int, 2> path = {};  // index path in the schema descriptor
  int path_length = 1;
  // The package that qualifies the name in the literal form ("&api.Actor{").
  std::string_view package = "api";
  // The compressed descriptor of the schema file that defines the record.
  std::span<const uint8_t> (*file_descriptor)() = &FileDescriptorVesk;
  // The overflow and length errors its decoder returns (each schema has its own values).
  const WireErrors* errors = &kVeskErrors;
};

// The storage a record keeps for later decodings when it is Reset (the spare elements of its
// lists; see vesk/api/detail/codec.h). It is no part of the record's value: a copy of a record
// starts without it, equality ignores it, and no form of the record shows it. Moving a record
// moves it along.
class SpareStorage {
 public:
  // What the engine keeps for one record type.
  struct Holder {
    virtual ~Holder() = default;
  };

  SpareStorage() = default;
  SpareStorage(const SpareStorage&) noexcept {}
  SpareStorage& operator=(const SpareStorage&) noexcept { return *this; }
  SpareStorage(SpareStorage&&) noexcept = default;
  SpareStorage& operator=(SpareStorage&&) noexcept = default;
  friend bool operator==(const SpareStorage&, const SpareStorage&) { return true; }

  // The held storage of type H (the only type a record ever stores here), or null.
  template <class H>
  H* Find() const {
    return static_cast<H*>(held_.get());
  }
  // The same, made when absent.
  template <class H>
  H& Get() {
    if (held_ == nullptr) held_ = std::make_unique<H>();
    return static_cast<H&>(*held_);
  }

 private:
  std::unique_ptr<Holder> held_;
};

// What every secret text (an account's API key) shows in the text forms and equality messages
// when it is not empty.
using base::kSecretMask;

// Records: the types with a field table.
template <class T>
concept Message = requires {
  { T::kInfo } -> std::convertible_to<RecordInfo>;
  T::kFields;
};

// Decodes a fresh record: unlike Unmarshal, which merges into a record and leaves it partly
// decoded after a failure, nothing is handed out unless the whole input decodes.
template <Message T>
base::Result<T> Parse(std::span<const uint8_t> data) {
  T m;
  if (base::Error err = m.Unmarshal(data)) return err;
  return m;
}

// Decodes a record from its JSON form (see UnmarshalJSON).
template <Message T>
base::Result<T> ParseJSON(std::string_view json) {
  T m;
  if (base::Error err = m.UnmarshalJSON(json)) return err;
  return m;
}

namespace detail {
// Getter support: what a getter returns for an absent record and how it returns a field.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsVector<List<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

// Whether a list counts as absent: an empty vector (the bus schema does not tell the two
// apart), an absent List.
template <class T>
bool IsAbsentList(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsAbsentList(const List<T>& v) {
  return v.absent();
}
// Empties a list; a List becomes absent.
template <class T>
void MakeAbsent(std::vector<T>& v) {
  v.clear();
}
template <class T>
void MakeAbsent(List<T>& v) {
  v.SetAbsent();
}

// The element type of a list or optional value, else the type itself.
template <class T>
struct ElemType {
  using type = T;
};
template <class T>
struct ElemType<std::vector<T>> {
  using type = T;
};
template <class T>
struct ElemType<List<T>> {
  using type = T;
};
template <class T>
struct ElemType<std::optional<T>> {
  using type = T;
};

template <class T>
const T& EmptyValue() {
  static const T empty{};
  return empty;
}

// Texts and lists by reference, optional values as a pointer (null when absent), time points,
// sub-records and scalars by value; zero values for an absent record.
template <auto M>
decltype(auto) Get(const typename MemberOf<decltype(M)>::Class* m) {
  using T = typename MemberOf<decltype(M)>::Type;
  if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    return m != nullptr && (m->*M).has_value() ? static_cast<const E*>(&*(m->*M))
                                               : static_cast<const E*>(nullptr);
  } else if constexpr (IsVector<T>::value || std::is_same_v<T, std::string>) {
    return m != nullptr ? static_cast<const T&>(m->*M) : EmptyValue<T>();
  } else {
    return m != nullptr ? T(m->*M) : T{};
  }
}
}  // namespace detail

namespace detail {

class JsonDecoder;  // the state of reading one JSON document (detail/json.h)

// A record whose JSON form is read by code of its own (rather than from its field table)
// specialises this with `static bool Read(JsonDecoder&, T&)`.
template <class T>
struct JsonReadHook {};

// A pointer to a record of type T (const or not).
template <class T, class U>
inline constexpr bool kIsPointerTo =
    std::is_pointer_v<U>&& std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, T>;

// The texts of the four operand cases of VerboseEqual.
base::Error OperandNothingError();
base::Error OperandTypeError(std::string_view record);
base::Error OperandNullError(std::string_view record);
base::Error ReceiverAbsentError(std::string_view record);

// Equality of a possibly absent record with an operand that is nothing (nullptr), a record of
// the same type by value or through a pointer (which may be null), or any other value.
template <Message T, class U>
bool EqualOperand(const T* self, const U& that) {
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return self == nullptr;
  } else if constexpr (std::is_same_v<U, T>) {
    return self != nullptr && *self == that;
  } else if constexpr (kIsPointerTo<T, U>) {
    if (that == nullptr) return self == nullptr;
    return self != nullptr && *self == *that;
  } else {
    return false;
  }
}

template <Message T, class U>
base::Error VerboseEqualOperand(const T* self, const U& that) {
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return self == nullptr ? base::Error() : OperandNothingError();
  } else if constexpr (std::is_same_v<U, T> || kIsPointerTo<T, U>) {
    const T* other = nullptr;
    if constexpr (std::is_same_v<U, T>) {
      other = &that;
    } else {
      other = that;
    }
    if (other == nullptr) return self == nullptr ? base::Error() : OperandNullError(T::kInfo.name);
    if (self == nullptr) return ReceiverAbsentError(T::kInfo.name);
    return T::VerboseEqualFields(*self, *other);
  } else {
    return OperandTypeError(T::kInfo.name);
  }
}

inline std::pair<std::span<const uint8_t>, std::vector<int>> DescriptorOf(const RecordInfo& info) {
  return {info.file_descriptor(),
          std::vector<int>(info.path.begin(), info.path.begin() + info.path_length)};
}

}  // namespace detail

}  // namespace vesk::api

// Declares the engine's operations inside a record, and its spare storage as its last member.
// The defaulted == (field by field, time points by instant) is defined here; the codec and
// Reset in VESK_API_DEFINE_MESSAGE.
#define VESK_API_MESSAGE(T)                                                                   \
  /* The exact length of the binary form. */                                                  \
  size_t Size() const;                                                                        \
  /* Writes the binary form at the start of `buf`, which must hold Size() bytes (a shorter    \
     buffer is refused, never overrun); returns Size(). Fails only for a time point           \
     outside 0001-01-01 to 9999-12-31. */                                                     \
  base::Result<size_t> MarshalTo(std::span<uint8_t> buf) const;                               \
  /* The binary form in a buffer of its own, or the error of MarshalTo. */                    \
  base::Result<std::vector<uint8_t>> Marshal() const;                                         \
  /* Merges the binary form into this record (see Parse for all-or-nothing decoding). */      \
  base::Error Unmarshal(std::span<const uint8_t> data);                                       \
  /* The same, but items refer to `data` instead of copying it: the caller keeps `data`       \
     alive and unchanged while the record's items (or items moved out of it) are in use.      \
     Copies of the record or of an item own their bytes. */                                   \
  base::Error UnmarshalShared(std::span<const uint8_t> data);                                 \
  /* Back to the zero value, keeping storage for the next decoding: texts and items keep      \
     their buffers, lists their capacity and their elements (held aside, see SpareStorage).   \
     Decoding into a record that was Reset allocates only where it holds more than before. */ \
  void Reset();                                                                               \
  void ProtoMessage() const {}                                                                \
  friend bool operator==(const T&, const T&) = default;                                       \
  /* What Reset keeps; no part of the record's value. */                                      \
  ::vesk::api::SpareStorage spare_;                                                           \
                                                                                              \
  /* Equality with `that`: nullptr (nothing), a T by value, a pointer to a T (which may       \
     be null) or any other value (never equal). The static forms take a receiver that may     \
     be null. Equal builds no text; VerboseEqual names the first difference. */               \
  template <class U>                                                                          \
  bool Equal(const U& that) const {                                                           \
    return ::vesk::api::detail::EqualOperand<T>(this, that);                                  \
  }                                                                                           \
  template <class U>                                                                          \
  static bool Equal(const T* self, const U& that) {                                           \
    return ::vesk::api::detail::EqualOperand<T>(self, that);                                  \
  }                                                                                           \
  template <class U>                                                                          \
  base::Error VerboseEqual(const U& that) const {                                             \
    return ::vesk::api::detail::VerboseEqualOperand<T>(this, that);                           \
  }                                                                                           \
  template <class U>                                                                          \
  static base::Error VerboseEqual(const T* self, const U& that) {                             \
    return ::vesk::api::detail::VerboseEqualOperand<T>(self, that);                           \
  }                                                                                           \
  /* The message of the first field (declaration order) in which `a` and `b` differ. */       \
  static base::Error VerboseEqualFields(const T& a, const T& b);                              \
                                                                                              \
  /* The short form "&T{Field:value,...}" and the literal form "&api.T{Field: value,\n...}";  \
     "nil" for an absent record. Formatting prints them for %v and %#v. */                    \
  std::string String() const;                                                                 \
  static std::string String(const T* m) { return m != nullptr ? m->String() : "nil"; }        \
  std::string LiteralString() const;                                                          \
  static std::string LiteralString(const T* m) {                                              \
    return m != nullptr ? m->LiteralString() : "nil";                                         \
  }                                                                                           \
                                                                                              \
  /* The JSON form (the "json" encoding of the bus RPCs): one compact object, keys in         \
     declaration order. Fails for an enumeration with a text form whose value has no name,    \
     or a time point outside the years 0 to 9999; the error names the field. */               \
  base::Result<std::string> MarshalJSON() const;                                              \
  /* Appends the JSON form to `out`; on failure `out` is left as it was. */                   \
  base::Error AppendJSON(std::string& out) const;                                             \
  /* Replaces this record with the one a JSON document describes, read from a fresh zero      \
     record. On failure the record is unchanged and the error names the field. */             \
  base::Error UnmarshalJSON(std::string_view json);                                           \
                                                                                              \
  /* The compressed schema descriptor and this record's index path in it. */                  \
  static std::pair<std::span<const uint8_t>, std::vector<int>> Descriptor() {                 \
    return ::vesk::api::detail::DescriptorOf(T::kInfo);                                       \
  }

// A getter, callable on a record and (as a static function) on a pointer that may be null.
#define VESK_API_GETTER(T, F)                                                     \
  decltype(auto) Get##F() const { return ::vesk::api::detail::Get<&T::F>(this); } \
  static decltype(auto) Get##F(const T* m) { return ::vesk::api::detail::Get<&T::F>(m); }

// A pointer to a record formats as the record's short form (%v, %s) or literal form (%#v),
// "nil" when null.
template <vesk::api::Message T>
struct base::Formatter<const T*> {
  static void Format(base::FormatState& st, const T* const& m) {
    if (st.verb() == 'v' && st.spec().sharp) {
      st.WritePadded(T::LiteralString(m));
    } else {
      st.WriteString(T::String(m));
    }
  }
};
template <vesk::api::Message T>
struct base::Formatter<T*> : base::Formatter<const T*> {};

#endif  // VESK_API_MESSAGE_H_
