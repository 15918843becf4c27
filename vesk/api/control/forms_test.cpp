// The JSON form, the text forms and the equality of the control messages: exact texts, key and
// field orders, absent against empty lists, and the masked API key.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/format.h"
#include "base/secret_mask.h"
#include "vesk/api/control/messages.h"

namespace vesk::api::control {
namespace {

const UUID kID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
const std::string kIDText = "3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c";
const std::string kZeroID = "00000000-0000-0000-0000-000000000000";
// The literal form writes an identifier as its sixteen bytes, while the short form and JSON use
// the dashed text.
const std::string kZeroIDLiteral =
    "api.UUID{0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}";
// A new time field holds the first instant of year 1, not 1970, so this text appears wherever a
// time was not set.
const std::string kZeroTime = "0001-01-01 00:00:00 +0000 UTC";
const std::string kMask(base::kSecretMask);

template <class T>
std::string Json(const T& m) {
  // On failure the caller gets "<error>", which matches none of the expected texts, so the
  // comparison fails as well and the result is not dereferenced.
  auto r = m.MarshalJSON();
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "<error>";
}

// VerboseEqual returns an empty error for equal operands. The marker makes that outcome visible in
// the tables, where an empty string would be easy to miss.
std::string Text(const base::Error& err) { return err ? err.Text() : "<equal>"; }

// All fields are set because the orders differ by form: JSON and the literal form follow the
// declaration, while the short form follows the field numbers and puts ExportJobs last.
ProcessExportRequest FullExport() {
  ProcessExportRequest m;
  m.ProcessIDs = {kID};
  m.ExportEnvelope = m.ExportJobs = m.ExportLogs = m.ExportProcessLogs = m.ExportFull = true;
  m.EnvelopeSizeLimit = 300;
  m.LogLevel = LogLevel::ERROR;
  return m;
}

// ---------------------------------------------------------------- JSON

TEST(ControlJsonTest, Texts) {
  // The zero identifier with its JSON quotes. It is expected even in new messages, since
  // identifiers are not left out when zero.
  const std::string Z = "\"" + kZeroID + "\"";
  ProcessControlRequest pause;
  // Commands appear in JSON as a number, here 1, whereas the log level and the process status
  // below appear by name.
  pause.Command = ProcessControlRequest_Command::PAUSE;
  AccountListReply present;
  // A present list without elements gives [], while a list that was never set gives null.
  present.AccountList = List<Account>::Empty();
  PipelineSaveReply omitted;
  // This field is left out of JSON when it has no elements, whether the list is absent or present,
  // so the two cannot be told apart in the text.
  omitted.ValidationMessages = List<std::string>::Empty();
  OctetStreamList chunks;
  // The second chunk is all zero and still has to appear, as {}, to keep the number of elements.
  // The bytes of "hi" become aGk= in Base64.
  chunks.Chunks = {OctetStreamList_Chunk{Item("hi"), 3}, OctetStreamList_Chunk{}};
  chunks.Progression = 5;
  PMProcessQueryRequest level;
  level.Level = LogLevel::WARNING;
  level.ProcessIDs = List<UUID>::Empty();
  PMProcessSetStatusRequest status;
  status.Status = PMProcess_Status::OPENED;
  PMProcessQueryReply processes;
  // One zero record is enough, since only the first 19 characters are compared: the key and the
  // start of the first element. The test does not depend on the other fields of the record.
  processes.PMProcessList.emplace_back();
  AccountUpdateRequest update;
  // JSON carries the key in clear, because a message has to survive the trip. Only the text forms
  // and the difference texts mask it.
  update.Account.APIKey = "k";
  // 500000000 ns are half a second, and the fraction is written without trailing zeros:
  // 00:00:01.5Z.
  update.Expire = base::TimePoint::FromUnix(1, 500000000);

  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"new export request", Json(ProcessExportRequest{}), R"({"processIDs":null})"},
      {"declaration order", Json(FullExport()),
       R"({"processIDs":[")" + kIDText +
           R"("],"exportEnvelope":true,"exportJobs":true,"exportLogs":true,)"
           R"("exportProcessLogs":true,"envelopeSizeLimit":300,"logLevel":"ERROR",)"
           R"("exportFull":true})"},
      {"new task progress", Json(TaskProgress{}), "{}"},
      {"new update request", Json(AccountUpdateRequest{}),
       R"({"account":{"id":)" + Z + R"(},"expire":"0001-01-01T00:00:00Z"})"},
      {"the key travels in JSON", Json(update),
       R"({"account":{"id":)" + Z + R"(,"apiKey":"k"},"expire":"1970-01-01T00:00:01.5Z"})"},
      {"command as a number", Json(pause), R"({"processID":)" + Z + R"(,"command":1})"},
      {"absent list", Json(AccountListReply{}), R"({"accountList":null})"},
      {"empty list", Json(present), R"({"accountList":[]})"},
      {"empty omitted list", Json(omitted), R"({"info":{"id":)" + Z + "}}"},
      {"bytes in Base64", Json(chunks),
       R"({"chunks":[{"data":"aGk=","index":3},{}],"progression":5})"},
      {"enumerations by name", Json(level), R"({"level":"WARNING","processIDs":[]})"},
      {"status by name", Json(status), R"({"processID":)" + Z + R"(,"status":"OPENED"})"},
      {"key with upper-case M", Json(processes).substr(0, 19), R"({"pMProcessList":[{)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ControlJsonTest, Reading) {
  // Reports a failed read together with the document, then lets the test go on to check the
  // fields.
  auto read = [](auto& m, std::string_view doc) {
    base::Error err = m.UnmarshalJSON(doc);
    EXPECT_FALSE(err) << doc << ": " << err.Text();
  };
  ProcessExportRequest ids;
  // An explicit [] has to stay distinct from null, so that writing the message again gives the
  // same text.
  read(ids, R"({"processIDs":[]})");
  EXPECT_FALSE(ids.ProcessIDs.absent());
  EXPECT_EQ(Json(ids), R"({"processIDs":[]})");
  // Reads into the message that already holds an empty list: null has to turn it back into an
  // absent one. The lower-case level shows that names are read without regard to this difference
  // in case.
  read(ids, R"({"processIDs":null,"exportJobs":true,"logLevel":"warning"})");
  EXPECT_TRUE(ids.ProcessIDs.absent());
  EXPECT_TRUE(ids.ExportJobs);
  EXPECT_EQ(ids.LogLevel, LogLevel::WARNING);

  ProcessControlRequest command;
  // 7 has no name among the commands and is still accepted and kept as it is.
  read(command, R"({"processID":")" + kIDText + R"(","command":7})");
  EXPECT_EQ(command.ProcessID, kID);
  EXPECT_EQ(static_cast<int32_t>(command.Command), 7);

  OctetStreamList_Chunk chunk;
  read(chunk, R"({"data":"aGk=","index":-2})");
  EXPECT_EQ(chunk.Data.view(), "hi");
  EXPECT_EQ(chunk.Index, -2);

  TaskProgress progress;
  // A negative number must not wrap around into a large uint32. The error names the message and
  // the JSON key, not the member.
  EXPECT_EQ(progress.UnmarshalJSON(R"({"progression":-1})").Text(),
            "json: cannot read the number -1 into field TaskProgress.progression of type uint32");
  // The expectation is on the returned error, so true means that the name was refused. This
  // mirrors the writing side, where the command is a number.
  EXPECT_TRUE(command.UnmarshalJSON(R"({"command":"PAUSE"})")) << "the command is a number in JSON";
}

