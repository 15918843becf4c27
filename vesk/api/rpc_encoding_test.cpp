// The payload conventions of the RPC layer against literal bytes: the error-reply table in both
// encodings, error-reply detection, heartbeats, encodings and subjects.

#include "vesk/api/rpc_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_schema.h"

namespace vesk::api {
namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here ends at its first zero byte, so payloads that contain 0x00 are built with
// H and joined to text with operator+.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes H(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The defaults are the values that both encodings leave out, so a case names only the fields
// expected on the wire.
nrpc::Error Err(nrpc::Error_Type type, std::string message = "", uint32_t count = 0) {
  nrpc::Error e;
  e.Type = type;
  e.Message = std::move(message);
  e.MsgCount = count;
  return e;
}

TEST(RpcEncodingTest, ErrorRepliesInBothEncodings) {
  using T = nrpc::Error_Type;
  // Each protobuf payload is the marker byte 0x00 followed by the Error record. For "too busy",
  // 0x08 0x04 is field 1 (type) with value 4, and 0x12 0x19 is field 2 with a length of 25, the
  // size of the message. In "EOS, 2 items", 0x18 0x02 is field 3, the count. CLIENT has the value
  // zero and is omitted, which leaves the marker alone when there is no message.
  const struct {
    const char* what;
    nrpc::Error error;
    Bytes protobuf;
    std::string json;
    std::string text;
  } cases[] = {
      {"EOS, no items", Err(T::EOS), H({0x00, 0x08, 0x03}), R"({"__error__":{"type":3}})",
       "EOS error: "},
      {"EOS, 2 items", Err(T::EOS, "", 2), H({0x00, 0x08, 0x03, 0x18, 0x02}),
       R"({"__error__":{"type":3,"msgCount":2}})", "EOS error: "},
      {"too busy", Err(T::SERVERTOOBUSY, "too many pending requests"),
       H({0x00, 0x08, 0x04, 0x12, 0x19}) + B("too many pending requests"),
       R"({"__error__":{"type":4,"message":"too many pending requests"}})",
       "SERVERTOOBUSY error: too many pending requests"},
      {"CLIENT, empty", Err(T::CLIENT), H({0x00}), R"({"__error__":{}})", "CLIENT error: "},
      {"CLIENT x", Err(T::CLIENT, "x"), H({0x00, 0x12, 0x01, 0x78}),
       R"({"__error__":{"message":"x"}})", "CLIENT error: x"},
      {"SERVER", Err(T::SERVER, "boom"), H({0x00, 0x08, 0x01, 0x12, 0x04}) + B("boom"),
       R"({"__error__":{"type":1,"message":"boom"}})", "SERVER error: boom"},
      {"no name", Err(static_cast<T>(2), "odd"), H({0x00, 0x08, 0x02, 0x12, 0x03}) + B("odd"),
       R"({"__error__":{"type":2,"message":"odd"}})", " error: odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pb = EncodeErrorReply("protobuf", c.error);
    ASSERT_TRUE(pb.ok());
    EXPECT_EQ(*pb, c.protobuf);
    auto js = EncodeErrorReply("json", c.error);
    ASSERT_TRUE(js.ok());
    EXPECT_EQ(std::string(js->begin(), js->end()), c.json);

    // Read back as replies: the error with its text and record.
    for (auto [enc, bytes] : {std::pair{"protobuf", c.protobuf}, std::pair{"json", B(c.json)}}) {
      // Any reply type would do here, because each payload is an error reply and no field of the
      // record is examined.
      Registration rep;
      base::Error err = DecodeReply(enc, bytes, rep);
      ASSERT_TRUE(err) << enc;
      EXPECT_EQ(err.Text(), c.text) << enc;
      const nrpc::Error* record = AsRpcError(err);
      ASSERT_NE(record, nullptr) << enc;
      // The text does not show MsgCount: both EOS cases read "EOS error: ". Comparing the records
      // is what proves that the count survives the round trip.
      EXPECT_EQ(*record, c.error) << enc;
    }
  }
}

TEST(RpcEncodingTest, ErrorReplyDetection) {
  // A leading 0x00 can mark an error because no protobuf record starts with it: it would be a tag
  // for field number 0, which is illegal. The bytes 0a 01 41 are field 1 holding "A", so they are
  // an ordinary reply. In 00 12 05 61 the message claims five bytes but one follows, so decoding
  // fails without yielding an Error record. For JSON the prefix must be the very first bytes; one
  // leading space makes the payload a plain reply whose unknown key is ignored.
  const struct {
    const char* what;
    const char* encoding;
    Bytes payload;
    bool error_reply;  // decoded as an Error record
    std::string text;  // the error's text; empty: decoded as the reply without error
  } cases[] = {
      {"empty protobuf is an empty reply", "protobuf", {}, false, ""},
      {"lone 00 is a CLIENT error", "protobuf", H({0x00}), true, "CLIENT error: "},
      {"a record is a reply", "protobuf", H({0x0a, 0x01, 0x41}), false, ""},
      {"error bytes that do not decode", "protobuf", H({0x00, 0x12, 0x05, 0x61}), false,
       "unexpected EOF"},
      {"13-byte prefix alone is no error reply", "json", B(R"({"__error__":)"), false, "*json*"},
      {"empty error object is CLIENT", "json", B(R"({"__error__":{}})"), true, "CLIENT error: "},
      {"null error is refused", "json", B(R"({"__error__":null})"), false,
       "json: error reply without an error"},
      {"a plain object is a reply", "json", B(R"({"name":"n"})"), false, ""},
      {"prefix elsewhere is a reply", "json", B(R"( {"__error__":{"type":1}})"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrationRequest rep;
    // The stale value shows whether DecodeReply resets the record: none of the successful payloads
    // carries a CSR, so a merging decoder would leave this text in place.
    rep.CSR = "left over";
    base::Error err = DecodeReply(c.encoding, c.payload, rep);
    EXPECT_EQ(AsRpcError(err) != nullptr, c.error_reply);
    if (c.text.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(rep.CSR, "");  // decoded from an empty record
    } else if (c.text == "*json*") {
      // The "*json*" marker asks for some error without fixing the parser's wording.
      EXPECT_TRUE(err);
    } else {
      EXPECT_EQ(err.Text(), c.text);
    }
  }
}

TEST(RpcEncodingTest, HeartBeatsAndEmptyRecords) {
  nrpc::HeartBeat beat;
  EXPECT_EQ(*EncodeMessage("protobuf", beat), Bytes{});
  EXPECT_EQ(*EncodeMessage("json", beat), B("{}"));
  beat.Lastbeat = true;
  // Field 1 set to true is 0x08 0x01; while false it is left out, so an idle heartbeat has an
  // empty payload.
  EXPECT_EQ(*EncodeMessage("protobuf", beat), H({0x08, 0x01}));
  EXPECT_EQ(*EncodeMessage("json", beat), B(R"({"lastbeat":true})"));
  EXPECT_EQ(*EncodeMessage("json", nrpc::Void{}), B("{}"));
  EXPECT_EQ(*EncodeMessage("protobuf", nrpc::NoReply{}), Bytes{});
  // A keep-alive is exactly one zero byte. DecodeReply reads the same byte as a CLIENT error, so
  // its meaning depends on which function the caller applies first.
  EXPECT_TRUE(IsKeepAlive(H({0x00})));
  EXPECT_FALSE(IsKeepAlive(H({0x00, 0x00})));
  EXPECT_FALSE(IsKeepAlive(Bytes{}));
}

// Encoding names are matched exactly, including case, and encoding, decoding and error replies all
// refuse an unknown one with the same text.
TEST(RpcEncodingTest, OnlyTheTwoEncodingsExist) {
  for (const char* enc : {"JSON", "Protobuf", "", "xml"}) {
    auto encoded = EncodeMessage(enc, nrpc::Void{});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().Text(), std::string("Invalid encoding: ") + enc);
    nrpc::Void v;
    EXPECT_EQ(DecodeMessage(enc, Bytes{}, v).Text(), std::string("Invalid encoding: ") + enc);
    EXPECT_EQ(EncodeErrorReply(enc, nrpc::Error{}).error().Text(),
              std::string("Invalid encoding: ") + enc);
  }
}

TEST(RpcEncodingTest, JsonDecodingStartsFromAnEmptyRecord) {
  ActorProcessingState state;
  ASSERT_FALSE(
      DecodeMessage("json", B(R"({"context":{"nodeID":"n1"},"status":"SUCCESS"})"), state));
  EXPECT_EQ(state.Status, ActorProcessingState_Status::SUCCESS);
  // This input has no status, so PENDING can only come from the reset; without it the SUCCESS of
  // the previous decode would remain.
  ASSERT_FALSE(DecodeMessage("json", B(R"({"context":{}})"), state));
  EXPECT_EQ(state.Status, ActorProcessingState_Status::PENDING);
  // The binary form too, although its own decoder merges.
  SurveyRequest survey;
  survey.OnlineStatus = true;
  // An empty payload has no field that could overwrite the flag, so false proves the record was
  // cleared first.
  ASSERT_FALSE(DecodeMessage("protobuf", Bytes{}, survey));
  EXPECT_FALSE(survey.OnlineStatus);
}

TEST(RpcEncodingTest, SubjectsAndTheirParameters) {
  // Param marks a variable token, which is validated; the plain strings are fixed parts and are
  // joined as they are.
  auto subject = BuildSubject({"vesk.default", "client", Param("a1"), "getactors"});
  ASSERT_TRUE(subject.ok());
  EXPECT_EQ(*subject, "vesk.default.client.a1.getactors");
  EXPECT_EQ(WithEncoding(*subject, "json"), "vesk.default.client.a1.getactors.json");
  // Protobuf is the default encoding and adds no token to the subject.
  EXPECT_EQ(WithEncoding(*subject, "protobuf"), *subject);

  // A dot would add a token, "*" and ">" are NATS wildcards, and whitespace separates the fields
  // of a NATS protocol line.
  for (const char* bad : {"", "a.b", "*", ">", "a b", "a\tb", "x\n"}) {
    auto s = BuildSubject({"vesk.default", "director", "log", Param(bad)});
    ASSERT_FALSE(s.ok()) << bad;
    // Calling rfind with position 0 is a starts-with test, so the quoted value after the prefix is
    // not checked.
    EXPECT_EQ(s.error().Text().rfind("Invalid subject parameter: \"", 0), 0u) << bad;
  }
  // Fixed parts may hold dots (the package subject, "core.events").
  EXPECT_TRUE(BuildSubject({"vesk.default", "core.events", "actor"}).ok());
}

TEST(RpcSchemaTest, RecordsAndErrorValues) {
  EXPECT_EQ(nrpc::Error::Descriptor().second, std::vector<int>{0});
  EXPECT_EQ(nrpc::HeartBeat::Descriptor().second, std::vector<int>{4});
  EXPECT_FALSE(FileDescriptorNrpc().empty());
  EXPECT_EQ(Err(nrpc::Error_Type::EOS, "m", 7).String(), "&Error{Type:EOS,Message:m,MsgCount:7,}");

  // The record must stay reachable through added context, since callers tell RPC errors apart with
  // AsRpcError. The stream and cancel errors are plain values, and ErrEndOfStream yields null
  // below.
  base::Error wrapped = base::Error::Wrap("ctx", RpcError(Err(nrpc::Error_Type::SERVER, "s")));
  ASSERT_NE(AsRpcError(wrapped), nullptr);
  EXPECT_EQ(AsRpcError(wrapped)->Message, "s");
  EXPECT_EQ(AsRpcError(ErrEndOfStream()), nullptr);
  EXPECT_EQ(ErrEndOfStream().Text(), "End of stream");
  EXPECT_EQ(ErrStreamCount().Text(), "Stream reply received an incorrect number of messages");
  EXPECT_EQ(ErrCallCanceled().Text(), "Call canceled");
}

TEST(RpcMessagesTextTest, ListsHeldInTheListDropTheirFirstAmpersand) {
  ClientGetActorsReply reply;
  reply.Actors.resize(2);
  // Records in the list are rendered without their own leading "&", so the first ampersand in the
  // list is the one in this name. It becomes "ab", while the later "c&d" is untouched.
  reply.Actors[0].Name = "a&b";
  reply.Actors[1].Name = "c&d";
  const std::string text = reply.String();
  EXPECT_NE(text.find(" ab "), std::string::npos) << text;
  EXPECT_NE(text.find(" c&d "), std::string::npos) << text;
  EXPECT_EQ(text.rfind("&ClientGetActorsReply{Actors:[{", 0), 0u) << text;
  // The data records keep their texts.
  Actor actor;
  actor.Config = {{"k&", "v"}};
  EXPECT_NE(actor.String().find("Config:[{k& v}]"), std::string::npos) << actor.String();
}

}  // namespace
}  // namespace vesk::api
