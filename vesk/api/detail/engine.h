// The whole message engine for the .cpp files that instantiate records: the binary codec
// (codec.h), the text forms and verbose equality (forms.h) and the JSON forms (json_codec.h).
// VESK_API_DEFINE_MESSAGE(T) defines every operation that VESK_API_MESSAGE(T) declares.

#ifndef VESK_API_DETAIL_ENGINE_H_
#define VESK_API_DETAIL_ENGINE_H_

#include "vesk/api/detail/codec.h"
#include "vesk/api/detail/forms.h"
#include "vesk/api/detail/json_codec.h"

#define VESK_API_DEFINE_MESSAGE(T)                                                         \
  VESK_API_DEFINE_BINARY(T)                                                                \
  std::string T::String() const { return ::vesk::api::detail::ShortForm(*this); }          \
  std::string T::LiteralString() const { return ::vesk::api::detail::LiteralForm(*this); } \
  base::Error T::VerboseEqualFields(const T& a, const T& b) {                              \
    return ::vesk::api::detail::VerboseEqualFields(a, b);                                  \
  }                                                                                        \
  base::Result<std::string> T::MarshalJSON() const {                                       \
    return ::vesk::api::detail::MarshalJson(*this);                                        \
  }                                                                                        \
  base::Error T::AppendJSON(std::string& out) const {                                      \
    return ::vesk::api::detail::AppendJson(out, *this);                                    \
  }                                                                                        \
  base::Error T::UnmarshalJSON(std::string_view json) {                                    \
    return ::vesk::api::detail::UnmarshalJson(*this, json);                                \
  }

#endif  // VESK_API_DETAIL_ENGINE_H_
