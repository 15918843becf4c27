// The binary decoders of every record and control message. The first input byte picks the
// record type; the rest is decoded. Properties: no crash, no hang; an accepted input re-encodes to
// exactly Size() bytes, and decoding that encoding gives back an equal record. Decoding into a
// record that was Reset after holding an earlier input, and decoding with items referring to the
// input, give what decoding into a fresh record gives, failures included.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>

#include "vesk/api/control/messages.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace {

using vesk::api::DataRecords;
using vesk::api::RpcRecords;
using vesk::api::control::ControlMessages;
using AllRecords = decltype(std::tuple_cat(DataRecords{}, RpcRecords{}, ControlMessages{}));

template <class T>
void Check(std::span<const uint8_t> input) {
  T m;
  const base::Error err = m.Unmarshal(input);

  static T reused;  // holds the decoding of an earlier input of this type
  reused.Reset();
  if (!(reused == T{}) || reused.Unmarshal(input).Text() != err.Text() || !(reused == m)) {
    std::abort();
  }
  T shared;
  if (shared.UnmarshalShared(input).Text() != err.Text() || !(shared == m)) std::abort();

  if (!err.ok()) return;
  auto bytes = m.Marshal();
  if (!bytes.ok()) std::abort();  // decoded times are always in range
  if (bytes->size() != m.Size()) std::abort();
  T back;
  if (!back.Unmarshal(*bytes).ok() || !(back == m)) std::abort();
  // All-or-nothing decoding agrees with the merging decoder on a fresh record.
  if (!vesk::api::Parse<T>(input).ok()) std::abort();
}

template <size_t... I>
void Dispatch(size_t pick, std::span<const uint8_t> input, std::index_sequence<I...>) {
  ((pick == I ? Check<std::tuple_element_t<I, AllRecords>>(input) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t n = std::tuple_size_v<AllRecords>;
  Dispatch(data[0] % n, std::span<const uint8_t>(data + 1, size - 1),
           std::make_index_sequence<n>{});
  return 0;
}
