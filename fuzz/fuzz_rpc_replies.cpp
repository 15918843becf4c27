// What the calling and serving sides of the RPCs read from the bus: replies (error replies
// recognised first), heartbeats and the records of the RPC layer, in both encodings. The first
// input byte picks the encoding and the reader; the rest is the payload. Properties: no crash,
// no hang; an error reply yields an error, with its record when the record decodes; an
// accepted error record re-encodes as an error reply that reads back to the same record.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_schema.h"

namespace {

using namespace vesk::api;

void CheckReply(std::string_view enc, std::span<const uint8_t> data) {
  ClientGetActorsReply reply;
  base::Error err = DecodeReply(enc, data, reply);
  if (IsErrorReply(enc, data) && !err) std::abort();  // an error reply is never a reply
  const nrpc::Error* record = AsRpcError(err);
  if (record == nullptr) return;
  auto again = EncodeErrorReply(enc, *record);
  if (!again.ok()) std::abort();
  ClientGetActorsReply unused;
  const base::Error back_err = DecodeReply(enc, *again, unused);
  const nrpc::Error* back = AsRpcError(back_err);
  if (back == nullptr || !(*back == *record)) std::abort();
}

template <class T>
void CheckRecord(std::string_view enc, std::span<const uint8_t> data) {
  T m;
  if (DecodeMessage(enc, data, m)) return;
  auto bytes = EncodeMessage(enc, m);
  if (!bytes.ok()) std::abort();
  T back;
  if (DecodeMessage(enc, *bytes, back) || !(back == m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view enc = (data[0] & 1) != 0 ? kEncodingJSON : kEncodingProtobuf;
  const std::span<const uint8_t> payload(data + 1, size - 1);
  switch ((data[0] >> 1) % 3) {
    case 0:
      CheckReply(enc, payload);
      break;
    case 1:
      CheckRecord<nrpc::HeartBeat>(enc, payload);
      break;
    default:
      CheckRecord<nrpc::Error>(enc, payload);
      break;
  }
  return 0;
}
