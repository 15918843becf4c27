// The JSON decoders of every record and control message. The first input byte picks the record
// type; the rest is the document. Properties: no crash, no hang; a failed decode leaves the record
// as it was; an accepted document re-encodes without error into valid JSON that decodes to an equal
// record and encodes to the same text again.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "vesk/api/control/messages.h"
#include "vesk/api/detail/json.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace {

using vesk::api::DataRecords;
using vesk::api::RpcRecords;
using vesk::api::control::ControlMessages;
using AllRecords = decltype(std::tuple_cat(DataRecords{}, RpcRecords{}, ControlMessages{}));

template <class T>
void Check(std::string_view doc) {
  T m;
  if (m.UnmarshalJSON(doc)) {
    if (!(m == T{})) std::abort();  // untouched
    return;
  }
  auto text = m.MarshalJSON();
  if (!text.ok()) std::abort();  // what was read can be written
  if (!vesk::api::detail::json::Valid(*text)) std::abort();
  T back;
  if (back.UnmarshalJSON(*text) || !back.Equal(m)) std::abort();
  auto again = back.MarshalJSON();
  if (!again.ok() || *again != *text) std::abort();
}

template <size_t... I>
void Dispatch(size_t pick, std::string_view doc, std::index_sequence<I...>) {
  ((pick == I ? Check<std::tuple_element_t<I, AllRecords>>(doc) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t n = std::tuple_size_v<AllRecords>;
  Dispatch(data[0] % n, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
           std::make_index_sequence<n>{});
  return 0;
}
