// The binary form of the control messages: the documented byte vectors, out-of-range times, the
// decoding error table with the schema's own error values, decoded values and merge rules, and
// random round trips in binary and JSON.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vesk/api/control/messages.h"
#include "vesk/api/detail/random_fill.h"
#include "vesk/api/detail/test_bytes.h"

namespace vesk::api::control {
namespace {

using detail::Bytes;
using detail::H;
using detail::Rep;
using detail::operator+;

// Returns empty bytes after a failed Marshal, because EXPECT_TRUE records the failure and lets the
// function run on. The caller's comparison then still happens without dereferencing a result that
// holds no value.
template <class T>
Bytes Encode(const T& m) {
  auto r = m.Marshal();
  EXPECT_TRUE(r.ok()) << T::kInfo.name << ": " << r.error().Text();
  return r.ok() ? *r : Bytes{};
}

const UUID kID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
// The same sixteen bytes in text order, written out by hand so that the expected vectors do not
// depend on the UUID code under test.
const Bytes kIDBytes = H("3f 2b 8c 1e 7a 4d 4e 9b a1 c2 5d 6e 7f 8a 9b 0c");
// 0a is field 1 with wire type 2 and 10 is the length 16, so the whole is 18 bytes. That is the 12
// (hexadecimal) seen as the length wherever a record holding only a zero identifier is embedded.
const Bytes kZeroID = H("0a 10") + Rep(0, 16);                       // a zero identifier as field 1
// Eleven bytes: the key 08 and a ten-byte varint of -62135596800 seconds. Embedded in a field it
// therefore gets the length 0b.
const Bytes kZeroTimestamp = H("08 80 92 b8 c3 98 fe ff ff ff 01");  // 0001-01-01T00:00:00Z
// -1 as a 64-bit varint: nine groups of seven one-bits cover bits 0 to 62, and the final 01
// carries bit 63.
const Bytes kMinusOne = H("ff ff ff ff ff ff ff ff ff 01");

// ---------------------------------------------------------------- encoding

TEST(ControlEncodeTest, GoldenVectors) {
  // 300 is 2 * 128 + 44, so its varint is ac (44 with the continuation bit) followed by 02.
  TaskProgress progress{"abc", 1, 300};
  TaskProgress max_progress;
  // The largest uint32 needs 32 bits: four groups of seven and the last four bits as 0f. Sign
  // extension would give ten bytes instead of five.
  max_progress.Progression = 0xffffffff;
  ProcessControlRequest cancel;
  cancel.Command = ProcessControlRequest_Command::CANCEL;
  PMProcessQueryRequest level;
  // A negative enumeration value is sign-extended to 64 bits, so it takes ten bytes on the wire
  // although it fits in 32 bits.
  level.Level = static_cast<LogLevel>(-1);
  LogsPurgeReply count{-1};
  // Zero seconds and zero nanos are both left out of the timestamp, yet the field itself is
  // written with length 0. The zero instant of year 1 is the longer form, since its seconds are
  // not zero.
  LogsPurgeRequest epoch{base::TimePoint::FromUnix(0)};
  PipelineSaveReply messages;
  // A scalar text is dropped when empty, but a list element must be written even then (22 00), or
  // the reader would get one element instead of two.
  messages.ValidationMessages = {"", "x"};
  PipelineSaveReply valid = messages;
  valid.IsValid = true;
  OctetStreamList one_chunk;
  one_chunk.Chunks.emplace_back();
  OctetStreamList_Chunk chunk{Item("hi"), 3};
  // 200 does not fit in seven bits, so its length is c8 01 (72 + 128). 127 on the next line is the
  // largest length that fits in one byte.
  PipelineQueryRequest long_name{std::string(200, 'n')};
  PipelineQueryRequest name_127{std::string(127, 'n')};
  ProcessPurgeRequest purge;
  purge.ProcessIDs = {kID, UUID()};

  // Sets every field so that the order on the wire shows. Fields go out by number, not by
  // declaration: the size limit (18 ac 02) precedes the logs flag (20 01), and ExportJobs comes
  // last as field 8 (40 01).
  ProcessExportRequest all;
  all.ProcessIDs = {kID};
  all.ExportEnvelope = all.ExportJobs = all.ExportLogs = all.ExportProcessLogs = true;
  all.EnvelopeSizeLimit = 300;
  all.LogLevel = LogLevel::ERROR;
  all.ExportFull = true;

  struct Case {
    std::string name;
    Bytes got, want;
  } cases[] = {
      {"empty request", Encode(AccountListRequest{}), Bytes{}},
      {"zero identifier", Encode(AccountIDRequest{}), kZeroID},
      {"task progress", Encode(progress), H("0a 03 61 62 63 10 01 18 ac 02")},
      {"zero task progress", Encode(TaskProgress{}), Bytes{}},
      {"uint32 is zero-extended", Encode(max_progress), H("10 ff ff ff ff 0f")},
      {"command NONE", Encode(ProcessControlRequest{}), kZeroID},
      {"command CANCEL", Encode(cancel), kZeroID + H("10 03")},
      {"negative enumeration", Encode(level), H("08") + kMinusOne},
      {"negative int64", Encode(count), H("08") + kMinusOne},
      {"empty filter", Encode(ProcessQueryRequest{}), H("0a 00")},
      {"zero pipeline info", Encode(PipelineSaveRequest{}), H("0a 12") + kZeroID},
      {"zero instant", Encode(LogsPurgeRequest{}), H("0a 0b") + kZeroTimestamp},
      {"epoch", Encode(epoch), H("0a 00")},
      {"zero account and instant", Encode(AccountUpdateRequest{}),
       H("0a 12") + kZeroID + H("12 0b") + kZeroTimestamp},
      {"empty texts are written in lists", Encode(messages),
       H("0a 12") + kZeroID + H("22 00 22 01 78")},
      {"true flag", Encode(valid), H("0a 12") + kZeroID + H("18 01 22 00 22 01 78")},
      {"empty chunk", Encode(one_chunk), H("0a 00")},
      {"zero stream list", Encode(OctetStreamList{}), Bytes{}},
      {"chunk", Encode(chunk), H("0a 02 68 69 10 03")},
      {"200-byte text", Encode(long_name), H("0a c8 01") + Rep('n', 200)},
      {"127-byte text", Encode(name_127), H("0a 7f") + Rep('n', 127)},
      {"identifier list", Encode(purge), H("0a 10") + kIDBytes + kZeroID},
      {"number order", Encode(all),
       H("0a 10") + kIDBytes + H("10 01 18 ac 02 20 01 28 01 30 02 38 01 40 01")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Looks at the result directly, since the empty bytes from Encode alone could also stand for a
  // failure.
  auto empty = AccountListRequest{}.Marshal();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Size has no error to return, so it counts an unrepresentable time as an empty timestamp, while
// Marshal and MarshalTo report it. The lower limit is inclusive and the upper one exclusive.
TEST(ControlEncodeTest, TimesOutOfRangeFailMarshalButNotSize) {
  // One second below the lowest valid value, -62135596800.
  const auto before = base::TimePoint::FromUnix(base::TimePoint::kZeroUnixSeconds - 1);
  // The first instant past the range; the second before it would still be valid.
  const auto after = base::TimePoint::FromCivil({10000, 1, 1});
  const std::string kBefore =
      "timestamp: &Timestamp{Seconds: -62135596801, Nanos: 0} before 0001-01-01";
  const std::string kAfter =
      "timestamp: &Timestamp{Seconds: 253402300800, Nanos: 0} after 10000-01-01";

  LogsPurgeRequest purge{before};
  AccountUpdateRequest update;
  update.Expire = after;
  ActorRequest actors;
  // The first actor keeps a valid zero time, so the error has to come from an element further down
  // the list.
  actors.ActorList.resize(2);
  actors.ActorList[1].LastSeen = before;
  ProcessQueryRequest query;
  query.Filter.StatusChangedTo = after;

  struct Case {
    std::string name;
    size_t size;
    base::Result<std::vector<uint8_t>> got;
    std::string want;
  } cases[] = {
      {"Before", purge.Size(), purge.Marshal(), kBefore},
      {"Expire", update.Size(), update.Marshal(), kAfter},
      {"an actor's last-seen time", actors.Size(), actors.Marshal(), kBefore},
      {"a filter's time", query.Size(), query.Marshal(), kAfter},
  };
  // Paired with the cases by index, so both must keep the same order. The account takes 2 + 18 =
  // 20 bytes. The second actor is 11 bytes shorter than the first, which is the body of a zero
  // timestamp. The filter needs key and length for itself and again for its time.
  const size_t want_sizes[] = {2, 20 + 2, 51 + 40, 4};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.size, want_sizes[i]) << c.name << ": the bad time counts as key and length";
    // Has to stop the test here, because the next check reads the error of this result.
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.error().Text(), c.want) << c.name;
  }
  // The buffer has exactly the two bytes that Size reports, so the failure is not one of missing
  // room.
  std::vector<uint8_t> buf(purge.Size());
  EXPECT_FALSE(purge.MarshalTo(buf).ok());
}

TEST(ControlEncodeTest, Varints) {
  Bytes buf(12, 0);
  // Writes at offset 1 and returns the offset after the last byte: 1 + 2 = 3.
  EXPECT_EQ(encodeVarintControl(buf, 1, 300), 3u);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 3), H("ac 02"));
  // Seven bits go into each byte, so 127 needs one, while a value with bit 63 set has 64 bits and
  // needs ten.
  EXPECT_EQ(sovControl(127), 1);
  EXPECT_EQ(sovControl(uint64_t{1} << 63), 10);
}

