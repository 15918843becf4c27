// The text forms and the verbose equality of the message engine, expanded per record from its
// field table (vesk/api/message.h). Include it only where records are instantiated
// (vesk/api/detail/engine.h).
//
// Three renderings of a value are built here:
//  - the plain rendering, the "%v" of the equality messages: texts as they are, enumerations by
//    name, numbers in decimal, time points as the time text, a record held by value in braces
//    without field names ("{a 1}"), a record held by reference in its short form or "nil", an
//    absent optional scalar as "<nil>", lists in square brackets separated by blanks;
//  - the short form "&Name{Field:value,...}": fields in number order, each rendered plainly,
//    except that an always-present sub-record shows its own short form without the "&"; with
//    kQualified, a sub-record and each record of a list show their short form under the
//    registered name ("vesk.Account{...}");
//  - the literal form "&api.Name{Field: value,\n...}": fields in declaration order, texts quoted,
//    unsigned numbers in hexadecimal, enumerations as numbers, typed list literals; optional
//    sub-records and lists of records are left out when absent (an empty std::vector counts as
//    absent, a List only when never set); an absent list of values is "[]T(nil)", a present
//    empty one "[]T{}".
// A field flagged kSecret shows kSecretMask in every rendering unless it is empty.

#ifndef VESK_API_DETAIL_FORMS_H_
#define VESK_API_DETAIL_FORMS_H_

#include <string>
#include <type_traits>
#include <utility>

#include "vesk/api/detail/codec.h"
#include "vesk/api/detail/text.h"

namespace vesk::api::detail {

template <Message T>
void AppendShortRecord(std::string& out, const T& m, bool amp, bool qualified = false);
template <Message T>
void AppendBrace(std::string& out, const T& m);
template <Message T>
void AppendLiteralRecord(std::string& out, const T& m, bool amp);

template <Message T>
constexpr size_t FieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>;
}

// ---- scalars ----

