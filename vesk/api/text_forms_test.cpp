// The short and literal text forms of the records: exact texts per kind of field, field orders,
// the quoting of the literal form and the masked API key.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vesk/api/detail/text.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace vesk::api {
namespace {

const std::string kZeroID = "00000000-0000-0000-0000-000000000000";
// The literal form writes an ID byte by byte in hexadecimal without leading zeros, so a zero byte
// is 0x0 and not 0x00.
const std::string kZeroIDLiteral =
    "api.UUID{0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}";
const std::string kZeroTime = "0001-01-01 00:00:00 +0000 UTC";
const std::string kZeroTimeLiteral = "base.TimePoint{\"0001-01-01 00:00:00 +0000 UTC\"}";
// The last byte, 0c, shows the difference between the forms: two digits in the short text, 0xc in
// the literal one.
const UUID kAckID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");

// Checks a null record pointer through both direct calls and through Format. The type's name is
// streamed into each failure, since one test runs this for many types.
template <class T>
void ExpectAbsentIsNil() {
  EXPECT_EQ(T::String(nullptr), "nil") << T::kInfo.name;
  EXPECT_EQ(T::LiteralString(nullptr), "nil") << T::kInfo.name;
  // The pointer has to be typed: a bare nullptr would not tell Format which record it stands for.
  const T* absent = nullptr;
  EXPECT_EQ(base::Format("%v|%#v", absent, absent), "nil|nil") << T::kInfo.name;
}

TEST(TextFormsTest, AbsentRecordsAreNil) {
  // Only the types of the tuple's elements are used, through decltype, and the default values are
  // ignored. A record type added to the tuple is therefore covered without a change here.
  std::apply([](auto... r) { (ExpectAbsentIsNil<decltype(r)>(), ...); }, DataRecords{});
  std::apply([](auto... r) { (ExpectAbsentIsNil<decltype(r)>(), ...); }, RpcRecords{});
}

TEST(TextFormsTest, ZeroRecords) {
  // The short form puts a comma after each field, the last one too; the literal form adds a line
  // break after each comma, so its closing brace starts a line.
  EXPECT_EQ(ConfigEntry{}.String(), "&ConfigEntry{Key:,Value:,}");
  EXPECT_EQ(ConfigEntry{}.LiteralString(), "&api.ConfigEntry{Key: \"\",\nValue: \"\",\n}");

  EXPECT_EQ(Actor{}.String(),
            "&Actor{ID:" + kZeroID + ",Name:,Kind:CONSUMER,Status:PENDING,AccountID:" + kZeroID +
                ",Roles:[],LastSeen:" + kZeroTime + ",Online:false,Unresponsive:false,Config:[],}");
  // Enumerations are numbers here and names in the short form. The two empty lists differ: Roles
  // is written as a typed nil, while Config, a list of sub-records, is left out altogether.
  EXPECT_EQ(Actor{}.LiteralString(),
            "&api.Actor{ID: " + kZeroIDLiteral +
                ",\nName: \"\",\nKind: 0,\nStatus: 0,\nAccountID: " + kZeroIDLiteral +
                ",\nRoles: []string(nil),\nLastSeen: " + kZeroTimeLiteral +
                ",\nOnline: false,\nUnresponsive: false,\n}");

  // An absent sub-record is written as nil in the short form but dropped from the literal one,
  // which leaves nothing between the braces.
  EXPECT_EQ(EnvelopeFragmentAndPosition{}.String(),
            "&EnvelopeFragmentAndPosition{Fragment:nil,Position:nil,}");
  EXPECT_EQ(EnvelopeFragmentAndPosition{}.LiteralString(), "&api.EnvelopeFragmentAndPosition{}");

  const std::string filter = ProcessFilter{}.String();
  EXPECT_EQ(filter,
            "&ProcessFilter{ID:[],TriggerEmitterID:[],TriggerEnvelopeID:[],PipelineID:[],"
            "EnvelopeID:[],Status:[],StatusChangedFrom:<nil>,StatusChangedTo:<nil>,}");
  // These lists hold plain values, not sub-records, so they stay in the text when empty. An absent
  // optional time also stays, as a typed nil pointer, where the short form has <nil>.
  EXPECT_EQ(
      ProcessFilter{}.LiteralString(),
      "&api.ProcessFilter{ID: []api.UUID(nil),\nTriggerEmitterID: []api.UUID(nil),\n"
      "TriggerEnvelopeID: []api.UUID(nil),\nPipelineID: []api.UUID(nil),\n"
      "EnvelopeID: []api.UUID(nil),\nStatus: []api.Process_Status(nil),\n"
      "StatusChangedFrom: (*base.TimePoint)(nil),\nStatusChangedTo: (*base.TimePoint)(nil),\n}");
}

TEST(TextFormsTest, EnvelopeAckExample) {
  EnvelopeAck ack;
  ack.ID = kAckID;
  ack.Status = EnvelopeAck_ReceptionStatus::ACCEPTED;
  EXPECT_EQ(ack.String(),
            "&EnvelopeAck{ID:3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c,Status:ACCEPTED,Reason:,}");
  EXPECT_EQ(ack.LiteralString(),
            "&api.EnvelopeAck{ID: api.UUID{0x3f, 0x2b, 0x8c, 0x1e, 0x7a, 0x4d, 0x4e, 0x9b, 0xa1, "
            "0xc2, 0x5d, 0x6e, 0x7f, 0x8a, 0x9b, 0xc},\nStatus: 2,\nReason: \"\",\n}");
  // Formatting a record or a pointer to one goes through the same two forms.
  EXPECT_EQ(base::Format("%v", ack), ack.String());
  // Given by pointer here and by value above; %v selects the short form and %#v the literal one.
  EXPECT_EQ(base::Format("%#v", &ack), ack.LiteralString());
}

TEST(TextFormsTest, NumbersAndEnumerations) {
  EnvelopeEvent unnamed;
  // The value 2 has no name in this enumeration, so the short form falls back to the number and
  // both forms show 2. The named COMPLETE below differs between them: its name in one, 3 in the
  // other.
  unnamed.Status = static_cast<EnvelopeEvent_Status>(2);
  EXPECT_NE(unnamed.String().find(",Status:2,"), std::string::npos);
  EXPECT_NE(unnamed.LiteralString().find("\nStatus: 2,\n"), std::string::npos);
  EnvelopeEvent complete;
  complete.Status = EnvelopeEvent_Status::COMPLETE;
  EXPECT_NE(complete.String().find(",Status:COMPLETE,"), std::string::npos);
  EXPECT_NE(complete.LiteralString().find("\nStatus: 3,\n"), std::string::npos);
  Actor negative;
  // An unnamed negative value must keep its sign in both forms rather than turn into a large
  // unsigned number.
  negative.Kind = static_cast<Actor_Kind>(-1);
  EXPECT_NE(negative.String().find(",Kind:-1,"), std::string::npos);
  EXPECT_NE(negative.LiteralString().find("\nKind: -1,\n"), std::string::npos);

  Event e;
  e.ItemCount = 255;
  // Unsigned numbers are decimal in the short form and hexadecimal in the literal one: 0xE3069283
  // reads 3808858755, and the item count 255 reads 0xff.
  e.Checksum = Checksum{0xE3069283};
  // An item is shown as its bytes, so "hi" gives 104 105. The empty item keeps its own brackets
  // and still counts as an element.
  e.Items = {Item("hi"), Item("")};
  EXPECT_EQ(e.String(),
            "&Event{ID:" + kZeroID +
                ",Type:,Index:0,ItemCount:255,Checksum:3808858755,Items:[[104 105] []],}");
  EXPECT_EQ(e.LiteralString(), "&api.Event{ID: " + kZeroIDLiteral +
                                   ",\nType: \"\",\nIndex: 0x0,\nItemCount: 0xff,\n"
                                   "Checksum: 0xe3069283,\nItems: []api.Item{api.Item{0x68, 0x69}, "
                                   "api.Item{}},\n}");
  // A list without elements is a typed nil, unlike the list above, whose empty item is written
  // out.
  EXPECT_NE(Event{}.LiteralString().find("\nItems: []api.Item(nil),\n"), std::string::npos);
}

TEST(TextFormsTest, TimesAndOptionalTimes) {
  LogMessage m;
  // The last number is in nanoseconds; 250000000 prints as .25 because trailing zeros of the
  // fraction are dropped.
  m.Time = base::TimePoint::FromCivil({2019, 3, 5, 10, 30, 0, 250000000});
  m.Level = LogLevel::WARNING;
  m.Text = "disk full";
  EXPECT_EQ(m.String(),
            "&LogMessage{Time:2019-03-05 10:30:00.25 +0000 UTC,Level:WARNING,Text:disk full,}");
  EXPECT_EQ(m.LiteralString(),
            "&api.LogMessage{Time: base.TimePoint{\"2019-03-05 10:30:00.25 +0000 UTC\"},\n"
            "Level: 1,\nText: \"disk full\",\n}");
  // A zone without a name repeats its offset.
  m.Time = m.Time.In(2 * 3600 + 30 * 60);
  // The instant is unchanged and only its display moves: 10:30 UTC plus 2 h 30 min is 13:00.
  EXPECT_NE(m.String().find("Time:2019-03-05 13:00:00.25 +0230 +0230,"), std::string::npos);

  ProcessFilter f;
  f.Status = {Process_Status::RUNNING, Process_Status::DONE};
  // A default time is present although it is zero, so the field shows the zero time; only the
  // unset StatusChangedTo shows <nil>.
  f.StatusChangedFrom = base::TimePoint();
  EXPECT_NE(f.String().find(",Status:[RUNNING DONE],StatusChangedFrom:" + kZeroTime +
                            ",StatusChangedTo:<nil>,}"),
            std::string::npos);
  // The ampersand marks an optional value that is present, and the statuses RUNNING and DONE
  // become their numbers 2 and 4.
  EXPECT_NE(f.LiteralString().find("\nStatus: []api.Process_Status{2, 4},\n"
                                   "StatusChangedFrom: &" +
                                   kZeroTimeLiteral + ",\n"),
            std::string::npos);
}

TEST(TextFormsTest, SubRecordsAndRecordLists) {
  Actor a;
  a.Config = {{"a", "1"}, {"b", "2"}};
  // In the short form these list elements are bare values in braces, without type or field names
  // and with spaces between them. The literal form below writes each element in full.
  EXPECT_NE(a.String().find(",Config:[{a 1} {b 2}],}"), std::string::npos);
  EXPECT_NE(a.LiteralString().find(
                "\nConfig: []*api.ConfigEntry{&api.ConfigEntry{Key: \"a\",\n"
                "Value: \"1\",\n}, &api.ConfigEntry{Key: \"b\",\nValue: \"2\",\n}},\n}"),
            std::string::npos);
  // Texts inside list elements are written as they are in the short form.
  a.Config = {{"x & {y}", "line\nbreak"}};
  EXPECT_NE(a.String().find(",Config:[{x & {y} line\nbreak}],}"), std::string::npos);

  EnvelopePosition p;
  // In contrast to Config, the elements of this list keep their type name, field names and
  // ampersand in the short form as well.
  p.EventPositions.emplace_back();
  EXPECT_EQ(p.String(), "&EnvelopePosition{EnvelopeID:" + kZeroID +
                            ",Start:false,Complete:false,EventPositions:[&EventPosition{EventID:" +
                            kZeroID + ",Index:0,ItemCount:0,}],}");
  EXPECT_NE(p.LiteralString().find("\nEventPositions: []*api.EventPosition{&api.EventPosition{"),
            std::string::npos);

  LogEntry entry;
  // A sub-record held by value has its type name but no ampersand, and is written even when all
  // its fields are zero.
  EXPECT_NE(
      entry.String().find(",Message:LogMessage{Time:" + kZeroTime + ",Level:NOTICE,Text:,},}"),
      std::string::npos);
  EXPECT_NE(entry.LiteralString().find("\nMessage: api.LogMessage{Time: " + kZeroTimeLiteral),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(
      PMProcess{}.LiteralString().rfind("&api.PMProcess{Process: api.Process{ID: api.UUID{", 0),
      0u);

  CoreEvent core;
  // With Actor present and Process absent, one record shows both cases: the nested text of Actor
  // is embedded whole, while Process is nil in the short form and missing from the literal one.
  core.Actor.emplace();
  EXPECT_EQ(core.String(), "&CoreEvent{Name:,Actor:" + Actor{}.String() +
                               ",Process:nil,ProcessOldStatus:NOSTATUS,}");
  EXPECT_EQ(core.LiteralString(), "&api.CoreEvent{Name: \"\",\nActor: " + Actor{}.LiteralString() +
                                      ",\nProcessOldStatus: 0,\n}");

  Envelope env;
  env.Events.resize(1);
  env.Events[0].Items = {Item("A")};
  // The event is written as bare values in field order: ID, Type, Index, ItemCount, Checksum,
  // Items. The two spaces after the ID enclose the empty Type, and 65 is the byte of "A".
  EXPECT_EQ(env.String(), "&Envelope{ID:" + kZeroID + ",EventIDs:[],Events:[{" + kZeroID +
                              "  0 0 0 [[65]]}],Last:false,}");
}

TEST(TextFormsTest, APIKeyIsMasked) {
  Account acc;
  acc.Name = "gw";
  acc.CSR = "csr";
  acc.CSROrigin = Account_CSROrigin::AUTHACCOUNT;
  acc.Cert = "cert";
  acc.APIKey = "s3cr3t-key";
  const std::string s = acc.String();
  const std::string l = acc.LiteralString();
  // Looking for just the first part of the key also catches a text that would show the key cut
  // short.
  EXPECT_EQ(s.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(l.find("s3cr3t"), std::string::npos);
  // Short form in number order (CSROrigin last), literal form in declaration order.
  EXPECT_NE(s.find(",CSR:csr,Cert:cert,APIKey:********,CSROrigin:AUTHACCOUNT,}"),
            std::string::npos);
  // The mask is eight asterisks although the key has ten characters, so it does not mirror the
  // key's length.
  EXPECT_NE(l.find("\nCSR: \"csr\",\nCSROrigin: 1,\nCert: \"cert\",\nAPIKey: \"********\",\n}"),
            std::string::npos);
  EXPECT_EQ(base::Format("%v %#v", acc, acc).find("s3cr3t"), std::string::npos);

  // An empty key is not masked, which lets a reader of the text tell a missing key from one that
  // is set.
  acc.APIKey.clear();
  EXPECT_NE(acc.String().find(",APIKey:,"), std::string::npos);
  EXPECT_NE(acc.LiteralString().find("\nAPIKey: \"\",\n"), std::string::npos);
}

TEST(TextFormsTest, LiteralQuoting) {
  // Two inputs depend on how they are spelled. The zero byte needs the explicit length, as a
  // string built from the bare literal would be empty. The no-break space literal is split before
  // "break" because the b would otherwise be read as another digit of the hexadecimal escape.
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"a\nb\tc\rd\ae\bf\fg\vh", R"("a\nb\tc\rd\ae\bf\fg\vh")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("\0", 1), R"("\x00")"},
      {"bad \xff byte \xc3", R"("bad \xff byte \xc3")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x80", R"("\u0080")"},  // C1 control
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    detail::AppendQuoted(out, c.text);
    // The expected text is streamed so that a failure tells which row of the table it belongs to.
    EXPECT_EQ(out, c.quoted) << c.quoted;
  }
}

TEST(TextFormsTest, RpcRecords) {
  // A record without fields has no line break in its literal form, since breaks come only after
  // fields.
  EXPECT_EQ(ActorReadyMsg{}.String(), "&ActorReadyMsg{}");
  EXPECT_EQ(ActorReadyMsg{}.LiteralString(), "&api.ActorReadyMsg{}");

  ActorLogRequest log;
  // An absent optional ID is <nil> and an absent sub-record is nil. In the literal form the ID
  // stays as a typed nil pointer, while the absent context and the empty message list are dropped.
  EXPECT_EQ(log.String(), "&ActorLogRequest{EnvelopeID:<nil>,Context:nil,Messages:[],}");
  EXPECT_EQ(log.LiteralString(), "&api.ActorLogRequest{EnvelopeID: (*api.UUID)(nil),\n}");
  log.EnvelopeID = kAckID;
  // Only the beginning is compared: it shows that a present optional ID is written as its plain
  // text here and with an ampersand in the literal form.
  EXPECT_EQ(log.String().rfind("&ActorLogRequest{EnvelopeID:3f2b8c1e-", 0), 0u);
  EXPECT_EQ(log.LiteralString().rfind("&api.ActorLogRequest{EnvelopeID: &api.UUID{0x3f, ", 0), 0u);

  // The context is held by value in this record, so its default is written out field by field,
  // where ActorLogRequest above shows nil.
  EXPECT_EQ(ActorProcessingState{}.String(),
            "&ActorProcessingState{Context:ProcessingContext{ProcessID:" + kZeroID +
                ",NodeID:,},Status:PENDING,Messages:[],ActorLeaving:false,}");

  ActorProcessRequest req;
  // One default element is enough to show the nesting: the element closes its own brace after a
  // line break, and the list's brace follows directly.
  req.Inputs.emplace_back();
  EXPECT_EQ(req.LiteralString(),
            "&api.ActorProcessRequest{Inputs: []*api.ActorProcessRequest_Input{"
            "&api.ActorProcessRequest_Input{Name: \"\",\nClose: false,\n}},\n}");
}

}  // namespace
}  // namespace vesk::api