// ---------------------------------------------------------------- text forms

TEST(ControlTextFormsTest, AbsentMessagesAreNil) {
  auto check = [](auto zero) {
    using T = decltype(zero);
    // The pointer keeps its type, so formatting is chosen by message type and still has to handle
    // null before it reads a field.
    const T* absent = nullptr;
    EXPECT_EQ(base::Format("%v|%#v", absent, absent), "nil|nil") << T::kInfo.name;
  };
  std::apply([&](auto... m) { (check(m), ...); }, ControlMessages{});
}

TEST(ControlTextFormsTest, Texts) {
  // The same numbers differ by form: 10 is 0xa in the literal form and 10 in the short one.
  TaskProgress done{"done", 3, 10};
  AccountListReply present;
  // Set beside the absent list in the table. For a list of records the literal form leaves out an
  // absent field entirely and shows an empty one as {}; the short form prints [] for both.
  present.AccountList = List<Account>::Empty();
  ProcessControlRequest pause;
  // The literal form shows the number 1 and the short form the name PAUSE. Log level and pipeline
  // status follow the same rule.
  pause.Command = ProcessControlRequest_Command::PAUSE;
  OctetStreamList chunks;
  // The bytes of "hi" are 0x68 0x69 in the literal form and 104 105 in the short one, where a
  // chunk in a list also loses its field names.
  chunks.Chunks = {OctetStreamList_Chunk{Item("hi"), 3}};
  ProcessPurgeRequest purge;
  // Lists of identifiers and of texts are written even when absent, as a typed (nil), in contrast
  // to lists of records.
  purge.ProcessIDs = List<UUID>::Empty();

  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"no fields, literal", AccountListRequest{}.LiteralString(), "&control.AccountListRequest{}"},
      {"no fields, short", AccountListRequest{}.String(), "&AccountListRequest{}"},
      {"int64, literal", LogsPurgeReply{5}.LiteralString(), "&control.LogsPurgeReply{Count: 5,\n}"},
      {"int64, short", LogsPurgeReply{5}.String(), "&LogsPurgeReply{Count:5,}"},
      {"uint32 in hexadecimal", done.LiteralString(),
       "&control.TaskProgress{Message: \"done\",\nProgression: 0x3,\nMaxProgression: 0xa,\n}"},
      {"uint32 in decimal", done.String(),
       "&TaskProgress{Message:done,Progression:3,MaxProgression:10,}"},
      {"absent list of records, literal", AccountListReply{}.LiteralString(),
       "&control.AccountListReply{}"},
      {"empty list of records, literal", present.LiteralString(),
       "&control.AccountListReply{AccountList: []*api.Account{},\n}"},
      {"absent list, short", AccountListReply{}.String(), "&AccountListReply{AccountList:[],}"},
      {"empty list, short", present.String(), "&AccountListReply{AccountList:[],}"},
      {"absent list of texts", PipelineSaveReply{}.LiteralString(),
       "&control.PipelineSaveReply{Info: api.PipelineInfo{ID: " + kZeroIDLiteral +
           ",\nName: \"\",\nVersion: \"\",\nStatus: 0,\n},\nGraph: \"\",\nIsValid: false,\n"
           "ValidationMessages: []string(nil),\n}"},
      {"embedded record, short", PipelineSaveReply{}.String(),
       "&PipelineSaveReply{Info:vesk.PipelineInfo{ID:" + kZeroID +
           ",Name:,Version:,Status:DRAFT,},Graph:,IsValid:false,ValidationMessages:[],}"},
      {"absent identifiers", ProcessPurgeRequest{}.LiteralString(),
       "&control.ProcessPurgeRequest{ProcessIDs: []api.UUID(nil),\n}"},
      {"empty identifiers", purge.LiteralString(),
       "&control.ProcessPurgeRequest{ProcessIDs: []api.UUID{},\n}"},
      {"command, literal", pause.LiteralString(),
       "&control.ProcessControlRequest{ProcessID: " + kZeroIDLiteral + ",\nCommand: 1,\n}"},
      {"command, short", pause.String(),
       "&ProcessControlRequest{ProcessID:" + kZeroID + ",Command:PAUSE,}"},
      {"chunks, literal", chunks.LiteralString(),
       "&control.OctetStreamList{Chunks: []*control.OctetStreamList_Chunk{"
       "&control.OctetStreamList_Chunk{Data: api.Item{0x68, 0x69},\nIndex: 3,\n}},\n"
       "Progression: 0,\nMaxProgression: 0,\n}"},
      {"chunks, short", chunks.String(),
       "&OctetStreamList{Chunks:[{[104 105] 3}],Progression:0,MaxProgression:0,}"},
      {"time", LogsPurgeRequest{}.String(), "&LogsPurgeRequest{Before:" + kZeroTime + ",}"},
      {"declaration order, literal", FullExport().LiteralString(),
       "&control.ProcessExportRequest{ProcessIDs: []api.UUID{" + kID.LiteralString() +
           "},\nExportEnvelope: true,\nExportJobs: true,\nExportLogs: true,\n"
           "ExportProcessLogs: true,\nEnvelopeSizeLimit: 300,\nLogLevel: 2,\nExportFull: true,\n}"},
      {"number order, short", FullExport().String(),
       "&ProcessExportRequest{ProcessIDs:[" + kIDText +
           "],ExportEnvelope:true,EnvelopeSizeLimit:300,ExportLogs:true,"
           "ExportProcessLogs:true,LogLevel:ERROR,ExportFull:true,ExportJobs:true,}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ControlTextFormsTest, BusRecordsAndTheMaskedKey) {
  AccountUpdateRequest update;
  update.Account.Name = "acc&unt";
  update.Account.APIKey = "secret-key";
  // The expected texts are built from the account's own forms, so this test checks only how a
  // record is placed inside a message, not how the record looks.
  Account plain = update.Account;
  // A record's own text starts with & for a reference. Embedded by value it loses that sign, which
  // substr(1) removes, and gets the package name in its place.
  EXPECT_EQ(update.String(), "&AccountUpdateRequest{Account:vesk." + plain.String().substr(1) +
                                 ",Expire:" + kZeroTime + ",}");
  EXPECT_EQ(update.LiteralString(),
            "&control.AccountUpdateRequest{Account: " + plain.LiteralString().substr(1) +
                ",\nExpire: base.TimePoint{\"" + kZeroTime + "\"},\n}");

  // Every record of a list shows under its registered name; names and texts inside stay as
  // they are.
  ActorReply actors;
  // Two records are needed to see that the change reaches past the first element and that a single
  // space separates them.
  actors.ActorList.resize(2);
  actors.ActorList[0].Name = "Actor1";
  // The name contains the sign that is removed in front of a record, so a plain replacement over
  // the whole text would damage it.
  actors.ActorList[1].Name = "a&b";
  const std::string text = actors.String();
  EXPECT_EQ(text, "&ActorReply{ActorList:[vesk." + actors.ActorList[0].String().substr(1) +
                      " vesk." + actors.ActorList[1].String().substr(1) + "],}");
  EXPECT_NE(text.find("Name:Actor1,"), std::string::npos);
  EXPECT_NE(text.find("Name:a&b,"), std::string::npos);

  AccountListReply accounts;
  accounts.AccountList = {update.Account};
  AccountUpdateRequest other = update;
  // Differing in the name makes VerboseEqual print both accounts whole; with equal accounts there
  // would be no text in which the key could appear.
  other.Account.Name = "other";
  for (const std::string& shown :
       {update.String(), update.LiteralString(), accounts.String(), accounts.LiteralString(),
        Text(update.VerboseEqual(other)), Text(accounts.VerboseEqual(AccountListReply{}))}) {
    EXPECT_EQ(shown.find("secret-key"), std::string::npos) << shown;
  }
  // The field stays visible with the mask as its value, so a reader can still see that a key is
  // set.
  EXPECT_NE(update.String().find("APIKey:" + kMask), std::string::npos);
}

