// The JSON form of the message engine (the "json" encoding of the bus RPCs), expanded per
// record from its field table (vesk/api/message.h).
//
// Writing: one compact object per record, keys in declaration order under each field's JSON
// key. A field flagged kOmitEmpty is left out when empty (empty text, item or list, 0, false, an
// enumeration at 0, an absent optional value); every other key is written, an absent list (an
// empty std::vector, a List never set) and an absent optional value as null, a present empty
// List as []. Identifiers are their text form, time points RFC 3339 text
// in their own zone, items Base64, the ten enumerations with a text form their names (a value
// without a name fails the write) and the others numbers.
//
// Reading: keys match exactly, else without regard to ASCII case; unknown keys are skipped; a
// later duplicate wins. null leaves texts, numbers, flags, enumerations, time points and
// always-present sub-records as they are, makes lists absent and drops optional values; an
// identifier held by value reads null as text and fails. Arrays replace a list's elements; an
// object is merged into its sub-record. A record with a JsonReadHook (Event) reads itself.
//
// Include it only where records are instantiated (vesk/api/detail/engine.h).

#ifndef VESK_API_DETAIL_JSON_CODEC_H_
#define VESK_API_DETAIL_JSON_CODEC_H_

#include <charconv>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "vesk/api/detail/forms.h"
#include "vesk/api/detail/json.h"

namespace vesk::api::detail {

template <class T>
concept HasJsonReadHook = requires(JsonDecoder& d, T& m) {
  { JsonReadHook<T>::Read(d, m) } -> std::same_as<bool>;
};

template <class V>
std::string JsonTypeName() {
  if constexpr (IsVector<V>::value) {
    return "[]" + LiteralTypeName<typename V::value_type>();
  } else if constexpr (std::is_same_v<V, Checksum>) {
    return "api.Checksum";
  } else {
    return LiteralTypeName<V>();
  }
}

// ---- writing ----

template <class V>
bool JsonIsEmpty(const V& v) {
  if constexpr (IsVector<V>::value || std::is_same_v<V, std::string> || std::is_same_v<V, Item>) {
    return v.empty();
  } else if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<V, Checksum>) {
    return v.value == 0;
  } else if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (std::is_enum_v<V> || std::is_integral_v<V>) {
    return v == V{};
  } else {
    return false;  // identifiers, time points and records are never empty
  }
}

// The length of the JSON form of `v`, to size the output before writing it (so that a large
// document is not built by repeated regrowth): exact but for texts that need escapes, numbers
// and enumeration names (counted at 20) and time points (counted at their longest).
template <class V>
size_t JsonSizeHint(const V& v) {
  if constexpr (Message<V>) {
    size_t n = 2;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((n += std::get<I>(V::kFields).Has(kOmitEmpty) && JsonIsEmpty(v.*(FieldAt<V, I>::kMember))
                 ? 0
                 : std::get<I>(V::kFields).JsonKey().size() + 4 +
                       JsonSizeHint(v.*(FieldAt<V, I>::kMember))),
       ...);
    }
    (std::make_index_sequence<FieldCount<V>()>{});
    return n;
  } else if constexpr (IsOptional<V>::value) {
    return v.has_value() ? JsonSizeHint(*v) : 4;
  } else if constexpr (IsVector<V>::value) {
    if (v.empty()) return 4;
    size_t n = 1 + v.size();
    for (const auto& e : v) n += JsonSizeHint(e);
    return n;
  } else if constexpr (std::is_same_v<V, UUID>) {
    return 38;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return v.size() + 2;
  } else if constexpr (std::is_same_v<V, Item>) {
    return (v.size() + 2) / 3 * 4 + 2;
  } else if constexpr (std::is_same_v<V, base::TimePoint>) {
    return 37;
  } else {
    return 20;
  }
}

template <Message T>
bool WriteJsonRecord(std::string& out, const T& m, base::Error& err);

base::Error JsonWriteError(const base::Error& cause, const JsonField& where);

