/*
 * Turns Error records into reply payloads and back, tells such payloads from ordinary replies, and
 * builds checked subjects. A received reply goes through IsErrorReply first, and ErrorOfReply
 * relies on that test having passed; EncodeErrorReply writes the forms these two read.
 */
#include "vesk/api/rpc_encoding.h"

#include <cstring>
#include <optional>
#include <tuple>

#include "base/format.h"
#include "vesk/api/detail/engine.h"

namespace vesk::api {
namespace detail {

// The JSON error reply: one member, "__error__", holding the Error.
struct JsonErrorReply {
  // Optional, so that a reply without an error value can be told from one holding a default Error.
  std::optional<nrpc::Error> Err;

  static constexpr RecordInfo kInfo{"JsonErrorReply", "JsonErrorReply",   "", {0}, 0,
                                    "nrpc",           &FileDescriptorNrpc};
  static constexpr auto kFields = std::tuple{
      Field<1, &JsonErrorReply::Err>{"Err", "__error__", kOmitEmpty},
  };
  VESK_API_MESSAGE(JsonErrorReply)
};
VESK_API_DEFINE_MESSAGE(JsonErrorReply)

}  // namespace detail

namespace {

using detail::JsonErrorReply;

// Compared byte for byte: with a space after the brace or colon, a reply is decoded as an ordinary
// record.
constexpr std::string_view kJsonErrorPrefix = "{\"__error__\":";

std::string_view AsText(std::span<const uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

base::Error CheckEncoding(std::string_view encoding) {
  if (encoding == kEncodingProtobuf || encoding == kEncodingJSON) return {};
  return base::Error::New("Invalid encoding: " + std::string(encoding));
}

bool IsErrorReply(std::string_view encoding, std::span<const uint8_t> data) {
  // Field number 0 is illegal in the binary form, so no valid record starts with 0x00.
  if (encoding == kEncodingProtobuf) return !data.empty() && data[0] == 0x00;
  if (encoding == kEncodingJSON) {
    return data.size() > kJsonErrorPrefix.size() && AsText(data).starts_with(kJsonErrorPrefix);
  }
  // An unknown encoding falls through to DecodeMessage in DecodeReply, which reports it.
  return false;
}

base::Error ErrorOfReply(std::string_view encoding, std::span<const uint8_t> data) {
  if (encoding == kEncodingProtobuf) {
    nrpc::Error e;
    // Skips the marker byte; `data` must not be empty here.
    if (base::Error err = e.Unmarshal(data.subspan(1))) return err;
    return RpcError(std::move(e));
  }
  JsonErrorReply reply;
  if (base::Error err = reply.UnmarshalJSON(AsText(data))) return err;
  // The prefix test does not look at the value after the colon, so the optional may still be empty
  // here.
  if (!reply.Err.has_value()) return base::Error::New("json: error reply without an error");
  return RpcError(std::move(*reply.Err));
}

base::Result<std::vector<uint8_t>> EncodeErrorReply(std::string_view encoding,
                                                    const nrpc::Error& e) {
  if (encoding == kEncodingProtobuf) {
    // One byte more than the record: a 10-byte Error gives 11 bytes, with the record starting at
    // index 1.
    std::vector<uint8_t> out(1 + e.Size());
    out[0] = 0x00;
    base::Result<size_t> n = e.MarshalTo(std::span<uint8_t>(out).subspan(1));
    if (!n.ok()) return n.error();
    return out;
  }
  if (encoding == kEncodingJSON) {
    JsonErrorReply reply{e};
    base::Result<std::string> json = reply.MarshalJSON();
    if (!json.ok()) return json.error();
    return std::vector<uint8_t>(json->begin(), json->end());
  }
  // Neither name matched, so this is always an error.
  return CheckEncoding(encoding);
}

base::Error CheckSubjectParam(std::string_view param) {
  bool ok = !param.empty();
  for (char c : param) {
    if (c == '.' || c == '*' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
        c == '\f' || c == '\v' || c == '\0') {
      ok = false;
      break;
    }
  }
  if (ok) return {};
  return base::Error::New(base::Format("Invalid subject parameter: %q", param));
}

base::Result<std::string> BuildSubject(std::initializer_list<SubjectPart> parts) {
  std::string out;
  for (const SubjectPart& p : parts) {
    if (p.param) {
      if (base::Error err = CheckSubjectParam(p.text)) return err;
    }
    // Tests the text so far, not the position: {"", "a"} gives "a", while {"a", "", "b"} gives
    // "a..b".
    if (!out.empty()) out += '.';
    out += p.text;
  }
  return out;
}

// Does not check the name; UnaryCall and OpenReplyStream encode first, so a bad one has already
// failed. "a.b" with "json" becomes "a.b.json".
std::string WithEncoding(std::string subject, std::string_view encoding) {
  if (encoding != kEncodingProtobuf) {
    subject += '.';
    subject += encoding;
  }
  return subject;
}

}  // namespace vesk::api
