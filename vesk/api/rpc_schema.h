// The RPC layer's own records (schema package "nrpc", file "nrpc/nrpc.proto"): the error reply,
// the empty request and replies, and the caller's heartbeat. Every bus and control service uses
// them; they are built on the same engine as the bus records (vesk/api/message.h).
//
//   Error      Type (Error_Type, field 1), Message (text, 2), MsgCount (uint32, 3): an error
//              reply, also the end-of-stream marker; each field written only when not zero,
//              also in JSON (keys "type" as a number, "message", "msgCount").
//   Void, NoRequest, NoReply   no fields; NoReply as a reply type makes a call publish-only.
//   HeartBeat  Lastbeat (bool, 1): `08 01` when true, nothing when false; JSON `{}` or
//              `{"lastbeat":true}`.
//
// An Error record travels inside a base::Error (RpcError()) whose text is "<TYPE> error:
// <message>", the type's name being empty for a number without one; AsRpcError() finds the
// record again. The fixed errors of the layer are sentinels compared with Is().
//
// Everything here is constant or a plain value; thread-safe.

#ifndef VESK_API_RPC_SCHEMA_H_
#define VESK_API_RPC_SCHEMA_H_

#include <cstdint>
#include <span>
#include <string>
#include <tuple>

#include "base/error.h"
#include "vesk/api/message.h"

namespace vesk::api {

// The gzip-compressed FileDescriptorProto of "nrpc/nrpc.proto".
std::span<const uint8_t> FileDescriptorNrpc();

namespace nrpc {

// There is no value 2.
enum class Error_Type : int32_t { CLIENT = 0, SERVER = 1, EOS = 3, SERVERTOOBUSY = 4 };

}  // namespace nrpc

template <>
struct EnumTraits<nrpc::Error_Type> {
  static constexpr std::string_view kName = "Error_Type";
  static constexpr std::string_view kFullName = "nrpc.Error_Type";
  static constexpr auto kPath = std::to_array<int>({0, 0});
  static constexpr bool kTextForm = false;
  static constexpr auto kValues = std::to_array<EnumValueName>(
      {{0, "CLIENT"}, {1, "SERVER"}, {3, "EOS"}, {4, "SERVERTOOBUSY"}});
  static constexpr auto kDescriptor = &FileDescriptorNrpc;
};

namespace nrpc {

struct Error {
  Error_Type Type = Error_Type::CLIENT;
  std::string Message;
  uint32_t MsgCount = 0;

  static constexpr RecordInfo kInfo{"Error", "Error", "nrpc.Error",       {0},
                                    1,       "nrpc",  &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{
      Field<1, &Error::Type>{"Type", "type", kOmitEmpty},
      Field<2, &Error::Message>{"Message", "message", kOmitEmpty},
      Field<3, &Error::MsgCount>{"MsgCount", "msgCount", kOmitEmpty},
  };
  VESK_API_MESSAGE(Error)
};

struct Void {
  static constexpr RecordInfo kInfo{"Void", "Void", "nrpc.Void",        {1},
                                    1,      "nrpc", &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{};
  VESK_API_MESSAGE(Void)
};

struct NoRequest {
  static constexpr RecordInfo kInfo{"NoRequest", "NoRequest", "nrpc.NoRequest",   {2},
                                    1,           "nrpc",      &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{};
  VESK_API_MESSAGE(NoRequest)
};

struct NoReply {
  static constexpr RecordInfo kInfo{"NoReply", "NoReply", "nrpc.NoReply",     {3},
                                    1,         "nrpc",    &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{};
  VESK_API_MESSAGE(NoReply)
};

struct HeartBeat {
  bool Lastbeat = false;

  static constexpr RecordInfo kInfo{"HeartBeat", "HeartBeat", "nrpc.HeartBeat",   {4},
                                    1,           "nrpc",      &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{
      Field<1, &HeartBeat::Lastbeat>{"Lastbeat", "lastbeat", kOmitEmpty},
  };
  VESK_API_MESSAGE(HeartBeat)
};

}  // namespace nrpc

// The records of "nrpc/nrpc.proto" in schema order.
using NrpcRecords =
    std::tuple<nrpc::Error, nrpc::Void, nrpc::NoRequest, nrpc::NoReply, nrpc::HeartBeat>;

// The detail of the errors that carry an Error record.
struct RpcErrorDetail : base::ErrorDetail {
  explicit RpcErrorDetail(nrpc::Error e) : record(std::move(e)) {}
  nrpc::Error record;
};

// An error value carrying `e`, with the text "<TYPE> error: <message>".
base::Error RpcError(nrpc::Error e);
// The record an error carries (looking through wrapping errors), or null. The record belongs to
// the error: keep the error alive while the pointer is used.
const nrpc::Error* AsRpcError(const base::Error& err);

// "End of stream": a stream ended normally (its EOS count matched).
const base::Error& ErrEndOfStream();
// "Stream reply received an incorrect number of messages".
const base::Error& ErrStreamCount();
// "Call canceled": the caller's context ended the stream.
const base::Error& ErrCallCanceled();

}  // namespace vesk::api

template <>
struct base::Formatter<vesk::api::nrpc::Error_Type>
    : vesk::api::EnumFormatter<vesk::api::nrpc::Error_Type> {};

#endif  // VESK_API_RPC_SCHEMA_H_
