// The "protobuf" payload encoder: a record to its binary form and back, for code that hands
// NATS payloads around without knowing their record types.
//
// Encode takes a pointer to a value: a record (vesk/api/message.h) gives its binary form, a null
// pointer empty bytes, any other type ErrInvalidProtoMsgEncode(). Decode fills a record from the
// binary form (merging, as Unmarshal does), leaves a std::any untouched without error (a holder
// that takes any value takes nothing here) and refuses any other type with
// ErrInvalidProtoMsgDecode(). The subject is not used. Nothing in the program depends on the
// encoder: there is no registry of encoders by name.
//
// Stateless; thread-safe.

#ifndef VESK_TOOLS_PAYLOAD_ENCODER_H_
#define VESK_TOOLS_PAYLOAD_ENCODER_H_

#include <any>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "vesk/api/message.h"

namespace vesk::tools {

// "nats: Invalid protobuf api.Message object passed to encode".
const base::Error& ErrInvalidProtoMsgEncode();
// "nats: Invalid protobuf api.Message object passed to decode".
const base::Error& ErrInvalidProtoMsgDecode();

class ProtobufEncoder {
 public:
  static constexpr std::string_view kName = "protobuf";

  template <class T>
  base::Result<std::vector<uint8_t>> Encode(std::string_view /*subject*/, const T* value) const {
    if (value == nullptr) return std::vector<uint8_t>{};
    if constexpr (api::Message<T>) {
      return value->Marshal();
    } else {
      return ErrInvalidProtoMsgEncode();
    }
  }

  template <class T>
  base::Error Decode(std::string_view /*subject*/, std::span<const uint8_t> data, T* target) const {
    if constexpr (std::is_same_v<T, std::any>) {
      return {};
    } else if constexpr (api::Message<T>) {
      if (target == nullptr) return ErrInvalidProtoMsgDecode();
      return target->Unmarshal(data);
    } else {
      return ErrInvalidProtoMsgDecode();
    }
  }
};

}  // namespace vesk::tools

#endif  // VESK_TOOLS_PAYLOAD_ENCODER_H_
