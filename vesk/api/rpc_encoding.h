// The payload conventions of the bus RPCs: the two encodings, error replies, keep-alive bytes
// and subjects.
//
// Encodings are exactly "protobuf" (the binary form) and "json" (the records' own JSON form,
// not the canonical Protocol Buffers mapping); anything else fails with "Invalid encoding: "
// and the name, before anything is sent. Decoding always starts from an empty record.
//
// Error replies: in "protobuf" the byte 0x00 followed by the binary Error; in "json" the
// compact object {"__error__":<Error>}, so that it starts with the 13 bytes `{"__error__":`.
// A reply is taken for an error reply when, in "protobuf", it has at least one byte and the
// first is 0x00, and in "json" when it is longer than 13 bytes and starts with that prefix; an
// empty "protobuf" payload is an empty record, not an error.
//
// The keep-alive byte of a streamed reply is a single 0x00 in both encodings. (An Error of type
// CLIENT with neither message nor count has the same single byte in "protobuf".)
//
// Subjects are tokens joined by "."; a parameter must be one token: not empty, without ".",
// "*", ">" or white space (a parameter that would change the subject, or widen a subscription,
// is refused with "Invalid subject parameter: %q").
//
// Stateless; thread-safe.

#ifndef VESK_API_RPC_ENCODING_H_
#define VESK_API_RPC_ENCODING_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/api/message.h"
#include "vesk/api/rpc_schema.h"

namespace vesk::api {

inline constexpr std::string_view kEncodingProtobuf = "protobuf";
inline constexpr std::string_view kEncodingJSON = "json";

// "Invalid encoding: <encoding>", or the empty error for the two valid names.
base::Error CheckEncoding(std::string_view encoding);

template <Message M>
base::Result<std::vector<uint8_t>> EncodeMessage(std::string_view encoding, const M& m) {
  if (encoding == kEncodingProtobuf) return m.Marshal();
  if (encoding == kEncodingJSON) {
    base::Result<std::string> json = m.MarshalJSON();
    if (!json.ok()) return json.error();
    return std::vector<uint8_t>(json->begin(), json->end());
  }
  return CheckEncoding(encoding);
}

// Decodes `data` into `m`, which is reset first.
template <Message M>
base::Error DecodeMessage(std::string_view encoding, std::span<const uint8_t> data, M& m) {
  if (encoding == kEncodingProtobuf) {
    m.Reset();
    return m.Unmarshal(data);
  }
  if (encoding == kEncodingJSON) {
    return m.UnmarshalJSON(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return CheckEncoding(encoding);
}

// Whether `data` is an error reply in `encoding` (see above).
bool IsErrorReply(std::string_view encoding, std::span<const uint8_t> data);

// The error of an error reply: RpcError() of its record, or a plain error when the record
// itself does not decode. `data` must be an error reply.
base::Error ErrorOfReply(std::string_view encoding, std::span<const uint8_t> data);

// Decodes a reply into `m` (reset first): the empty error when it was a reply, the error of an
// error reply (AsRpcError() finds its record), or the decoding error.
template <Message M>
base::Error DecodeReply(std::string_view encoding, std::span<const uint8_t> data, M& m) {
  if (IsErrorReply(encoding, data)) return ErrorOfReply(encoding, data);
  return DecodeMessage(encoding, data, m);
}

// The payload of an error reply carrying `e`.
base::Result<std::vector<uint8_t>> EncodeErrorReply(std::string_view encoding,
                                                    const nrpc::Error& e);

// Whether `data` is the keep-alive byte.
inline bool IsKeepAlive(std::span<const uint8_t> data) {
  return data.size() == 1 && data[0] == 0x00;
}
inline constexpr uint8_t kKeepAlive[1] = {0x00};

// ---- subjects ----

// "Invalid subject parameter: %q" when `param` is not a single subject token.
base::Error CheckSubjectParam(std::string_view param);

// One piece of a subject: fixed text (package, service or method subject, taken as it is) or a
// parameter from the caller (checked).
struct SubjectPart {
  // Implicit: fixed text.
  SubjectPart(std::string_view t) : text(t) {}    // NOLINT
  SubjectPart(const std::string& t) : text(t) {}  // NOLINT
  SubjectPart(const char* t) : text(t) {}         // NOLINT
  SubjectPart(std::string_view t, bool p) : text(t), param(p) {}
  std::string_view text;
  bool param = false;
};
inline SubjectPart Param(std::string_view p) { return SubjectPart(p, true); }

// The parts joined by ".":  BuildSubject({pkg, "client", Param(account_id), "getactors"}).
base::Result<std::string> BuildSubject(std::initializer_list<SubjectPart> parts);

// `subject`, followed by "." and the encoding unless it is "protobuf".
std::string WithEncoding(std::string subject, std::string_view encoding);

// The heartbeat subject of a streamed call: the reply subject and ".heartbeat".
inline std::string HeartbeatSubject(std::string_view reply) {
  return std::string(reply) + ".heartbeat";
}

}  // namespace vesk::api

#endif  // VESK_API_RPC_ENCODING_H_