template <class V>
bool WriteJsonValue(std::string& out, const V& v, const JsonField& where, base::Error& err) {
  if constexpr (Message<V>) {
    return WriteJsonRecord(out, v, err);
  } else if constexpr (IsOptional<V>::value) {
    if (!v.has_value()) {
      out += "null";
      return true;
    }
    return WriteJsonValue(out, *v, where, err);
  } else if constexpr (IsVector<V>::value) {
    if (IsAbsentList(v)) {
      out += "null";
      return true;
    }
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ',';
      if (!WriteJsonValue(out, v[i], where, err)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (std::is_same_v<V, UUID>) {
    json::AppendUUID(out, v);
    return true;
  } else if constexpr (std::is_same_v<V, std::string>) {
    json::AppendString(out, v);
    return true;
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
    return true;
  } else if constexpr (std::is_enum_v<V>) {
    if constexpr (TextEnum<V>) {
      auto name = EnumName(v);
      if (!name) {
        err = JsonWriteError(MarshalText(v).error(), where);
        return false;
      }
      out += '"';
      out += *name;
      out += '"';
    } else {
      AppendSigned(out, static_cast<int32_t>(v));
    }
    return true;
  } else if constexpr (std::is_same_v<V, Checksum>) {
    AppendDecimal(out, v.value);
    return true;
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    AppendSigned(out, static_cast<int64_t>(v));
    return true;
  } else if constexpr (std::is_integral_v<V>) {
    AppendDecimal(out, static_cast<uint64_t>(v));
    return true;
  } else if constexpr (std::is_same_v<V, Item>) {
    json::AppendBase64String(out, v.view());
    return true;
  } else if constexpr (std::is_same_v<V, base::TimePoint>) {
    if (base::Error e = json::AppendTime(out, v)) {
      err = JsonWriteError(e, where);
      return false;
    }
    return true;
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this field type");
  }
}

template <Message T, size_t I>
bool WriteJsonField(std::string& out, const T& m, bool& first, base::Error& err) {
  constexpr auto& field = std::get<I>(T::kFields);
  const auto& v = m.*(FieldAt<T, I>::kMember);
  if (field.Has(kOmitEmpty) && JsonIsEmpty(v)) return true;
  if (!first) out += ',';
  first = false;
  out += '"';
  out += field.JsonKey();
  out += "\":";
  return WriteJsonValue(out, v, JsonField{T::kInfo.name, field.JsonKey()}, err);
}

template <Message T>
bool WriteJsonRecord(std::string& out, const T& m, base::Error& err) {
  out += '{';
  bool first = true;
  const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    return (WriteJsonField<T, I>(out, m, first, err) && ...);
  }
  (std::make_index_sequence<FieldCount<T>()>{});
  out += '}';
  return ok;
}

template <Message T>
base::Error AppendJson(std::string& out, const T& m) {
  const size_t mark = out.size();
  base::Error err;
  if (!WriteJsonRecord(out, m, err)) {
    out.resize(mark);
    return err;
  }
  return {};
}

template <Message T>
base::Result<std::string> MarshalJson(const T& m) {
  std::string out;
  out.reserve(JsonSizeHint(m));
  if (base::Error err = AppendJson(out, m)) return err;
  return out;
}

// ---- reading ----

// Parses an integer literal of JSON into V's range; false for a fraction, an exponent, a
// sign on an unsigned type or a value out of range.
template <class V>
bool ParseJsonInteger(std::string_view literal, V& v) {
  using Wide = std::conditional_t<std::is_signed_v<V>, int64_t, uint64_t>;
  Wide wide = 0;
  const char* end = literal.data() + literal.size();
  auto res = std::from_chars(literal.data(), end, wide);
  if (res.ec != std::errc() || res.ptr != end) return false;
  if (wide < static_cast<Wide>(std::numeric_limits<V>::min()) ||
      wide > static_cast<Wide>(std::numeric_limits<V>::max())) {
    return false;
  }
  v = static_cast<V>(wide);
  return true;
}

template <Message T>
bool ReadJsonRecord(JsonDecoder& d, T& m);

template <class V>
bool ReadJsonValue(JsonDecoder& d, V& v, const JsonField& where) {
  json::Reader& r = d.reader();
  const json::Kind kind = r.Peek();
  if (kind == json::Kind::kInvalid) return false;
  if constexpr (Message<V>) {
    if constexpr (HasJsonReadHook<V>) {
      return JsonReadHook<V>::Read(d, v);
    } else {
      if (kind == json::Kind::kNull) return r.ReadNull();
      if (kind != json::Kind::kObject) return d.Mismatch(kind, JsonTypeName<V>(), where);
      return ReadJsonRecord(d, v);
    }
  } else if constexpr (std::is_same_v<V, UUID>) {
    // The raw value without its first and last byte, whatever its kind.
    std::string_view raw;
    if (!r.SkipValue(&raw)) return false;
    if (base::Error err = v.UnmarshalJSON(raw)) return d.Fail(err, where);
    return true;
  } else if constexpr (IsOptional<V>::value) {
    if (kind == json::Kind::kNull) {
      v.reset();
      return r.ReadNull();
    }
    if (!v.has_value()) v.emplace();
    return ReadJsonValue(d, *v, where);
  } else if constexpr (IsVector<V>::value) {
    if (kind == json::Kind::kNull) {
      MakeAbsent(v);
      return r.ReadNull();
    }
    if (kind != json::Kind::kArray) return d.Mismatch(kind, JsonTypeName<V>(), where);
    v.clear();
    if constexpr (IsList<V>::value) v.MarkPresent();
    if (!r.BeginArray()) return false;
    bool first = true;
    while (r.NextElement(first)) {
      v.emplace_back();
      if (!ReadJsonValue(d, v.back(), where)) return false;
    }
    return !r.failed();
  } else {
    if (kind == json::Kind::kNull) {
      if constexpr (std::is_same_v<V, Item>) v.Clear();
      return r.ReadNull();
    }
    if constexpr (std::is_same_v<V, std::string>) {
      if (kind != json::Kind::kString) return d.Mismatch(kind, "string", where);
      return r.ReadString(v);
    } else if constexpr (std::is_same_v<V, bool>) {
      if (kind != json::Kind::kBool) return d.Mismatch(kind, "bool", where);
      return r.ReadBool(v);
    } else if constexpr (TextEnum<V>) {
      if (kind != json::Kind::kString) return d.Mismatch(kind, JsonTypeName<V>(), where);
      std::string text;
      if (!r.ReadString(text)) return false;
      if (base::Error err = UnmarshalText(v, text)) return d.Fail(err, where);
      return true;
    } else if constexpr (std::is_enum_v<V> || std::is_integral_v<V> ||
                         std::is_same_v<V, Checksum>) {
      if (kind != json::Kind::kNumber) return d.Mismatch(kind, JsonTypeName<V>(), where);
      std::string_view literal;
      if (!r.ReadNumber(literal)) return false;
      bool ok = false;
      if constexpr (std::is_enum_v<V>) {
        int32_t n = 0;
        ok = ParseJsonInteger(literal, n);
        if (ok) v = static_cast<V>(n);
      } else if constexpr (std::is_same_v<V, Checksum>) {
        ok = ParseJsonInteger(literal, v.value);
      } else {
        ok = ParseJsonInteger(literal, v);
      }
      if (!ok) d.NumberMismatch(literal, JsonTypeName<V>(), where);
      return true;
    } else if constexpr (std::is_same_v<V, base::TimePoint>) {
      if (kind != json::Kind::kString) {
        std::string_view raw;
        if (!r.SkipValue(&raw)) return false;
        return d.Fail(base::Error::New("a time must be a JSON string"), where);
      }
      std::string text;
      if (!r.ReadString(text)) return false;
      auto t = base::TimePoint::ParseRfc3339(text);
      if (!t.ok()) return d.Fail(t.error(), where);
      v = *t;
      return true;
    } else if constexpr (std::is_same_v<V, Item>) {
      if (kind != json::Kind::kString) return d.Mismatch(kind, "api.Item", where);
      std::string text;
      if (!r.ReadString(text)) return false;
      if (base::Error err = json::Base64Decode(text, v.Buffer())) return d.Fail(err, where);
      return true;
    } else {
      static_assert(sizeof(V) == 0, "no JSON form for this field type");
    }
  }
}

// The declaration index of the field whose JSON key is `key` (exactly, else ignoring ASCII
// case), or -1.
template <Message T>
int FindJsonField(std::string_view key) {
  static constexpr auto kKeys = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(T::kFields).JsonKey()...};
  }
  (std::make_index_sequence<FieldCount<T>()>{});
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (json::EqualFold(kKeys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

template <Message T>
bool ReadJsonRecord(JsonDecoder& d, T& m) {
  json::Reader& r = d.reader();
  if (!r.BeginObject()) return false;
  bool first = true;
  std::string_view key;
  while (r.NextMember(key, first)) {
    const int index = FindJsonField<T>(key);
    bool ok = true;
    const bool known = [&]<size_t... I>(std::index_sequence<I...>) {
      return (
          (index == static_cast<int>(I)
               ? (ok = ReadJsonValue(d, m.*(FieldAt<T, I>::kMember),
                                     JsonField{T::kInfo.name, std::get<I>(T::kFields).JsonKey()}),
                  true)
               : false) ||
          ...);
    }
    (std::make_index_sequence<FieldCount<T>()>{});
    if (!known) ok = r.SkipValue();
    if (!ok) return false;
  }
  return !r.failed();
}

// Reads a whole document into a fresh record; `m` is replaced only on success.
template <Message T>
base::Error UnmarshalJson(T& m, std::string_view doc) {
  T fresh;
  JsonDecoder d(doc);
  const bool ok = ReadJsonValue(d, fresh, JsonField{}) && d.reader().Finish();
  if (base::Error err = d.Outcome(ok)) return err;
  m = std::move(fresh);
  return {};
}

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_JSON_CODEC_H_
