// The 13 enumerations of the bus schema.
//
// Each is a signed 32-bit enum class; every int32 value is representable, so a number without a
// name (for instance one decoded from a newer peer) is carried unchanged. EnumTraits<E> holds
// the value/name table in value order, the schema names, the descriptor path and whether the
// enumeration has a text form.
//
// String(e) gives the name, or the decimal number for a value without one. The ten enumerations
// with a text form also have MarshalText (the name, or "Invalid <Enum> value: N") and
// UnmarshalText (Unicode upper-casing, then a name lookup; "Invalid <Enum>: " and the text as
// received on failure, the value unchanged). Formatting with base::Format prints the name for
// %v/%s, the number for %d and %#v.
//
// All tables are constant; everything here is thread-safe.

#ifndef VESK_API_ENUMS_H_
#define VESK_API_ENUMS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "vesk/api/descriptor.h"

namespace vesk::api {

enum class LogLevel : int32_t { NOTICE = 0, WARNING = 1, ERROR = 2 };
enum class Account_Status : int32_t { NOSTATUS = 0, PENDING = 1, ENABLED = 2, DISABLED = 3 };
enum class Account_Type : int32_t { NOTYPE = 0, ACTOR = 1, USER = 2, GATEWAY = 3 };
enum class Account_CSROrigin : int32_t { ANONYMOUS = 0, AUTHACCOUNT = 1 };
enum class Actor_Kind : int32_t { CONSUMER = 0, EMITTER = 1, WORKER = 2 };
enum class Actor_Status : int32_t { PENDING = 0, ENABLED = 1, DISABLED = 2, REJECTED = 3 };
// There is no value 2.
enum class EnvelopeEvent_Status : int32_t {
  UNKNOWN = 0,
  RECEIVING = 1,
  COMPLETE = 3,
  ERROR = 4,
  STALLED = 5
};
enum class EnvelopeAck_ReceptionStatus : int32_t {
  NOSTATUS = 0,
  RECEIVING = 1,
  ACCEPTED = 2,
  ERROR = 3
};
enum class PipelineInfo_Status : int32_t { DRAFT = 0, ACTIVE = 1, INACTIVE = 2 };
enum class PMProcess_Status : int32_t { DEFAULT = 0, NEW = 1, OPENED = 2, CLOSED = 3 };
enum class Process_Status : int32_t {
  NOSTATUS = 0,
  INITIAL = 1,
  RUNNING = 2,
  PAUSED = 3,
  DONE = 4,
  ERROR = 5
};
enum class Registration_Status : int32_t { PENDING = 0, ACCEPTED = 1, REJECTED = 2 };
enum class ActorProcessingState_Status : int32_t {
  PENDING = 0,
  RUNNING = 1,
  SUCCESS = 2,
  ERROR = 3
};

struct EnumValueName {
  int32_t value;
  std::string_view name;
};

// Specialised for every enumeration of the schema.
template <class E>
struct EnumTraits;

template <class E>
concept SchemaEnum = requires {
  { EnumTraits<E>::kName } -> std::convertible_to<std::string_view>;
  EnumTraits<E>::kValues;
};

template <class E>
concept TextEnum = SchemaEnum<E> && EnumTraits<E>::kTextForm;

namespace detail {
template <size_t N, size_t P>
struct EnumInfo {
  std::string_view name;       // "Actor_Kind"
  std::string_view full_name;  // "vesk.Actor_Kind"
  std::array<int, P> path;     // index path in the schema descriptor
  bool text_form;
  std::array<EnumValueName, N> values;
};
}  // namespace detail

#define VESK_API_ENUM_TRAITS(E, TEXT, PATH, ...)                                 \
  template <>                                                                    \
  struct EnumTraits<E> {                                                         \
    static constexpr std::string_view kName = #E;                                \
    static constexpr std::string_view kFullName = "vesk." #E;                    \
    static constexpr auto kPath = std::to_array<int> PATH;                       \
    static constexpr bool kTextForm = TEXT;                                      \
    static constexpr auto kValues = std::to_array<EnumValueName>({__VA_ARGS__}); \
  }

VESK_API_ENUM_TRAITS(LogLevel, true, ({0}), {0, "NOTICE"}, {1, "WARNING"}, {2, "ERROR"});
VESK_API_ENUM_TRAITS(Account_Status, true, ({2, 0}), {0, "NOSTATUS"}, {1, "PENDING"},
                     {2, "ENABLED"}, {3, "DISABLED"});
VESK_API_ENUM_TRAITS(Account_Type, true, ({2, 1}), {0, "NOTYPE"}, {1, "ACTOR"}, {2, "USER"},
                     {3, "GATEWAY"});
VESK_API_ENUM_TRAITS(Account_CSROrigin, true, ({2, 2}), {0, "ANONYMOUS"}, {1, "AUTHACCOUNT"});
VESK_API_ENUM_TRAITS(Actor_Kind, true, ({3, 0}), {0, "CONSUMER"}, {1, "EMITTER"}, {2, "WORKER"});
VESK_API_ENUM_TRAITS(Actor_Status, true, ({3, 1}), {0, "PENDING"}, {1, "ENABLED"}, {2, "DISABLED"},
                     {3, "REJECTED"});
VESK_API_ENUM_TRAITS(EnvelopeEvent_Status, false, ({5, 0}), {0, "UNKNOWN"}, {1, "RECEIVING"},
                     {3, "COMPLETE"}, {4, "ERROR"}, {5, "STALLED"});
VESK_API_ENUM_TRAITS(EnvelopeAck_ReceptionStatus, false, ({14, 0}), {0, "NOSTATUS"},
                     {1, "RECEIVING"}, {2, "ACCEPTED"}, {3, "ERROR"});
VESK_API_ENUM_TRAITS(PipelineInfo_Status, true, ({17, 0}), {0, "DRAFT"}, {1, "ACTIVE"},
                     {2, "INACTIVE"});
VESK_API_ENUM_TRAITS(PMProcess_Status, true, ({19, 0}), {0, "DEFAULT"}, {1, "NEW"}, {2, "OPENED"},
                     {3, "CLOSED"});
VESK_API_ENUM_TRAITS(Process_Status, true, ({20, 0}), {0, "NOSTATUS"}, {1, "INITIAL"},
                     {2, "RUNNING"}, {3, "PAUSED"}, {4, "DONE"}, {5, "ERROR"});
VESK_API_ENUM_TRAITS(Registration_Status, false, ({22, 0}), {0, "PENDING"}, {1, "ACCEPTED"},
                     {2, "REJECTED"});
VESK_API_ENUM_TRAITS(ActorProcessingState_Status, true, ({26, 0}), {0, "PENDING"}, {1, "RUNNING"},
                     {2, "SUCCESS"}, {3, "ERROR"});

#undef VESK_API_ENUM_TRAITS

namespace detail {
// Upper-cases UTF-8 text as a Unicode simple mapping does for the runes that can turn into
// ASCII letters (a-z, U+0131 and U+017F); other runes are kept as they are and so never match
// a name.
std::string UpperForLookup(std::string_view text);
}  // namespace detail

// The name of `v`, or nothing for a number without a name.
template <SchemaEnum E>
constexpr std::optional<std::string_view> EnumName(E v) {
  for (const auto& vn : EnumTraits<E>::kValues) {
    if (vn.value == static_cast<int32_t>(v)) return vn.name;
  }
  return std::nullopt;
}

// The value named `name` (exact match), or nothing.
template <SchemaEnum E>
constexpr std::optional<E> EnumFromName(std::string_view name) {
  for (const auto& vn : EnumTraits<E>::kValues) {
    if (vn.name == name) return static_cast<E>(vn.value);
  }
  return std::nullopt;
}

// The name, or the decimal number for a value without a name.
template <SchemaEnum E>
std::string String(E v) {
  if (auto name = EnumName(v)) return std::string(*name);
  return std::to_string(static_cast<int32_t>(v));
}

// The compressed schema descriptor and the enumeration's index path in it (the value is not
// looked at). An enumeration of another schema file names its descriptor in its traits
// (`static constexpr auto kDescriptor = &FileDescriptorOther;`).
template <SchemaEnum E>
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(E = E{}) {
  std::span<const uint8_t> bytes;
  if constexpr (requires { EnumTraits<E>::kDescriptor; }) {
    bytes = EnumTraits<E>::kDescriptor();
  } else {
    bytes = FileDescriptorVesk();
  }
  return {bytes, std::vector<int>(EnumTraits<E>::kPath.begin(), EnumTraits<E>::kPath.end())};
}

// The text form: the name, or "Invalid <Enum> value: N".
template <TextEnum E>
base::Result<std::string> MarshalText(E v) {
  if (auto name = EnumName(v)) return std::string(*name);
  return base::Error::New(
      base::Format("Invalid %s value: %d", EnumTraits<E>::kName, static_cast<int32_t>(v)));
}

// Reads the text form: upper-cased, then looked up; "Invalid <Enum>: <text>" on failure with
// `v` unchanged. No trimming, and numbers are not names.
template <TextEnum E>
base::Error UnmarshalText(E& v, std::string_view text) {
  if (auto found = EnumFromName<E>(detail::UpperForLookup(text))) {
    v = *found;
    return {};
  }
  std::string msg = "Invalid ";
  msg += EnumTraits<E>::kName;
  msg += ": ";
  msg += text;
  return base::Error::New(std::move(msg));
}

// Formatting: %v and %s the name, %d and %#v the number.
template <SchemaEnum E>
struct EnumFormatter {
  static constexpr std::string_view kTypeName = EnumTraits<E>::kName;
  static void Format(base::FormatState& st, const E& v) {
    const char verb = st.verb();
    if ((verb == 'v' && !st.spec().sharp) || verb == 's' || verb == 'q') {
      st.WriteString(String(v));
    } else {
      st.WriteInt(static_cast<int32_t>(v));
    }
  }
};

}  // namespace vesk::api

#define VESK_API_ENUM_FORMATTER(E) \
  template <>                      \
  struct base::Formatter<vesk::api::E> : vesk::api::EnumFormatter<vesk::api::E> {}

VESK_API_ENUM_FORMATTER(LogLevel);
VESK_API_ENUM_FORMATTER(Account_Status);
VESK_API_ENUM_FORMATTER(Account_Type);
VESK_API_ENUM_FORMATTER(Account_CSROrigin);
VESK_API_ENUM_FORMATTER(Actor_Kind);
VESK_API_ENUM_FORMATTER(Actor_Status);
VESK_API_ENUM_FORMATTER(EnvelopeEvent_Status);
VESK_API_ENUM_FORMATTER(EnvelopeAck_ReceptionStatus);
VESK_API_ENUM_FORMATTER(PipelineInfo_Status);
VESK_API_ENUM_FORMATTER(PMProcess_Status);
VESK_API_ENUM_FORMATTER(Process_Status);
VESK_API_ENUM_FORMATTER(Registration_Status);
VESK_API_ENUM_FORMATTER(ActorProcessingState_Status);

#undef VESK_API_ENUM_FORMATTER

#endif  // VESK_API_ENUMS_H_
