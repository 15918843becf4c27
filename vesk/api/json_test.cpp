// The JSON form of the records: exact texts of zero and full records, escaping, enumerations as
// names or numbers, nulls, type and syntax errors, and round trips of random records.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <tuple>

#include "vesk/api/detail/json.h"
#include "vesk/api/detail/random_fill.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace vesk::api {
namespace {

// The surrounding quotes are part of these constants, so they can be spliced into an expected
// document as complete JSON values. The all-zero identifier and the year 1 time are what
// default-constructed values are written as.
const std::string Z = "\"00000000-0000-0000-0000-000000000000\"";
const std::string kZeroTime = "\"0001-01-01T00:00:00Z\"";
const UUID kID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
const std::string kIDText = "\"3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c\"";

// A base::Error converts to true when it holds a failure, so an empty one stands for equality and
// gets a readable placeholder in the failure message.
std::string Text(const base::Error& err) { return err ? err.Text() : "<equal>"; }

// A failed write is recorded without stopping the test. The placeholder returned then is not valid
// JSON, so the caller's comparison with an expected document fails as well. The streamed r.error()
// is evaluated only when the expectation fails, so it is not touched on success.
template <class T>
std::string Json(const T& m) {
  auto r = m.MarshalJSON();
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "<error>";
}

// The inverse of Json: a write that unexpectedly succeeds yields a fixed text that matches no
// expected message.
template <class T>
std::string ErrorOf(const T& m) {
  auto r = m.MarshalJSON();
  return r.ok() ? "<no error>" : r.error().Text();
}

// After a failed parse the caller gets a zero record, so the checks that follow still run and add
// their own failures to the one recorded here with the document.
template <class T>
T Read(std::string_view doc) {
  auto r = ParseJSON<T>(doc);
  EXPECT_TRUE(r.ok()) << doc << ": " << r.error().Text();
  return r.ok() ? *r : T{};
}

template <class T>
std::string ReadError(std::string_view doc) {
  auto r = ParseJSON<T>(doc);
  return r.ok() ? "<no error>" : r.error().Text();
}

// Pins which members survive at zero. Identifiers and times held by value are written in their
// zero form, some lists are written as null, and empty texts, zero numbers, false flags and absent
// optionals are left out.
TEST(JsonTest, ZeroRecords) {
  // The entries follow the order of the types in DataRecords, since they are matched by index
  // alone. Adding or moving a type there needs the same change here.
  const std::string want[] = {
      "{\"time\":" + kZeroTime + "}",
      "{}",
      "{\"id\":" + Z + "}",
      "{\"id\":" + Z + ",\"accountID\":" + Z + ",\"lastSeen\":" + kZeroTime + ",\"config\":null}",
      "{}",
      "{\"envelopeID\":" + Z + "}",
      "{\"processID\":" + Z + ",\"actorID\":" + Z + "}",
      "{\"processID\":" + Z + ",\"errors\":null}",
      "{\"id\":" + Z + "}",
      "{\"event_id\":" + Z + "}",
      "{\"envelope_id\":" + Z + "}",
      "{\"processID\":" + Z + "}",
      "{\"id\":" + Z + ",\"eventIDs\":null,\"events\":null}",
      "{}",
      "{\"id\":" + Z + "}",
      "{\"actorID\":" + Z + "}",
      "{}",
      "{\"id\":" + Z + "}",
      "{\"envelopeID\":" + Z + ",\"actorID\":" + Z + ",\"processID\":" + Z +
          ",\"message\":{\"time\":" + kZeroTime + "}}",
      "{\"process\":{\"id\":" + Z + ",\"triggerEmitterID\":" + Z + ",\"triggerEnvelopeID\":" + Z +
          ",\"pipelineID\":" + Z + "},\"logs\":null}",
      "{\"id\":" + Z + ",\"triggerEmitterID\":" + Z + ",\"triggerEnvelopeID\":" + Z +
          ",\"pipelineID\":" + Z + "}",
      "{\"id\":null,\"triggerEmitterID\":null,\"triggerEnvelopeID\":null,\"pipelineID\":null,"
      "\"envelopeID\":null}",
  };
  std::vector<std::string> got;
  // The fold over the comma operator runs left to right, so got[i] is the text of the i-th tuple
  // element.
  std::apply([&](auto... r) { (got.push_back(Json(r)), ...); }, DataRecords{});
  // This must stop the test on a mismatch, because the loop below indexes want with the size of
  // got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "index " << i;

  EXPECT_EQ(Json(ActorReadyMsg{}), "{}");
  // The context here is held by value and so appears even when zero. In ActorLogRequest it is
  // optional, and the zero record omits it.
  EXPECT_EQ(Json(ActorProcessingState{}),
            "{\"context\":{\"processID\":" + Z + "},\"messages\":null}");
  EXPECT_EQ(Json(ActorLogRequest{}), "{\"messages\":null}");
}

TEST(JsonTest, FullRecords) {
  Account acc;
  acc.ID = kID;
  acc.Name = "a<b>&c";
  acc.Type = Account_Type::GATEWAY;
  acc.Status = Account_Status::ENABLED;
  acc.CSR = "csr";
  acc.CSROrigin = Account_CSROrigin::AUTHACCOUNT;
  acc.Cert = "cert";
  acc.APIKey = "key";  // the bus form carries the key in clear
  EXPECT_EQ(Json(acc), "{\"id\":" + kIDText +
                           ",\"name\":\"a\\u003cb\\u003e\\u0026c\",\"type\":\"GATEWAY\",\"status\":"
                           "\"ENABLED\",\"csr\":\"csr\",\"csrOrigin\":\"AUTHACCOUNT\",\"cert\":"
                           "\"cert\",\"apiKey\":\"key\"}");

  Actor actor;
  actor.Name = "n";
  actor.Kind = Actor_Kind::EMITTER;
  actor.Status = Actor_Status::DISABLED;
  // An empty text is dropped as a member but kept as a list element, so the second role has to
  // show up as "".
  actor.Roles = {"r1", ""};
  // 10:30 is the local time at the given offset of 7200 seconds. The 250000000 nanoseconds are
  // written as .25, with trailing zeros removed.
  actor.LastSeen = base::TimePoint::FromCivil({2019, 3, 5, 10, 30, 0, 250000000}, 2 * 3600);
  actor.Online = true;
  actor.Unresponsive = true;
  // The second entry has neither key nor value, and its element is still written, as {}.
  actor.Config = {{"k", "v"}, {}};
  EXPECT_EQ(Json(actor),
            "{\"id\":" + Z +
                ",\"name\":\"n\",\"kind\":\"EMITTER\",\"status\":\"DISABLED\","
                "\"accountID\":" +
                Z +
                ",\"roles\":[\"r1\",\"\"],\"lastSeen\":\"2019-03-05T10:30:00.25+02:00\","
                "\"online\":true,\"unresponsive\":true,\"config\":[{\"key\":\"k\","
                "\"value\":\"v\"},{}]}");

  ProcessFilter f;
  f.ID = {kID};
  f.Status = {Process_Status::RUNNING, Process_Status::PAUSED};
  // The optional is set, so the zero time is written. Presence decides here, not the value.
  f.StatusChangedFrom = base::TimePoint();
  // 1700000000 is 22:13:20 UTC on 2023-11-14. The offset of -19800 seconds turns that into
  // 16:43:20 with the suffix -05:30.
  f.StatusChangedTo = base::TimePoint::FromUnix(1700000000, 123000000).In(-5 * 3600 - 1800);
  EXPECT_EQ(Json(f), "{\"id\":[" + kIDText +
                         "],\"triggerEmitterID\":null,\"triggerEnvelopeID\":null,\"pipelineID\":"
                         "null,\"envelopeID\":null,\"status\":[\"RUNNING\",\"PAUSED\"],"
                         "\"statusChangedFrom\":" +
                         kZeroTime + ",\"statusChangedTo\":\"2023-11-14T16:43:20.123-05:30\"}");

  Envelope env;
  env.ID = kID;
  env.EventIDs = {kID};
  Event ev;
  ev.Type = "t";
  // The largest uint64 must come out digit for digit. Passing it through a double would round it
  // up to 18446744073709551616.
  ev.Index = 18446744073709551615u;
  ev.ItemCount = 2;
  ev.Checksum = Checksum{4294967295u};
  // Items are written as base64: the two bytes of "hi" become aGk= with one padding character, and
  // an empty item becomes an empty string.
  ev.Items = {Item("hi"), Item("")};
  env.Events = {ev};
  env.Last = true;
  EXPECT_EQ(Json(env), "{\"id\":" + kIDText + ",\"eventIDs\":[" + kIDText +
                           "],\"events\":[{\"id\":" + Z +
                           ",\"type\":\"t\",\"index\":18446744073709551615,\"itemCount\":2,"
                           "\"checksum\":4294967295,\"items\":[\"aGk=\",\"\"]}],\"last\":true}");

  // The three enumerations without a text form are numbers; value 0 is left out.
  EnvelopeAck ack;
  // This type has no text form, so the number 2 is written where the account and actor
  // enumerations above write a name.
  ack.Status = EnvelopeAck_ReceptionStatus::ACCEPTED;
  EXPECT_EQ(Json(ack), "{\"id\":" + Z + ",\"status\":2}");
  EnvelopeEvent ee;
  ee.Status = EnvelopeEvent_Status::COMPLETE;
  EXPECT_EQ(Json(ee), "{\"envelopeID\":" + Z + ",\"status\":3}");
  Registration reg;
  reg.RegistrationStatus = Registration_Status::ACCEPTED;
  EXPECT_EQ(Json(reg), "{\"id\":" + Z + ",\"registrationStatus\":1,\"actorList\":null}");

  // Optional sub-records: present (even empty) against absent.
  CoreEvent core;
  // emplace() makes the sub-record present with zero content, and it is written just as a zero
  // Actor is on its own.
  core.Actor.emplace();
  core.ProcessOldStatus = Process_Status::RUNNING;
  EXPECT_EQ(Json(core), "{\"actor\":" + Json(Actor{}) + ",\"processOldStatus\":\"RUNNING\"}");
  EnvelopeFragmentAndPosition frag;
  frag.Fragment.emplace();
  EXPECT_EQ(Json(frag), "{\"fragment\":" + Json(Envelope{}) + "}");
  ActorLogRequest log;
  // An all-zero identifier in an optional still counts as present, so it is written. Left unset,
  // the member would be missing.
  log.EnvelopeID = UUID();
  log.Context.emplace();
  EXPECT_EQ(Json(log),
            "{\"envelopeID\":" + Z + ",\"Context\":{\"processID\":" + Z + "},\"messages\":null}");
}

TEST(JsonTest, StringEscaping) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
  };
  for (const auto& c : cases) {
    std::string out;
    // AppendString adds the enclosing quotes itself, which is why out can be compared and parsed
    // as a complete JSON value.
    detail::json::AppendString(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
    // Whatever was written reads back as valid JSON text.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JsonTest, WriteErrorsNameTheField) {
  Actor actor;
  // 7 has no name, and an enumeration in text form cannot be written without one, so the write
  // fails instead of falling back to the number.
  actor.Kind = static_cast<Actor_Kind>(7);
  EXPECT_EQ(ErrorOf(actor), "json: field Actor.kind: Invalid Actor_Kind value: 7");
  ProcessFilter f;
  f.Status = {static_cast<Process_Status>(9)};
  EXPECT_EQ(ErrorOf(f), "json: field ProcessFilter.status: Invalid Process_Status value: 9");
  LogEntry entry;
  // One second past the maximum lands outside the four-digit years. The message names
  // LogMessage.time, the innermost record holding the field, not LogEntry.message.
  entry.Message.Time = base::TimePoint::FromUnix(base::TimePoint::kMaxUnixSeconds + 1);
  EXPECT_EQ(ErrorOf(entry),
            "json: field LogMessage.time: Time.Rfc3339: year outside of range [0,9999]");

  std::string out = "keep";
  // The id comes before the failing kind, so output may already have been produced when the error
  // is found. None of it may remain in the caller's buffer.
  EXPECT_TRUE(actor.AppendJSON(out));
  EXPECT_EQ(out, "keep");
}

TEST(JsonTest, ReadsKeysEnumerationsAndTimes) {
  // Member names and enumeration names match regardless of case, identifiers accept upper-case hex
  // digits, and the unknown member is skipped along with its nested values.
  const Actor a = Read<Actor>(
      R"({"ID":"3F2B8C1E-7A4D-4E9B-A1C2-5D6E7F8A9B0C","NAME":"n","kind":"worker","Status":"Enabled",)"
      R"("roles":["a","b"],"lastSeen":"2019-03-05T10:30:00.25+02:00","online":true,)"
      R"("config":[{"key":"k","value":"v"}],"unknown":{"deep":[1,{"x":null}]}})");
  EXPECT_EQ(a.ID, kID);
  EXPECT_EQ(a.Name, "n");
  EXPECT_EQ(a.Kind, Actor_Kind::WORKER);
  EXPECT_EQ(a.Status, Actor_Status::ENABLED);
  EXPECT_EQ(a.Roles, (std::vector<std::string>{"a", "b"}));
  // Equality compares the instant: 10:30 at +02:00 equals 08:30 UTC. The offset takes no part in
  // it and therefore needs the separate check below.
  EXPECT_EQ(a.LastSeen, base::TimePoint::FromCivil({2019, 3, 5, 8, 30, 0, 250000000}));
  EXPECT_EQ(a.LastSeen.UtcOffset(), 7200);  // the zone offset is kept
  EXPECT_TRUE(a.Online);
  ASSERT_EQ(a.Config.size(), 1u);
  EXPECT_EQ(a.Config[0].Value, "v");
  EXPECT_NE(Json(a).find("\"lastSeen\":\"2019-03-05T10:30:00.25+02:00\""), std::string::npos);

  // The lenient identifier parse sees the raw value between its first and last byte.
  EXPECT_EQ(Read<Account>(R"({"id":"{3f2b8c1e7a4d4e9ba1c25d6e7f8a9b0c}"})").ID, kID);
  EXPECT_EQ(Read<EnvelopeAck>(R"({"status":2})").Status, EnvelopeAck_ReceptionStatus::ACCEPTED);
  EXPECT_EQ(Read<EventPosition>(R"({"event_id":)" + kIDText + "}").EventID, kID);
  EXPECT_EQ(Read<EnvelopePosition>(R"({"ENVELOPE_ID":)" + kIDText + "}").EnvelopeID, kID);
  const ProcessFilter f = Read<ProcessFilter>(R"({"status":["running","DONE"]})");
  EXPECT_EQ(f.Status, (std::vector{Process_Status::RUNNING, Process_Status::DONE}));
  // Escapes and invalid text become valid UTF-8.
  EXPECT_EQ(Read<ConfigEntry>(R"({"key":"\u00e9\ud83d\ude00\ud800x\/"})").Key,
            "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx/");
  EXPECT_EQ(Read<ConfigEntry>("{\"key\":\"a\xff\"}").Key, "a\xef\xbf\xbd");
  // An escaped key matches too, and a later duplicate wins.
  EXPECT_EQ(Read<ConfigEntry>(R"({"k\u0065y":"x","key":"y"})").Key, "y");
}

// The documents repeat a member, first with a value and then with null. Decoding starts from a
// zero record, so only the repetition shows whether null keeps or clears what was set. In the last
// case the raw null loses its first and last byte like a quoted text would, leaving the two
// characters ul, hence the length 2 in the message.
TEST(JsonTest, Nulls) {
  // Texts, numbers, flags, enumerations, times and always-present sub-records keep their value.
  const Actor a = Read<Actor>(
      R"({"name":"n","name":null,"kind":"WORKER","kind":null,"online":true,"online":null,)"
      R"("lastSeen":"2020-01-01T00:00:00Z","lastSeen":null,"roles":["r"],"roles":null,)"
      R"("config":[{}],"config":null})");
  EXPECT_EQ(a.Name, "n");
  EXPECT_EQ(a.Kind, Actor_Kind::WORKER);
  EXPECT_TRUE(a.Online);
  EXPECT_EQ(a.LastSeen, base::TimePoint::FromUnix(1577836800));
  EXPECT_TRUE(a.Roles.empty());  // lists are emptied
  EXPECT_TRUE(a.Config.empty());
  const LogEntry e = Read<LogEntry>(R"({"message":{"Text":"t"},"message":null})");
  EXPECT_EQ(e.Message.Text, "t");
  // Optional values become absent.
  EXPECT_FALSE(Read<CoreEvent>(R"({"actor":{},"actor":null})").Actor.has_value());
  EXPECT_FALSE(Read<ProcessFilter>(R"({"statusChangedFrom":null})").StatusChangedFrom.has_value());
  EXPECT_FALSE(Read<ActorLogRequest>(R"({"envelopeID":null})").EnvelopeID.has_value());
  EXPECT_TRUE(Read<ActorLogRequest>(R"({"envelopeID":)" + kIDText + "}").EnvelopeID.has_value());
  // A whole null document is the zero record.
  EXPECT_EQ(Read<Actor>("null"), Actor{});
  // An identifier held by value cannot be null.
  EXPECT_EQ(ReadError<Actor>(R"({"id":null})"),
            "json: field Actor.id: invalid UUID: too few bytes (scanned characters: 2, written "
            "bytes: 0, string length: 2)");
}

TEST(JsonTest, ReadErrors) {
  // Two kinds of failure differ in timing. A value of the wrong JSON type is remembered while
  // reading goes on, whereas a text that its field cannot parse ends the decode and wins over an
  // earlier mismatch, as the bad kind does over online. Offsets count bytes from zero: in the
  // document with the missing name value, the closing brace is byte 21.
  const struct {
    const char* doc;
    std::string want;
  } cases[] = {
      {R"({"name":5})", "json: cannot read the number 5 into field Actor.name of type string"},
      {R"({"online":"yes"})", "json: cannot read a string into field Actor.online of type bool"},
      {R"({"kind":1})",
       "json: cannot read the number 1 into field Actor.kind of type api.Actor_Kind"},
      {R"({"kind":"boss"})", "json: field Actor.kind: Invalid Actor_Kind: boss"},
      {R"({"roles":"r"})", "json: cannot read a string into field Actor.roles of type []string"},
      {R"({"config":[1]})",
       "json: cannot read the number 1 into field Actor.config of type api.ConfigEntry"},
      {R"({"lastSeen":"yesterday"})",
       "json: field Actor.lastSeen: parsing time \"yesterday\": not in the form "
       "2006-01-02T15:04:05Z07:00"},
      {R"({"lastSeen":5})", "json: field Actor.lastSeen: a time must be a JSON string"},
      {"[]", "json: cannot read an array into api.Actor"},
      // The first mismatch is reported after the whole document was read.
      {R"({"online":1,"name":2,"kind":"bad"})", "json: field Actor.kind: Invalid Actor_Kind: bad"},
      {R"({"online":1,"name":2})",
       "json: cannot read the number 1 into field Actor.online of type bool"},
      // A syntax error anywhere comes first.
      {R"({"kind":"bad","name":})", "json: invalid character '}' looking for a value at offset 21"},
      {R"({"name":"n")", "json: unexpected end of input at offset 11"},
      {R"({"name":"n"} x)", "json: invalid character after the top-level value at offset 13"},
      {R"({"name":"n",})", "json: expected a member name at offset 12"},
      {"", "json: unexpected end of input at offset 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError<Actor>(c.doc), c.want) << c.doc;

  // Integers must be spelled as plain digits within range. 1.0 is refused despite its whole value,
  // and 18446744073709551616 and 4294967296 are each one above their type's maximum. The message
  // quotes the number as it stood in the document.
  const struct {
    const char* doc;
    std::string want;
  } numbers[] = {
      {R"({"index":-1})", "json: cannot read the number -1 into field Event.index of type uint64"},
      {R"({"index":1.0})",
       "json: cannot read the number 1.0 into field Event.index of type uint64"},
      {R"({"index":18446744073709551616})",
       "json: cannot read the number 18446744073709551616 into field Event.index of type uint64"},
      {R"({"checksum":4294967296})",
       "json: cannot read the number 4294967296 into field Event.checksum of type uint32"},
  };
  for (const auto& c : numbers) EXPECT_EQ(ReadError<Event>(c.doc), c.want) << c.doc;
  // Enumerations without a text form are not read from names either, even where the name is that
  // of an enumerator.
  EXPECT_EQ(ReadError<EnvelopeAck>(R"({"status":"ACCEPTED"})"),
            "json: cannot read a string into field EnvelopeAck.status of type "
            "api.EnvelopeAck_ReceptionStatus");
  // 2147483648 is one more than the largest signed 32-bit value, so it is rejected instead of
  // wrapping to a negative status.
  EXPECT_EQ(ReadError<EnvelopeAck>(R"({"status":2147483648})"),
            "json: cannot read the number 2147483648 into field EnvelopeAck.status of type "
            "api.EnvelopeAck_ReceptionStatus");
}

TEST(JsonTest, FailedDecodeLeavesTheRecordAndTheNextDecodeWorks) {
  Actor a;
  a.Name = "before";
  // Each of the three documents gives a valid name before it fails, by a wrong type, a bad
  // identifier and a syntax error in turn. The name staying "before" shows that the record is
  // replaced only after a complete decode.
  EXPECT_TRUE(a.UnmarshalJSON(R"({"name":"x","online":"bad"})"));
  EXPECT_TRUE(a.UnmarshalJSON(R"({"name":"x","id":null})"));
  EXPECT_TRUE(a.UnmarshalJSON(R"({"name":"x",)"));
  EXPECT_EQ(a.Name, "before");
  EXPECT_FALSE(a.UnmarshalJSON(R"({"name":"after"})"));
  EXPECT_EQ(a.Name, "after");
  // Decoding starts from the zero record: nothing of the previous value stays.
  a.Roles = {"r"};
  EXPECT_FALSE(a.UnmarshalJSON("{}"));
  EXPECT_EQ(a, Actor{});
}

TEST(JsonTest, DeepNestingInUnknownKeys) {
  // Skipping unknown values is iterative: deep nesting fails or passes without recursion.
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(Actor().UnmarshalJSON(deep));
  // The arrays are never closed and a brace follows them, so this must end in an ordinary error,
  // again without using up the stack.
  const std::string open = "{\"x\":" + std::string(100000, '[') + "}";
  EXPECT_TRUE(Actor().UnmarshalJSON(open));
}

// Writes a random record, reads it back and compares the two. The ASSERT macros leave only this
// function, so after a failure the remaining record types are still tried.
template <class T>
void ExpectRoundTrips(detail::RandomFiller& fill) {
  for (int i = 0; i < 40; ++i) {
    T m = fill.Make<T>();
    // Must come before MarshalJSON: a text enumeration holding a value without a name makes the
    // write fail, as WriteErrorsNameTheField shows.
    detail::NameTextEnums(m);
    auto text = m.MarshalJSON();
    ASSERT_TRUE(text.ok()) << T::kInfo.name << ": " << text.error().Text();
    EXPECT_TRUE(nlohmann::json::accept(*text)) << *text;
    auto back = ParseJSON<T>(*text);
    ASSERT_TRUE(back.ok()) << T::kInfo.name << ": " << back.error().Text() << "\n" << *text;
    // Compares records instead of texts, so a member lost in both directions is still noticed.
    // VerboseEqual runs only on a mismatch, to describe the difference.
    EXPECT_TRUE(m.Equal(*back)) << T::kInfo.name << ": " << Text(m.VerboseEqual(*back));
  }
}

TEST(JsonTest, RandomRecordsRoundTrip) {
  // Texts must be valid UTF-8 here. Other bytes are replaced by U+FFFD when written, and the
  // record read back would then differ from the original.
  detail::RandomFiller fill(11, /*utf8_texts=*/true);
  // The tuple elements serve only to name the types through decltype. One filler is passed by
  // reference through both calls, so its state carries on from type to type.
  std::apply([&](auto... r) { (ExpectRoundTrips<decltype(r)>(fill), ...); }, DataRecords{});
  std::apply([&](auto... r) { (ExpectRoundTrips<decltype(r)>(fill), ...); }, RpcRecords{});
}

}  // namespace
}  // namespace vesk::api