template <class V>
void AppendScalar(std::string& out, const V& v, unsigned flags) {
  if constexpr (std::is_same_v<V, UUID>) {
    out += v.String();
  } else if constexpr (std::is_same_v<V, std::string>) {
    out +=
        (flags & kSecret) != 0 && !v.empty() ? std::string_view(kSecretMask) : std::string_view(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<V>) {
    if (auto name = EnumName(v)) {
      out += *name;
    } else {
      AppendSigned(out, static_cast<int32_t>(v));
    }
  } else if constexpr (std::is_same_v<V, Checksum>) {
    AppendDecimal(out, v.value);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    AppendSigned(out, static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<V>) {
    AppendDecimal(out, static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<V, Item>) {
    AppendItemShort(out, v);
  } else if constexpr (std::is_same_v<V, base::TimePoint>) {
    AppendTimeText(out, v);
  } else {
    static_assert(sizeof(V) == 0, "no text rendering for this field type");
  }
}

template <class V>
void AppendLiteralScalar(std::string& out, const V& v, unsigned flags) {
  if constexpr (std::is_same_v<V, UUID>) {
    out += v.LiteralString();
  } else if constexpr (std::is_same_v<V, std::string>) {
    AppendQuoted(out, (flags & kSecret) != 0 && !v.empty() ? std::string_view(kSecretMask)
                                                           : std::string_view(v));
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<V>) {
    AppendSigned(out, static_cast<int32_t>(v));
  } else if constexpr (std::is_same_v<V, Checksum>) {
    AppendHex(out, v.value);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    AppendSigned(out, static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<V>) {
    AppendHex(out, static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<V, Item>) {
    AppendItemLiteral(out, v);
  } else if constexpr (std::is_same_v<V, base::TimePoint>) {
    AppendTimeLiteral(out, v);
  } else {
    static_assert(sizeof(V) == 0, "no literal rendering for this field type");
  }
}

// The type name the literal form gives a list's elements or an absent optional value.
template <class E>
std::string LiteralTypeName() {
  if constexpr (Message<E>) {
    return std::string(E::kInfo.package) + "." + std::string(E::kInfo.name);
  } else if constexpr (std::is_same_v<E, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<E, UUID>) {
    return "api.UUID";
  } else if constexpr (std::is_same_v<E, Item>) {
    return "api.Item";
  } else if constexpr (std::is_same_v<E, base::TimePoint>) {
    return "base.TimePoint";
  } else if constexpr (std::is_enum_v<E>) {
    return "api." + std::string(EnumTraits<E>::kName);
  } else if constexpr (std::is_same_v<E, bool>) {
    return "bool";
  } else {
    static_assert(std::is_integral_v<E>, "no literal type name for this element type");
    return (std::is_signed_v<E> ? "int" : "uint") + std::to_string(sizeof(E) * 8);
  }
}

// ---- the plain rendering ----

template <class E>
void AppendElemPlain(std::string& out, const E& e, unsigned flags) {
  if constexpr (Message<E>) {
    if ((flags & kSeparate) != 0) {
      AppendShortRecord(out, e, true);
    } else {
      AppendBrace(out, e);
    }
  } else {
    AppendScalar(out, e, flags);
  }
}

template <class V>
void AppendPlain(std::string& out, const V& v, unsigned flags) {
  if constexpr (Message<V>) {
    AppendBrace(out, v);
  } else if constexpr (IsOptional<V>::value) {
    if constexpr (Message<typename V::value_type>) {
      if (v.has_value()) {
        AppendShortRecord(out, *v, true);
      } else {
        out += "nil";
      }
    } else {
      if (v.has_value()) {
        AppendScalar(out, *v, flags);
      } else {
        out += "<nil>";
      }
    }
  } else if constexpr (IsVector<V>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ' ';
      AppendElemPlain(out, v[i], flags);
    }
    out += ']';
  } else {
    AppendScalar(out, v, flags);
  }
}

template <Message T>
void AppendBrace(std::string& out, const T& m) {
  out += '{';
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I != 0 ? void(out += ' ') : void(),
      AppendPlain(out, m.*(FieldAt<T, I>::kMember), std::get<I>(T::kFields).flags)),
     ...);
  }
  (std::make_index_sequence<FieldCount<T>()>{});
  out += '}';
}

// ---- the short form ----

template <class V>
void AppendShortField(std::string& out, const V& v, unsigned flags) {
  const bool qualified = (flags & kQualified) != 0;
  if constexpr (Message<V>) {
    AppendShortRecord(out, v, false, qualified);
  } else {
    if constexpr (IsVector<V>::value && Message<typename ElemType<V>::type>) {
      if (qualified) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
          if (i != 0) out += ' ';
          AppendShortRecord(out, v[i], false, true);
        }
        out += ']';
        return;
      }
    }
    const size_t start = out.size();
    AppendPlain(out, v, flags);
    if ((flags & kDropFirstAmp) != 0) {
      if (size_t amp = out.find('&', start); amp != std::string::npos) out.erase(amp, 1);
    }
  }
}

template <Message T>
void AppendShortRecord(std::string& out, const T& m, bool amp, bool qualified) {
  if (amp) out += '&';
  out += qualified ? T::kInfo.full_name : T::kInfo.name;
  out += '{';
  constexpr auto& order = kNumberOrder<T>;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((out += std::get<order[I]>(T::kFields).code_name, out += ':',
      AppendShortField(out, m.*(FieldAt<T, order[I]>::kMember),
                       std::get<order[I]>(T::kFields).flags),
      out += ','),
     ...);
  }
  (std::make_index_sequence<order.size()>{});
  out += '}';
}

// ---- the literal form ----