// ---------------------------------------------------------------- equality

TEST(ControlEqualityTest, Operands) {
  PipelineSaveReply m;
  m.Graph = "g";
  // Used as the left operand, through the static form, because a member function cannot be called
  // on a null pointer. The second null below serves as the right operand.
  const PipelineSaveReply* absent = nullptr;
  const PipelineSaveReply* null_ref = nullptr;
  const PipelineSaveReply copy = m;
  const std::string kName = "PipelineSaveReply";
  // Each case runs both functions on the same operands. A bare nullptr has no type and gives a
  // different text from a null pointer of the right type, and the type is checked before null, as
  // the absent message against 5 shows.
  struct Case {
    std::string name;
    base::Error got;
    bool equal;
    std::string want;
  } cases[] = {
      {"nothing", m.VerboseEqual(nullptr), m.Equal(nullptr), "that == nil && this != nil"},
      {"absent and nothing", PipelineSaveReply::VerboseEqual(absent, nullptr),
       PipelineSaveReply::Equal(absent, nullptr), "<equal>"},
      {"another type", m.VerboseEqual(PipelineSetStatusReply{}), m.Equal(PipelineSetStatusReply{}),
       "that is not of type *" + kName},
      {"absent and another type", PipelineSaveReply::VerboseEqual(absent, 5),
       PipelineSaveReply::Equal(absent, 5), "that is not of type *" + kName},
      {"null reference", m.VerboseEqual(null_ref), m.Equal(null_ref),
       "that is type *" + kName + " but is nil && this != nil"},
      {"absent and null", PipelineSaveReply::VerboseEqual(absent, null_ref),
       PipelineSaveReply::Equal(absent, null_ref), "<equal>"},
      {"absent and present", PipelineSaveReply::VerboseEqual(absent, &copy),
       PipelineSaveReply::Equal(absent, &copy),
       "that is type *" + kName + " but is not nil && this == nil"},
      {"by value", m.VerboseEqual(copy), m.Equal(copy), "<equal>"},
      {"by reference", m.VerboseEqual(&copy), m.Equal(&copy), "<equal>"},
      {"sibling with the same fields", ActorRequest{}.VerboseEqual(ActorReply{}),
       ActorRequest{}.Equal(ActorReply{}), "that is not of type *ActorRequest"},
      {"the chunk's own name", OctetStreamList_Chunk{}.VerboseEqual(OctetStreamList{}),
       OctetStreamList_Chunk{}.Equal(OctetStreamList{}),
       "that is not of type *OctetStreamList_Chunk"},
      {"no fields", AccountListRequest{}.VerboseEqual(AccountListRequest{}),
       AccountListRequest{}.Equal(AccountListRequest{}), "<equal>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.got), c.want) << c.name;
    // Equal has to agree with VerboseEqual: true exactly when no error came back.
    EXPECT_EQ(c.equal, !c.got) << c.name;
  }
}

TEST(ControlEqualityTest, FirstDifference) {
  // Builds a reply that differs from a new one only in this list, so the first difference found
  // can lie nowhere else.
  auto messages = [](List<std::string> v) {
    PipelineSaveReply m;
    m.ValidationMessages = std::move(v);
    return m;
  };
  PipelineSaveReply empty = messages(List<std::string>::Empty());

  // Two fields differ, and their orders disagree: ExportJobs is declared before EnvelopeSizeLimit
  // but has the higher field number. Naming ExportJobs proves that the comparison follows the
  // declaration.
  ProcessExportRequest jobs_and_limit;
  jobs_and_limit.ExportJobs = true;
  jobs_and_limit.EnvelopeSizeLimit = 1;

  ProcessQueryRequest from;
  // The epoch is a set value and differs from an unset time, which prints as <nil>.
  from.Filter.StatusChangedFrom = base::TimePoint::FromUnix(0);
  // The inside of an empty filter: six lists without elements and two unset times.
  const std::string no_time = "[] [] [] [] [] [] <nil> <nil>";

  LogsPurgeRequest utc{base::TimePoint::FromUnix(3600)};
  // The zone changes only how the time is shown. Comparison goes by the instant, so both requests
  // are equal.
  LogsPurgeRequest cet{utc.Before.In(3600, "CET")};

  // Differs from the paused request in both identifier and command; only the identifier, the first
  // one found, is reported.
  ProcessControlRequest seven;
  seven.Command = static_cast<ProcessControlRequest_Command>(7);
  ProcessControlRequest paused;
  paused.ProcessID = kID;
  paused.Command = ProcessControlRequest_Command::PAUSE;

  // The two chunks differ in one byte, 105 against 106, and the text shows the whole element with
  // its index, not just the byte.
  OctetStreamList hi;
  hi.Chunks = {OctetStreamList_Chunk{Item("hi"), 3}};
  OctetStreamList hj;
  hj.Chunks = {OctetStreamList_Chunk{Item("hj"), 3}};

  // Both accounts carry a key, so the expected text also proves that the mask is used inside a
  // difference.
  AccountUpdateRequest named;
  named.Account.Name = "a";
  named.Account.APIKey = "k";
  AccountUpdateRequest renamed = named;
  renamed.Account.Name = "b";
  // The values in order without field names; a double space marks an empty text between two
  // others. Only the name varies, so %s is filled with "a" for one side and "b" for the other.
  const std::string account = "{" + kZeroID + " %s NOTYPE NOSTATUS  ANONYMOUS  " + kMask + "}";

  struct Case {
    std::string name;
    base::Error got;
    std::string want;
  } cases[] = {
      {"list lengths", messages({"a", "b"}).VerboseEqual(messages({"a", "b", "c"})),
       "ValidationMessages this(2) Not Equal that(3)"},
      {"element at index 1", messages({"a", "b"}).VerboseEqual(messages({"a", "x"})),
       "ValidationMessages this[1](b) Not Equal that[1](x)"},
      {"absent and empty lists", PipelineSaveReply{}.VerboseEqual(empty), "<equal>"},
      {"declaration order", jobs_and_limit.VerboseEqual(ProcessExportRequest{}),
       "ExportJobs this(true) Not Equal that(false)"},
      {"optional time on one side", from.VerboseEqual(ProcessQueryRequest{}),
       "Filter this({[] [] [] [] [] [] 1970-01-01 00:00:00 +0000 UTC <nil>}) Not Equal that({" +
           no_time + "})"},
      {"same instant in two zones", utc.VerboseEqual(cet), "<equal>"},
      {"identifiers as text", seven.VerboseEqual(paused),
       "ProcessID this(" + kZeroID + ") Not Equal that(" + kIDText + ")"},
      {"command by name or number", paused.VerboseEqual([&] {
         // Starts from the paused request so that the identifiers match and the comparison gets as
         // far as the command. 7 has no name and is shown as a number.
         ProcessControlRequest p = paused;
         p.Command = static_cast<ProcessControlRequest_Command>(7);
         return p;
       }()),
       "Command this(PAUSE) Not Equal that(7)"},
      {"chunk element", hi.VerboseEqual(hj),
       "Chunks this[0]({[104 105] 3}) Not Equal that[0]({[104 106] 3})"},
      {"embedded record whole", named.VerboseEqual(renamed),
       "Account this(" + base::Format(account.c_str(), "a") + ") Not Equal that(" +
           base::Format(account.c_str(), "b") + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.got), c.want) << c.name;
}

// ---------------------------------------------------------------- accessors

TEST(ControlMessageTest, GettersAndReset) {
  // The static getters take a null message and give the default of the field: a zero record, the
  // zero time, an absent list, 0 or NONE. Callers can read through an absent message without
  // checking first.
  EXPECT_EQ(AccountUpdateRequest::GetAccount(nullptr), Account{});
  EXPECT_TRUE(AccountUpdateRequest::GetExpire(nullptr).IsZero());
  EXPECT_TRUE(OctetStreamList::GetChunks(nullptr).absent());
  EXPECT_EQ(OctetStreamList_Chunk::GetIndex(nullptr), 0);
  EXPECT_TRUE(OctetStreamList_Chunk::GetData(nullptr).empty());
  EXPECT_EQ(TaskProgress::GetProgression(nullptr), 0u);
  EXPECT_EQ(ProcessControlRequest::GetCommand(nullptr), ProcessControlRequest_Command::NONE);

  PipelineSaveReply m;
  m.ValidationMessages = List<std::string>::Empty();
  m.Info.Name = "n";
  m.IsValid = true;
  // On a present message the getter gives the member itself and not a copy, so the addresses
  // match.
  EXPECT_EQ(&m.GetValidationMessages(), &m.ValidationMessages);
  m.Reset();
  // This alone would not be enough: an empty ValidationMessages is left out of JSON, so the text
  // is the same whether the list is absent or empty. The next check asks the list itself.
  EXPECT_EQ(Json(m), Json(PipelineSaveReply{}));
  EXPECT_TRUE(m.ValidationMessages.absent()) << "Reset makes an empty list absent";
  // The same once more with an element in the list, since clearing the contents alone would leave
  // a present, empty list.
  m.ValidationMessages = {"x"};
  m.Reset();
  EXPECT_TRUE(m.ValidationMessages.absent());
}

TEST(ControlMessageTest, CommandTexts) {
  EXPECT_EQ(String(ProcessControlRequest_Command::RESUME), "RESUME");
  // 4 is the first value after CANCEL and has no name, so it falls back to the decimal number, as
  // does a negative value.
  EXPECT_EQ(String(static_cast<ProcessControlRequest_Command>(4)), "4");
  EXPECT_EQ(String(static_cast<ProcessControlRequest_Command>(-1)), "-1");
  // %v goes through the name and %d through the number of the same value.
  EXPECT_EQ(base::Format("%v %d", ProcessControlRequest_Command::CANCEL,
                         ProcessControlRequest_Command::CANCEL),
            "CANCEL 3");
}

}  // namespace
}  // namespace vesk::api::control