// ---------------------------------------------------------------- decoding errors

template <class T>
base::Error DecodeInto(const Bytes& b) {
  // The message is dropped with whatever was decoded before the error; the Values test looks at
  // such partial contents.
  T m;
  return m.Unmarshal(b);
}

// The checks have an order: 04 has field number 0 and wire type 4, and the end group is reported
// before the bad number. In 80 80 80 80 40 the tag is 2^34, so the field number is 2^31, which
// reads as -2147483648 in 32 bits.
TEST(ControlDecodeTest, ErrorTable) {
  // Ten bytes that all have the continuation bit set are too many for a varint. With nine such
  // bytes the input just ends early, which is the EOF error.
  const std::string kOverflow = "proto: integer overflow";
  const std::string kEOF = "unexpected EOF";
  // Also expected for 2^63-1, which is not negative by itself: a length that large is not reported
  // as a mere lack of input.
  const std::string kLength = "proto: negative length found during unmarshaling";
  // Errors of embedded records come through unchanged. The chunk inside its list still reports as
  // Chunk, the timestamp as Timestamp, and an account as its own field ID, with no prefix from the
  // outer message.
  struct Case {
    std::string name;
    base::Error got;
    std::string want;
  } cases[] = {
      {"end group before the field number", DecodeInto<TaskProgress>(H("04")),
       "proto: TaskProgress: wiretype end group for non-group"},
      {"tag 0", DecodeInto<AccountIDRequest>(H("02")),
       "proto: AccountIDRequest: illegal tag 0 (wire type 2)"},
      {"negative field number", DecodeInto<ProcessExportRequest>(H("80 80 80 80 40")),
       "proto: ProcessExportRequest: illegal tag -2147483648 (wire type 0)"},
      {"the chunk's name in texts", DecodeInto<OctetStreamList_Chunk>(H("04")),
       "proto: Chunk: wiretype end group for non-group"},
      {"a chunk's error through its list", DecodeInto<OctetStreamList>(H("0a 01 00")),
       "proto: Chunk: illegal tag 0 (wire type 0)"},
      {"list of records as varint", DecodeInto<OctetStreamList>(H("08 00")),
       "proto: wrong wireType = 0 for field Chunks"},
      {"uint32 as bytes", DecodeInto<TaskProgress>(H("12 00")),
       "proto: wrong wireType = 2 for field Progression"},
      {"number-order field", DecodeInto<ProcessExportRequest>(H("42 00")),
       "proto: wrong wireType = 2 for field ExportJobs"},
      {"ten bytes of 0xff", DecodeInto<LogsPurgeReply>(Rep(0xff, 10)), kOverflow},
      {"nine bytes of 0xff", DecodeInto<LogsPurgeReply>(Rep(0xff, 9)), kEOF},
      {"value one byte short", DecodeInto<PipelineQueryRequest>(H("0a 02 61")), kEOF},
      {"length with bit 63", DecodeInto<PipelineQueryRequest>(H("0a") + Rep(0x80, 9) + H("01")),
       kLength},
      {"length 2^63-1", DecodeInto<PipelineQueryRequest>(H("0a") + Rep(0xff, 8) + H("7f")),
       kLength},
      {"identifier of 15 bytes", DecodeInto<ProcessPurgeRequest>(H("0a 0f") + Rep(1, 15)),
       "Invalid UUID"},
      {"unknown wire type 6", DecodeInto<TaskProgress>(H("26")), "proto: illegal wireType 6"},
      {"unknown group never closed", DecodeInto<TaskProgress>(H("23 08 01")), kEOF},
      {"malformed timestamp", DecodeInto<LogsPurgeRequest>(H("0a 01 00")),
       "proto: Timestamp: illegal tag 0 (wire type 0)"},
      {"seconds below the range",
       DecodeInto<LogsPurgeRequest>(H("0a 0b 08 ff 91 b8 c3 98 fe ff ff ff 01")),
       "timestamp: &Timestamp{Seconds: -62135596801, Nanos: 0} before 0001-01-01"},
      {"seconds above the range", DecodeInto<AccountUpdateRequest>(H("12 07 08 80 83 d1 ff af 07")),
       "timestamp: &Timestamp{Seconds: 253402300800, Nanos: 0} after 10000-01-01"},
      {"nanos of 1e9", DecodeInto<LogsPurgeRequest>(H("0a 06 10 80 94 eb dc 03")),
       "timestamp: &Timestamp{Seconds: 0, Nanos: 1000000000}: nanos not in range [0, 1e9)"},
      {"an account's own error", DecodeInto<AccountUpdateRequest>(H("0a 02 08 00")),
       "proto: wrong wireType = 0 for field ID"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.Text(), c.want) << c.name;
}

TEST(ControlDecodeTest, ErrorValuesBelongToTheSchemaOfTheRecordRead) {
  // 08 is a valid key for Count, so the overflow happens in the value rather than in the tag.
  const base::Error overflow = DecodeInto<LogsPurgeReply>(H("08") + Rep(0xff, 10));
  EXPECT_TRUE(overflow.Is(ErrIntOverflowControl()));
  EXPECT_FALSE(overflow.Is(ErrIntOverflowVesk()));
  EXPECT_TRUE(
      DecodeInto<TaskProgress>(H("0a") + Rep(0x80, 9) + H("01")).Is(ErrInvalidLengthControl()));
  // 22 is field 4, which TaskProgress does not have, so this length is met while skipping and not
  // while reading a field.
  EXPECT_TRUE(
      DecodeInto<TaskProgress>(H("22") + Rep(0x80, 9) + H("01")).Is(ErrInvalidLengthControl()))
      << "a skipped field's bad length";
  EXPECT_TRUE(DecodeInto<TaskProgress>(H("0a 05 61")).Is(ErrUnexpectedEOF()));
  // An account held by a control message reports the bus schema's values, and the control
  // decoder's own errors after it are its own again.
  const base::Error inner = DecodeInto<AccountUpdateRequest>(H("0a 0b 18") + Rep(0xff, 10));
  // The length 0b covers the key 18 and the ten bytes of 0xff, so the overflow lies inside the
  // account.
  EXPECT_TRUE(inner.Is(ErrIntOverflowVesk())) << inner.Text();
  // The empty account ends cleanly, and the ten bytes are then read as the next tag of the outer
  // message.
  EXPECT_TRUE(DecodeInto<AccountListReply>(H("0a 00") + Rep(0xff, 10)).Is(ErrIntOverflowControl()));
  EXPECT_NE(&ErrIntOverflowControl(), &ErrIntOverflowVesk());
  EXPECT_NE(&ErrInvalidLengthControl(), &ErrInvalidLengthVesk());
  // Since the texts are the same, comparing texts could not tell the two schemas apart; the checks
  // above have to use Is.
  EXPECT_EQ(ErrInvalidLengthControl().Text(), ErrInvalidLengthVesk().Text());
}

// ---------------------------------------------------------------- decoded values

TEST(ControlDecodeTest, Values) {
  // One object is decoded into repeatedly from here on. Unmarshal does not reset it, so the steps
  // on each message depend on their order.
  TaskProgress progress;
  // The value is 1 + 2^32: the low group holds 1 and the fifth byte, 10, is shifted by 28.
  ASSERT_TRUE(progress.Unmarshal(H("10 81 80 80 80 10")).ok());
  EXPECT_EQ(progress.Progression, 1u) << "uint32 keeps the low 32 bits";
  // The tag is 2^35 + 10. Its low three bits give wire type 2, and the rest shifted right by three
  // is 2^32 + 1, cut to 1.
  ASSERT_TRUE(progress.Unmarshal(H("8a 80 80 80 80 01 01 61")).ok());
  EXPECT_EQ(progress.Message, "a") << "field number 2^32+1 is field 1";

  LogsPurgeReply count;
  ASSERT_TRUE(count.Unmarshal(H("08") + kMinusOne).ok());
  EXPECT_EQ(count.Count, -1);
  ASSERT_TRUE(count.Unmarshal(H("08") + Rep(0xff, 9) + H("7f")).ok());
  EXPECT_EQ(count.Count, -1) << "only the lowest bit of a tenth byte counts";
  // The field held -1 before. Getting 22 (0x16, the low bits of 96) shows that it is cleared first
  // and then filled group by group, with no rollback when the input ends.
  EXPECT_FALSE(count.Unmarshal(H("08 96")).ok());
  EXPECT_EQ(count.Count, 22) << "a cut number keeps the groups read";

  PMProcessQueryRequest level;
  ASSERT_TRUE(level.Unmarshal(H("08") + kMinusOne).ok());
  EXPECT_EQ(static_cast<int32_t>(level.Level), -1);

  PipelineSaveReply save;
  // Any nonzero varint counts as true, not just 1.
  ASSERT_TRUE(save.Unmarshal(H("18 02")).ok());
  EXPECT_TRUE(save.IsValid);

  PipelineSetStatusReply status;
  // Field 3 once in each valid form: varint, eight bytes, length-delimited, a group closed by 1c,
  // and four bytes. Each has to be skipped by its own length and leave the message untouched.
  const Bytes field3[] = {H("18 01"), H("19") + Rep(7, 8), H("1a 01 61"), H("1b 08 01 1c"),
                          H("1d 01 02 03 04")};
  for (const Bytes& b : field3) {
    ASSERT_TRUE(status.Unmarshal(b).ok()) << "field 3 is unknown here";
    EXPECT_EQ(status, PipelineSetStatusReply{});
  }
  // 2b opens group 5 and 33 opens group 6 inside it; 34 and 2c close them in reverse. Only if the
  // skip stops exactly after 2c is 10 01 read as IsValid.
  ASSERT_TRUE(status.Unmarshal(H("2b 33 08 01 34 2c 10 01")).ok())
      << "an unknown group holding a nested group";
  EXPECT_TRUE(status.IsValid);
  EXPECT_TRUE(status.Unmarshal({}).ok());

  AccountIDRequest id;
  ASSERT_TRUE(id.Unmarshal(H("0a 10") + kIDBytes + H("0a 00")).ok());
  EXPECT_EQ(id.AccountID, kID) << "an empty identifier keeps the earlier one";

  ProcessExportRequest ids;
  // Unlike the single identifier above, an empty element adds a zero identifier to the list.
  ASSERT_TRUE(ids.Unmarshal(H("0a 00")).ok());
  ASSERT_EQ(ids.ProcessIDs.size(), 1u);
  EXPECT_TRUE(ids.ProcessIDs[0].IsZero());
  EXPECT_EQ(ids.Unmarshal(H("0a 0f") + Rep(1, 15)).Text(), "Invalid UUID");
  ASSERT_EQ(ids.ProcessIDs.size(), 2u) << "the zero identifier is appended before the check";
  EXPECT_TRUE(ids.ProcessIDs[1].IsZero());

  OctetStreamList_Chunk chunk;
  // A byte field that occurs twice is not joined: the result is "d" and not "abcd".
  ASSERT_TRUE(chunk.Unmarshal(H("0a 03 61 62 63 0a 01 64")).ok());
  EXPECT_EQ(chunk.Data.view(), "d") << "the second value replaces the first";
  ASSERT_TRUE(chunk.Unmarshal(H("0a 00")).ok());
  EXPECT_TRUE(chunk.Data.empty());

  LogsPurgeRequest purge;
  // A new message holds the zero instant of year 1, so an empty timestamp is a real value that
  // moves it to 1970.
  ASSERT_TRUE(purge.Unmarshal(H("0a 00")).ok());
  EXPECT_EQ(purge.Before, base::TimePoint::FromUnix(0));
  // The first timestamp has 5 seconds and the second only 7 nanos. Merging would give 5 s and 7
  // ns; replacing gives 0 s and 7 ns.
  ASSERT_TRUE(purge.Unmarshal(H("0a 02 08 05 0a 02 10 07")).ok());
  EXPECT_EQ(purge.Before, base::TimePoint::FromUnix(0, 7)) << "a time is replaced whole";
  EXPECT_FALSE(purge.Unmarshal(H("0a 06 10 80 94 eb dc 03")).ok());
  EXPECT_EQ(purge.Before, base::TimePoint::FromUnix(0, 7)) << "a failed time keeps its value";

  AccountUpdateRequest update;
  // The account comes twice, first with a name and then with type 2. Both survive, in contrast to
  // the time above.
  ASSERT_TRUE(update.Unmarshal(H("0a 03 12 01 61 0a 02 18 02")).ok());
  EXPECT_EQ(update.Account.Name, "a") << "an embedded record merges";
  EXPECT_EQ(update.Account.Type, Account_Type::USER);

  ActorReply actors;
  // Three elements: an empty one, one named "a", and one whose identifier has the wrong wire type.
  // Each is appended before it is decoded.
  EXPECT_FALSE(actors.Unmarshal(H("0a 00 0a 03 12 01 61 0a 02 08 00")).ok());
  ASSERT_EQ(actors.ActorList.size(), 3u) << "the failing element stays appended";
  EXPECT_EQ(actors.ActorList[1].Name, "a");
}

TEST(ControlDecodeTest, DeepGroupsDoNotExhaustTheStack) {
  TaskProgress m;
  // 0x23 opens a group of unknown field 4. A skip that recursed once per level would need over a
  // million frames here.
  EXPECT_EQ(m.Unmarshal(Rep(0x23, 1 << 20)).Text(), "unexpected EOF");
  EXPECT_TRUE(m.Unmarshal(Rep(0x23, 100000) + Rep(0x24, 100000)).ok());
}

// ---------------------------------------------------------------- round trips

template <class T>
void RoundTrips(detail::RandomFiller& filler, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    T m = filler.Make<T>();
    auto bytes = m.Marshal();
    ASSERT_TRUE(bytes.ok()) << T::kInfo.name << ": " << bytes.error().Text();
    // Size has to be exact and not just an upper limit, since callers size the MarshalTo buffer by
    // it.
    ASSERT_EQ(bytes->size(), m.Size()) << T::kInfo.name;
    std::vector<uint8_t> buf(m.Size());
    auto count = m.MarshalTo(buf);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, m.Size()) << T::kInfo.name;
    T back;
    ASSERT_TRUE(back.Unmarshal(*bytes).ok()) << T::kInfo.name;
    EXPECT_EQ(back, m) << T::kInfo.name;

    // JSON tells absent from empty lists where equality does not: compare the texts.
    detail::NameTextEnums(m);
    auto text = m.MarshalJSON();
    ASSERT_TRUE(text.ok()) << T::kInfo.name << ": " << text.error().Text();
    T from_json;
    ASSERT_TRUE(from_json.UnmarshalJSON(*text).ok()) << *text;
    EXPECT_EQ(from_json.MarshalJSON().value(), *text) << T::kInfo.name;
  }
}