template <class V>
void AppendLiteral(std::string& out, const V& v, unsigned flags) {
  if constexpr (Message<V>) {
    AppendLiteralRecord(out, v, false);
  } else if constexpr (IsOptional<V>::value) {
    using E = typename V::value_type;
    if constexpr (Message<E>) {
      AppendLiteralRecord(out, *v, true);  // the field's line is left out when absent
    } else if (v.has_value()) {
      out += '&';
      AppendLiteralScalar(out, *v, flags);
    } else {
      out += "(*";
      out += LiteralTypeName<E>();
      out += ")(nil)";
    }
  } else if constexpr (IsVector<V>::value) {
    using E = typename V::value_type;
    out += "[]";
    if constexpr (Message<E>) out += '*';
    out += LiteralTypeName<E>();
    if (IsAbsentList(v)) {
      out += "(nil)";  // lists of records are left out when absent
      return;
    }
    out += '{';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ", ";
      if constexpr (Message<E>) {
        AppendLiteralRecord(out, v[i], true);
      } else {
        AppendLiteralScalar(out, v[i], flags);
      }
    }
    out += '}';
  } else {
    AppendLiteralScalar(out, v, flags);
  }
}

template <class V>
void AppendLiteralField(std::string& out, std::string_view name, const V& v, unsigned flags) {
  if constexpr (IsOptional<V>::value) {
    if constexpr (Message<typename V::value_type>) {
      if (!v.has_value()) return;
    }
  } else if constexpr (IsVector<V>::value) {
    if constexpr (Message<typename V::value_type>) {
      if (IsAbsentList(v)) return;
    }
  }
  out += name;
  out += ": ";
  AppendLiteral(out, v, flags);
  out += ",\n";
}

template <Message T>
void AppendLiteralRecord(std::string& out, const T& m, bool amp) {
  if (amp) out += '&';
  out += T::kInfo.package;
  out += '.';
  out += T::kInfo.name;
  out += '{';
  [&]<size_t... I>(std::index_sequence<I...>) {
    (AppendLiteralField(out, std::get<I>(T::kFields).code_name, m.*(FieldAt<T, I>::kMember),
                        std::get<I>(T::kFields).flags),
     ...);
  }
  (std::make_index_sequence<FieldCount<T>()>{});
  out += '}';
}

template <Message T>
std::string ShortForm(const T& m) {
  std::string out;
  AppendShortRecord(out, m, true);
  return out;
}

template <Message T>
std::string LiteralForm(const T& m) {
  std::string out;
  AppendLiteralRecord(out, m, true);
  return out;
}

// ---- verbose equality ----

// "<Field> this(<a>) Not Equal that(<b>)".
base::Error DifferenceError(std::string_view field, std::string_view a, std::string_view b);
// "<Field> this[<i>](<a>) Not Equal that[<i>](<b>)".
base::Error ElementError(std::string_view field, size_t index, std::string_view a,
                         std::string_view b);
// "this.<Field> != nil && that1.<Field> == nil".
base::Error MissingOperandFieldError(std::string_view field);

template <class V>
std::string Plain(const V& v, unsigned flags) {
  std::string out;
  AppendPlain(out, v, flags);
  return out;
}

// Compares one field; false (with `err` set) at a difference.
template <class F, class V>
bool CompareField(const F& field, const V& a, const V& b, base::Error& err) {
  if constexpr (IsVector<V>::value) {
    if (a.size() != b.size()) {
      err = DifferenceError(field.code_name, std::to_string(a.size()), std::to_string(b.size()));
      return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) {
        std::string x;
        std::string y;
        AppendElemPlain(x, a[i], field.flags);
        AppendElemPlain(y, b[i], field.flags);
        err = ElementError(field.code_name, i, x, y);
        return false;
      }
    }
    return true;
  } else {
    if (a == b) return true;
    if constexpr (IsOptional<V>::value && !Message<typename ElemType<V>::type>) {
      // An optional scalar (a time point, an identifier) present here and absent there.
      if (a.has_value() && !b.has_value()) {
        err = MissingOperandFieldError(field.code_name);
        return false;
      }
    }
    err = DifferenceError(field.code_name, Plain(a, field.flags), Plain(b, field.flags));
    return false;
  }
}

template <Message T>
base::Error VerboseEqualFields(const T& a, const T& b) {
  base::Error err;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(CompareField(std::get<I>(T::kFields), a.*(FieldAt<T, I>::kMember),
                        b.*(FieldAt<T, I>::kMember), err) &&
           ...);
  }
  (std::make_index_sequence<FieldCount<T>()>{});
  return err;
}

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_FORMS_H_