TEST(ControlRoundTripTest, RandomMessagesOfEveryType) {
  // The fixed seed makes a failure repeatable. Texts must be UTF-8 because the same messages also
  // pass through JSON.
  detail::RandomFiller filler(20261218, /*utf8_texts=*/true);
  // The tuple only supplies the types: each zero message is taken by value so that decltype names
  // a plain type.
  std::apply([&](auto... zero) { (RoundTrips<decltype(zero)>(filler, 100), ...); },
             ControlMessages{});
}

TEST(ControlRoundTripTest, DecodingIntoAResetMessageIsDecodingIntoAFreshOne) {
  detail::RandomFiller filler(5);
  // The reused message lives through all the rounds for its type, so it meets Reset after complete
  // and after failed decodes.
  auto check = [&]<class T>(T reused) {
    for (int i = 0; i < 50; ++i) {
      Bytes bytes = Encode(filler.Make<T>());
      // Odd rounds change the length to a drawn one, so broken input is covered too. Empty bytes
      // are left out because there is nothing to cut and the bound would be 0.
      if (i % 2 == 1 && !bytes.empty())
        bytes.resize(filler.Next(static_cast<uint32_t>(bytes.size())));
      T fresh;
      const base::Error want = fresh.Unmarshal(bytes);
      reused.Reset();
      // Equality takes absent and empty lists as the same, so only the JSON text shows whether
      // Reset made them absent.
      ASSERT_EQ(reused.MarshalJSON().value(), T{}.MarshalJSON().value())
          << T::kInfo.name << ": Reset makes lists absent";
      EXPECT_EQ(reused.Unmarshal(bytes).Text(), want.Text()) << T::kInfo.name;
      // Holds for failed decodes as well: both messages must keep the same partial contents.
      EXPECT_EQ(reused, fresh) << T::kInfo.name;
    }
  };
  std::apply([&](auto... zero) { (check(zero), ...); }, ControlMessages{});
}

}  // namespace
}  // namespace vesk::api::control
