// The binary codec of the records: the documented byte vectors, the decoding error table,
// merge and partial-state rules, and random round trips.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesk/api/detail/random_fill.h"
#include "vesk/api/detail/test_bytes.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/wire.h"

namespace vesk::api {
namespace {

using detail::Bytes;
using detail::H;
using detail::Rep;
using detail::operator+;

template <class T>
Bytes Encode(const T& m) {
  // A failed Marshal is recorded as a test failure and yields empty bytes, so the remaining cases
  // of a table still run.
  auto r = m.Marshal();
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : Bytes{};
}

template <class T>
base::Error Decode(T& m, const Bytes& b) {
  return m.Unmarshal(b);
}

// The first byte, 0b, is the length 11: the key 08 and a ten-byte varint holding -62135596800, the
// seconds of 0001-01-01. Nanos is zero and therefore not written. A zero time is thus not an empty
// payload; the Unix epoch is.
const Bytes kZeroInstant = H("0b 08 80 92 b8 c3 98 fe ff ff ff 01");  // length + Timestamp
// Two identifiers of 2 + 16 bytes and a time of 1 + 12 bytes make 49 bytes. That is the 31 (hex)
// given as the length in the "present zero actor" vector below.
const Bytes kZeroActor = H("0a 10") + Rep(0, 16) + H("2a 10") + Rep(0, 16) + H("42") + kZeroInstant;

// ---------------------------------------------------------------- encoding

TEST(EncodeTest, ZeroRecordSizes) {
  // The length of every record's zero value.
  const std::pair<size_t, size_t> want[] = {
      {0, 13}, {1, 0},   {2, 18},  {3, 49},  {4, 0},   {5, 18}, {6, 36},  {7, 18},
      {8, 18}, {9, 18},  {10, 18}, {11, 18}, {12, 18}, {13, 0}, {14, 18}, {15, 18},
      {16, 0}, {17, 18}, {18, 69}, {19, 74}, {20, 72}, {21, 0}};
  // Filled in the order of the DataRecords tuple, so a position in this list is the record index
  // used in the table above.
  std::vector<size_t> sizes;
  auto check = [&](const auto& zero) {
    sizes.push_back(zero.Size());
    EXPECT_EQ(Encode(zero).size(), zero.Size());
  };
  // A fold over the comma operator runs left to right, which is what keeps the sizes in tuple
  // order.
  std::apply([&](const auto&... zero) { (check(zero), ...); }, DataRecords{});
  for (auto [index, size] : want) EXPECT_EQ(sizes[index], size) << "record index " << index;
}

// Pins the exact bytes for the cases where presence matters. Zero numbers and empty texts are left
// out, while identifiers, times and sub-records that are not optional are written even when zero.
// The 56 bytes of the small Actor are 18 + 3 + 2 + 18 + 3 + 2 + 2 + 8, one term per field.
TEST(EncodeTest, GoldenVectors) {
  Actor small;
  small.Name = "a";
  small.Kind = Actor_Kind::EMITTER;
  small.Roles = {"r"};
  small.LastSeen = base::TimePoint::FromUnix(0);
  small.Online = true;
  small.Config = {{"k", "v"}};

  LogMessage epoch;
  epoch.Time = base::TimePoint::FromUnix(0);
  LogMessage one_and_half;
  one_and_half.Time = base::TimePoint::FromUnix(1, 500000000);
  LogMessage half_before;
  // Nanos on the wire are not negative, so minus half a second becomes seconds -1 plus 500000000
  // nanoseconds. The payload is 1 + 10 bytes for the seconds and 1 + 5 for the nanos, hence the
  // length 11 (hex), which is 17.
  half_before.Time = base::TimePoint::FromUnix(0, -500000000);

  ProcessFilter statuses;
  statuses.Status = {Process_Status::RUNNING, Process_Status::PAUSED};
  ProcessFilter negative_status;
  // A negative enum value is sign-extended to 64 bits and takes ten bytes, so the packed run has
  // length 0a.
  negative_status.Status = {static_cast<Process_Status>(-1)};
  CoreEvent negative_old;
  negative_old.ProcessOldStatus = static_cast<Process_Status>(-1);
  CoreEvent zero_actor;
  // An optional record that is present but zero is still written; the "absent actor" case shows
  // that an unset one writes nothing.
  zero_actor.Actor.emplace();
  Actor empty_role;
  empty_role.Roles = {""};
  Event empty_item;
  // Empty list elements keep their key and a zero length, since dropping them would change the
  // element count.
  empty_item.Items = {Item("")};
  OutputRequest zero_context;
  zero_context.Context.emplace();

  struct Case {
    std::string name;
    Bytes got, want;
  } cases[] = {
      {"zero Actor", Encode(Actor{}), kZeroActor},
      {"zero LogMessage", Encode(LogMessage{}), H("0a") + kZeroInstant},
      {"epoch", Encode(epoch), H("0a 00")},
      {"1.5 s", Encode(one_and_half), H("0a 08 08 01 10 80 ca b5 ee 01")},
      {"half a second before the epoch", Encode(half_before),
       H("0a 11 08 ff ff ff ff ff ff ff ff ff 01 10 80 ca b5 ee 01")},
      {"56-byte Actor", Encode(small),
       H("0a 10") + Rep(0, 16) + H("12 01 61 18 01 2a 10") + Rep(0, 16) +
           H("32 01 72 42 00 48 01 5a 06 0a 01 6b 12 01 76")},
      {"empty role", Encode(empty_role),
       H("0a 10") + Rep(0, 16) + H("2a 10") + Rep(0, 16) + H("32 00 42") + kZeroInstant},
      {"empty item", Encode(empty_item), H("0a 10") + Rep(0, 16) + H("32 00")},
      {"packed statuses", Encode(statuses), H("32 02 02 03")},
      {"empty filter", Encode(ProcessFilter{}), Bytes{}},
      {"enum -1", Encode(negative_old), H("20 ff ff ff ff ff ff ff ff ff 01")},
      {"packed -1", Encode(negative_status), H("32 0a ff ff ff ff ff ff ff ff ff 01")},
      {"present zero actor", Encode(zero_actor), H("12 31") + kZeroActor},
      {"absent actor", Encode(CoreEvent{}), Bytes{}},
      {"present zero context", Encode(zero_context), H("0a 12 0a 10") + Rep(0, 16)},
      {"zero PMProcess", Encode(PMProcess{}), H("0a 48") + Encode(Process{})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Fields go out by ascending number, whatever the order of assignment: 2a, 32 and 3a are the keys
// of fields 5, 6 and 7, and 40 is that of field 8.
TEST(EncodeTest, AccountWritesCSROriginLast) {
  Account a;
  a.CSROrigin = Account_CSROrigin::AUTHACCOUNT;
  a.CSR = "c";
  a.Cert = "d";
  a.APIKey = "k";
  EXPECT_EQ(Encode(a), H("0a 10") + Rep(0, 16) + H("2a 01 63 32 01 64 3a 01 6b 40 01"));
}

TEST(EncodeTest, TimeOutOfRangeFailsMarshalButNotSize) {
  EmitterEnvelopeState s;
  s.Errors.resize(2);
  s.Errors[1].Time = base::TimePoint::FromCivil({10000, 1, 1});
  // The identifier takes 18 bytes. The first error takes 2 + 13, its zero time included, and the
  // second 2 + 2, because its bad time adds no payload. The sum is 37.
  EXPECT_EQ(s.Size(), 18u + 15u + 4u);  // the bad time counts as key and empty length
  auto r = s.Marshal();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "timestamp: &Timestamp{Seconds: 253402300800, Nanos: 0} after 10000-01-01");

  LogMessage early;
  early.Time = base::TimePoint::FromUnix(base::TimePoint::kZeroUnixSeconds - 1);
  // Size() gives a usable number even for a record that cannot be encoded, so the range error has
  // to come from MarshalTo itself.
  std::vector<uint8_t> buf(early.Size());
  auto to = early.MarshalTo(buf);
  ASSERT_FALSE(to.ok());
  EXPECT_EQ(to.error().Text(),
            "timestamp: &Timestamp{Seconds: -62135596801, Nanos: 0} before 0001-01-01");
  // The last valid instant still encodes.
  LogMessage last;
  last.Time = base::TimePoint::FromUnix(base::TimePoint::kMaxUnixSeconds, 999999999);
  EXPECT_TRUE(last.Marshal().ok());
}

TEST(EncodeTest, MarshalToRefusesAShortBuffer) {
  Actor a;
  // The four spare bytes and the 0xee fill make a stray write visible, both when the call is
  // refused and past the end of a good encoding.
  std::vector<uint8_t> buf(a.Size() + 4, 0xee);
  auto r = a.MarshalTo(std::span(buf).first(a.Size() - 1));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(buf, Bytes(buf.size(), 0xee)) << "nothing may be written";
  auto ok = a.MarshalTo(buf);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, a.Size());
  EXPECT_EQ(buf[a.Size()], 0xee) << "nothing written past Size()";
  // An empty filter encodes to zero bytes, so even an empty buffer is large enough.
  EXPECT_TRUE(ProcessFilter{}.MarshalTo({}).ok());
}

// Seven bits go into each byte, lowest first. 300 is 2 * 128 + 44, so it becomes ac (44 with the
// continuation bit) and 02. The largest 64-bit value needs nine full bytes and one more for its
// last bit.
TEST(EncodeTest, Varints) {
  struct Case {
    uint64_t v;
    Bytes want;
  } cases[] = {{0, H("00")},
               {127, H("7f")},
               {128, H("80 01")},
               {300, H("ac 02")},
               {~uint64_t{0}, H("ff ff ff ff ff ff ff ff ff 01")}};
  for (const auto& c : cases) {
    Bytes buf(12, 0);
    // Writing starts at offset 1, not 0, so that a result which ignored the offset would fail the
    // test. The return value is the offset just past the last byte.
    const size_t end = encodeVarintVesk(buf, 1, c.v);
    EXPECT_EQ(end, 1 + c.want.size());
    EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + static_cast<long>(end)), c.want);
    EXPECT_EQ(sovVesk(c.v), static_cast<int>(c.want.size()));
  }
}

// ---------------------------------------------------------------- decoding errors

TEST(DecodeTest, ErrorTable) {
  struct Case {
    std::string name;
    // A plain function pointer lets rows for different record types share one table; the lambdas
    // below convert to it because they capture nothing.
    base::Error (*decode)(const Bytes&);
    Bytes input;
    std::string want;
  };
  auto event = [](const Bytes& b) {
    // Each case decodes into a new record, so nothing carries over from one row to the next.
    Event e;
    return e.Unmarshal(b);
  };
  auto actor = [](const Bytes& b) {
    Actor a;
    return a.Unmarshal(b);
  };
  auto filter = [](const Bytes& b) {
    ProcessFilter f;
    return f.Unmarshal(b);
  };
  auto position = [](const Bytes& b) {
    EnvelopePosition p;
    return p.Unmarshal(b);
  };
  auto fragment = [](const Bytes& b) {
    EnvelopeFragmentAndPosition f;
    return f.Unmarshal(b);
  };
  auto message = [](const Bytes& b) {
    LogMessage m;
    return m.Unmarshal(b);
  };
  const std::string kOverflow = "proto: integer overflow";
  const std::string kEOF = "unexpected EOF";
  const std::string kLength = "proto: negative length found during unmarshaling";
  // Some rows depend on exact arithmetic. In "negative tag" the key is 2^34; shifted right by 3 it
  // is 2^31, which reads as -2147483648 in 32 bits. In "unknown field end overflows" the length is
  // 2^63 - 11, so key, nine length bytes and payload come to exactly 2^63 - 1; the two bytes of
  // the empty field before it push the end past the limit. The field 0 end-group row shows that
  // the end-group error takes precedence over the illegal tag.
  const Case cases[] = {
      {"tag 0", event, H("00"), "proto: Event: illegal tag 0 (wire type 0)"},
      {"end group field 1", event, H("0c"), "proto: Event: wiretype end group for non-group"},
      {"end group field 0", event, H("04"), "proto: Event: wiretype end group for non-group"},
      {"negative tag", event, H("80 80 80 80 40"),
       "proto: Event: illegal tag -2147483648 (wire type 0)"},
      {"other record name", fragment, H("00"),
       "proto: EnvelopeFragmentAndPosition: illegal tag 0 (wire type 0)"},
      {"uuid as varint", event, H("08 01"), "proto: wrong wireType = 0 for field ID"},
      {"u64 as bytes", event, H("1a 00"), "proto: wrong wireType = 2 for field Index"},
      {"fixed64 on a known field", event, H("21 00"),
       "proto: wrong wireType = 1 for field ItemCount"},
      {"list of records as varint", position, H("20 00"),
       "proto: wrong wireType = 0 for field EventPositions"},
      {"renamed field",
       [](const Bytes& b) {
         EventPosition p;
         return p.Unmarshal(b);
       },
       H("08 00"), "proto: wrong wireType = 0 for field EventID"},
      {"varint overflow at the end", event, H("18") + Rep(0xff, 10), kOverflow},
      {"varint overflow mid input", event, H("18") + Rep(0xff, 10) + H("01 02"), kOverflow},
      {"key overflow", event, Rep(0xff, 10), kOverflow},
      {"truncated varint", event, H("18 96"), kEOF},
      {"length cut", event, H("12 80"), kEOF},
      {"payload beyond the end", event, H("12 05 61"), kEOF},
      {"length with bit 63", event, H("12 80 80 80 80 80 80 80 80 80 01"), kLength},
      {"length end overflows", event, H("20 01 12 ff ff ff ff ff ff ff ff 7f"), kLength},
      {"uuid of 15 bytes", event, H("0a 0f") + Rep(1, 15), "Invalid UUID"},
      {"packed wire 3", filter, H("33"), "proto: wrong wireType = 3 for field Status"},
      {"packed element past its run", filter, H("32 01 80 01"), kEOF},
      {"unknown wire 6", actor, H("3e"), "proto: illegal wireType 6"},
      {"unknown wire 7", actor, H("3f"), "proto: illegal wireType 7"},
      {"unknown fixed64 cut", actor, H("39 01 02 03 04"), kEOF},
      {"unknown fixed32 cut", actor, H("3d 01 02"), kEOF},
      {"unknown length with bit 63", actor, H("3a 80 80 80 80 80 80 80 80 80 01"), kLength},
      {"unknown group never closed", actor, H("3b 08 01"), kEOF},
      {"unknown field end overflows", actor, H("12 00 3a f5 ff ff ff ff ff ff ff 7f"), kLength},
      {"timestamp tag 0", message, H("0a 01 00"), "proto: Timestamp: illegal tag 0 (wire type 0)"},
      {"timestamp wrong wire", message, H("0a 02 0a 00"),
       "proto: wrong wireType = 2 for field Seconds"},
      {"timestamp nanos wrong wire", message, H("0a 01 15"),
       "proto: wrong wireType = 5 for field Nanos"},
      {"timestamp nanos too big", message, H("0a 06 10 80 94 eb dc 03"),
       "timestamp: &Timestamp{Seconds: 0, Nanos: 1000000000}: nanos not in range [0, 1e9)"},
      {"timestamp after 9999", message, H("0a 07 08 80 83 d1 ff af 07"),
       "timestamp: &Timestamp{Seconds: 253402300800, Nanos: 0} after 10000-01-01"},
  };
  for (const auto& c : cases) {
    base::Error err = c.decode(c.input);
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
}

// Compares with the shared error objects, not the texts, because callers tell these failures apart
// with Is().
TEST(DecodeTest, SharedErrorsKeepTheirIdentity) {
  Event e;
  EXPECT_TRUE(e.Unmarshal(H("18") + Rep(0xff, 10)).Is(ErrIntOverflowVesk()));
  EXPECT_TRUE(e.Unmarshal(H("18 96")).Is(ErrUnexpectedEOF()));
  EXPECT_TRUE(e.Unmarshal(H("12 80 80 80 80 80 80 80 80 80 01")).Is(ErrInvalidLengthVesk()));
}

// ---------------------------------------------------------------- decoding values

TEST(DecodeTest, VarintFieldValues) {
  Event e;
  // 18 is field 3 as a varint; 96 01 gives 22 + 1 * 128 = 150.
  ASSERT_TRUE(e.Unmarshal(H("18 96 01")).ok());
  EXPECT_EQ(e.Index, 150u);
  ASSERT_TRUE(e.Unmarshal(H("18") + Rep(0xff, 9) + H("01")).ok());
  EXPECT_EQ(e.Index, ~uint64_t{0});
  // The field is cleared before its bits are gathered, so the earlier maximum is gone and just the
  // low seven bits of 96, which are 22, remain.
  EXPECT_FALSE(e.Unmarshal(H("18 96")).ok());
  EXPECT_EQ(e.Index, 22u) << "a truncated varint leaves the bits read";
  // Five bytes carry 35 bits; the checksum keeps the low 32, so the extra bits are dropped without
  // an error.
  ASSERT_TRUE(e.Unmarshal(H("28 ff ff ff ff 7f")).ok());
  EXPECT_EQ(e.Checksum.value, 0xffffffffu);
  ASSERT_TRUE(e.Unmarshal(H("18 80 00")).ok());
  EXPECT_EQ(e.Index, 0u) << "non-minimal varints are accepted";

  CoreEvent c;
  ASSERT_TRUE(c.Unmarshal(H("20 ff ff ff ff ff ff ff ff ff 01")).ok());
  EXPECT_EQ(c.ProcessOldStatus, static_cast<Process_Status>(-1));
  // Enum numbers are stored as they arrive, with no check against the named values; 11 (hex) is
  // 17.
  ASSERT_TRUE(c.Unmarshal(H("20 11")).ok());
  EXPECT_EQ(static_cast<int>(c.ProcessOldStatus), 17);

  Actor a;
  a.Online = true;
  ASSERT_TRUE(a.Unmarshal(H("48 80 00")).ok());
  EXPECT_FALSE(a.Online);
  // The last byte adds 20 (hex) shifted left by 35, which is bit 40. A decoder that cut the value
  // to 32 bits before testing it would read false.
  ASSERT_TRUE(a.Unmarshal(H("48 80 80 80 80 80 20")).ok());
  EXPECT_TRUE(a.Online) << "bit 40 alone is true";
  EXPECT_FALSE(a.Unmarshal(H("48 80")).ok());
  EXPECT_TRUE(a.Online) << "a flag is unchanged by a failed varint";
}

TEST(DecodeTest, Identifiers) {
  const UUID kOnes(std::array<uint8_t, 16>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  Event e;
  e.ID = kOnes;
  ASSERT_TRUE(e.Unmarshal(H("0a 00")).ok());
  EXPECT_EQ(e.ID, kOnes) << "an empty payload keeps the identifier";
  // Lengths other than 0 and 16 are refused, and the stored identifier stays as it was.
  EXPECT_FALSE(e.Unmarshal(H("0a 0f") + Rep(2, 15)).ok());
  EXPECT_EQ(e.ID, kOnes);
  ASSERT_TRUE(e.Unmarshal(H("0a 10") + Rep(2, 16)).ok());
  EXPECT_EQ(e.ID[15], 2);

  Envelope env;
  // In a list, an empty payload still adds an element, and with no earlier value to keep that
  // element is zero.
  ASSERT_TRUE(env.Unmarshal(H("1a 00")).ok());
  ASSERT_EQ(env.EventIDs.size(), 1u);
  EXPECT_TRUE(env.EventIDs[0].IsZero());
  EXPECT_EQ(env.Unmarshal(H("1a 03 01 02 03")).Text(), "Invalid UUID");
  ASSERT_EQ(env.EventIDs.size(), 2u) << "the zero identifier is appended before the check";
  EXPECT_TRUE(env.EventIDs[1].IsZero());
}

TEST(DecodeTest, KeysInLongerForms) {
  Event e;
  // 92 00 is the key 12 (hex) written in two bytes: the continuation bit is set and the second
  // byte adds nothing.
  ASSERT_TRUE(e.Unmarshal(H("92 00 01 61")).ok());
  EXPECT_EQ(e.Type, "a") << "a key need not be minimal";
  // The extra byte adds 2^35 to the key, so the field number is 2 + 2^32, which becomes 2 again
  // once cut.
  ASSERT_TRUE(e.Unmarshal(H("92 80 80 80 80 01 01 62")).ok());
  EXPECT_EQ(e.Type, "b") << "the field number is cut to 32 bits";
  EXPECT_EQ(e.Unmarshal(H("90 80 80 80 80 01 01")).Text(),
            "proto: wrong wireType = 0 for field Type");
}

TEST(DecodeTest, PackedAndUnpackedStatusesMix) {
  ProcessFilter f;
  // Key 30 carries a single status and key 32 a packed run. Both append to the same list in input
  // order, and the empty run at the end adds nothing.
  ASSERT_TRUE(f.Unmarshal(H("30 01 32 02 02 03 30 05 32 00")).ok());
  EXPECT_EQ(f.Status, (std::vector<Process_Status>{Process_Status::INITIAL, Process_Status::RUNNING,
                                                   Process_Status::PAUSED, Process_Status::ERROR}));
  ProcessFilter partial;
  EXPECT_FALSE(partial.Unmarshal(H("32 03 01 02 80")).ok());
  EXPECT_EQ(partial.Status.size(), 2u) << "elements read before the failure stay";
}

TEST(DecodeTest, UnknownFieldsAreSkipped) {
  Actor a;
  // field 7 as varint, fixed64, bytes, fixed32, a group, and a group closed by another number
  ASSERT_TRUE(
      a.Unmarshal(H("38 96 01 39 01 02 03 04 05 06 07 08 3a 02 61 62 3d 01 02 03 04")).ok());
  // Inside the outer group come a varint, a text, an empty group, and a group opened as field 5
  // but closed with the key of field 7. The last 3c closes the outer group, and Name follows as
  // proof that the skip ended at the right byte.
  ASSERT_TRUE(a.Unmarshal(H("3b 08 01 1a 01 61 3b 3c 2b 3c 3c 12 01 78")).ok());
  EXPECT_EQ(a.Name, "x");
  // 44 is the end key of field 8, although the group was opened as field 7.
  ASSERT_TRUE(a.Unmarshal(H("3b 08 01 44 12 01 79")).ok());
  EXPECT_EQ(a.Name, "y") << "the end key's number is not compared";
  Envelope e;
  ASSERT_TRUE(e.Unmarshal(H("12 01 00 10 05")).ok());  // field 2 of Envelope is unknown
  EXPECT_EQ(e, Envelope{});
  EXPECT_TRUE(Actor{}.Unmarshal({}).ok());
}

TEST(DecodeTest, DeepGroupsDoNotExhaustTheStack) {
  Actor a;
  // A skipper that called itself once per group would overflow the stack on this input.
  const Bytes deep(1 << 20, 0x3b);  // a million nested groups in field 7
  EXPECT_EQ(a.Unmarshal(deep).Text(), "unexpected EOF");
  Bytes closed = Rep(0x3b, 100000) + Rep(0x3c, 100000);
  EXPECT_TRUE(a.Unmarshal(closed).ok());
}

TEST(DecodeTest, SubRecordsMergeAndOptionalValuesAreCreated) {
  CoreEvent c;
  ASSERT_TRUE(c.Unmarshal(H("12 00")).ok());
  ASSERT_TRUE(c.Actor.has_value());
  EXPECT_EQ(*c.Actor, Actor{});
  // The Actor field occurs twice: first Name "a" and Status 1, then Name "b" and a role. The
  // second changes what it names and leaves Status alone.
  ASSERT_TRUE(c.Unmarshal(H("12 05 12 01 61 20 01 12 06 12 01 62 32 01 72")).ok());
  EXPECT_EQ(c.Actor->Name, "b");
  EXPECT_EQ(c.Actor->Status, Actor_Status::ENABLED) << "fields of the earlier occurrences stay";
  // Unmarshal does not clear the record first, so this role is appended to the one decoded above.
  ASSERT_TRUE(c.Unmarshal(H("12 03 32 01 73")).ok());
  EXPECT_EQ(c.Actor->Roles, (std::vector<std::string>{"r", "s"}));

  LogMessage m;
  // The first time is 10 s and 5 ns, the second holds just 7 ns. Merging them would give 10 s and
  // 7 ns.
  ASSERT_TRUE(m.Unmarshal(H("0a 04 08 0a 10 05 0a 02 10 07")).ok());
  EXPECT_EQ(m.Time, base::TimePoint::FromUnix(0, 7)) << "a time is replaced, not merged";
  const base::TimePoint before = m.Time;
  EXPECT_FALSE(m.Unmarshal(H("0a 07 08 80 83 d1 ff af 07")).ok());
  EXPECT_EQ(m.Time, before);

  ProcessFilter f;
  // The seconds varint is cut after one byte, so the optional is created before its payload proves
  // bad.
  EXPECT_FALSE(f.Unmarshal(H("3a 02 08 80")).ok());
  ASSERT_TRUE(f.StatusChangedFrom.has_value());
  EXPECT_TRUE(f.StatusChangedFrom->IsZero()) << "a failed optional time stays present and zero";
}

TEST(DecodeTest, PartialStateAndParse) {
  Envelope env;
  // The first event is complete, with Type "abc"; the second holds an identifier of two bytes.
  Bytes input = H("22 05 12 03 61 62 63") + H("22 04 0a 02 01 02");
  EXPECT_EQ(env.Unmarshal(input).Text(), "Invalid UUID");
  ASSERT_EQ(env.Events.size(), 2u) << "the failing element stays appended";
  EXPECT_EQ(env.Events[0].Type, "abc");

  // Parse gives the error in place of a record, so callers do not see the partial state that
  // Unmarshal leaves behind.
  auto parsed = Parse<Envelope>(input);
  EXPECT_FALSE(parsed.ok());
  auto good = Parse<Envelope>(H("28 01"));
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good->Last);
}

TEST(DecodeTest, TextsAndItemsAreCopiedByteForByte) {
  Event e;
  // ff fe is not valid UTF-8, and texts are not checked for it. The two items are an empty one and
  // one holding a single zero byte.
  ASSERT_TRUE(e.Unmarshal(H("12 02 ff fe 32 00 32 01 00")).ok());
  EXPECT_EQ(e.Type, "\xff\xfe");
  ASSERT_EQ(e.Items.size(), 2u);
  EXPECT_TRUE(e.Items[0].empty());
  // The expected value is built by count because a literal "\0" would convert to an empty string.
  EXPECT_EQ(e.Items[1].view(), std::string(1, '\0'));
}

// ---------------------------------------------------------------- round trips

template <class T>
void RoundTrip(detail::RandomFiller& filler, int rounds) {
  // Requires of each random record that Size() matches the bytes written, that a second encoding
  // is identical, and that decoding gives back an equal record. A failed ASSERT leaves this
  // function, so the next record type still runs.
  for (int i = 0; i < rounds; ++i) {
    const T original = filler.Make<T>();
    auto bytes = original.Marshal();
    ASSERT_TRUE(bytes.ok()) << T::kInfo.name << ": " << bytes.error().Text();
    ASSERT_EQ(bytes->size(), original.Size()) << T::kInfo.name;
    EXPECT_EQ(*original.Marshal(), *bytes) << T::kInfo.name << ": output is deterministic";
    T back;
    ASSERT_TRUE(back.Unmarshal(*bytes).ok()) << T::kInfo.name;
    EXPECT_EQ(back, original) << T::kInfo.name;
  }
}

TEST(RoundTripTest, RandomRecordsOfEveryType) {
  // The fixed seed makes a failing record come back on the next run.
  detail::RandomFiller filler(20240601);
  // The parameters are taken by value so that decltype(zero) names the record type itself and not
  // a reference to it.
  std::apply([&](auto... zero) { (RoundTrip<decltype(zero)>(filler, 200), ...); }, DataRecords{});
}

// ---------------------------------------------------------------- reuse

// Decoding into a record that was Reset gives what decoding into a fresh one gives, whatever the
// record held before (more or fewer list elements, present or absent optional values), also for
// inputs cut short, which fail part-way.
template <class T>
void ReusedMatchesFresh(detail::RandomFiller& filler, int rounds) {
  // Declared outside the loop on purpose: each round starts from what the previous one left,
  // partial results of failed decodings included.
  T reused;
  for (int i = 0; i < rounds; ++i) {
    Bytes bytes = Encode(filler.Make<T>());
    if (i % 2 == 1 && !bytes.empty())
      bytes.resize(filler.Next(static_cast<uint32_t>(bytes.size())));
    T fresh;
    const base::Error want = fresh.Unmarshal(bytes);
    reused.Reset();
    ASSERT_EQ(reused, T{}) << T::kInfo.name;
    // Errors must match as well as contents, since a cut input is expected to fail in the same way
    // both times.
    EXPECT_EQ(reused.Unmarshal(bytes).Text(), want.Text()) << T::kInfo.name;
    EXPECT_EQ(reused, fresh) << T::kInfo.name;
  }
}

TEST(ReuseTest, DecodingIntoAResetRecordIsDecodingIntoAFreshOne) {
  detail::RandomFiller filler(99);
  std::apply([&](auto... zero) { (ReusedMatchesFresh<decltype(zero)>(filler, 200), ...); },
             std::tuple_cat(DataRecords{}, RpcRecords{}));
}

TEST(ReuseTest, ResetKeepsStorageForTheNextDecoding) {
  Envelope env;
  env.Events.resize(2);
  env.Events[1].Type = std::string(40, 't');
  // The texts are long enough to need heap storage, so an unchanged data() pointer below means the
  // buffer was reused and not that the text sits inside the object.
  env.Events[1].Items = {Item(std::string(100, 'a')), Item(std::string(200, 'b'))};
  const Bytes bytes = Encode(env);

  Envelope m;
  ASSERT_TRUE(m.Unmarshal(bytes).ok());
  // The second element is the one watched, because it shows that elements of a list, and not just
  // the list's own array, outlive Reset.
  const Event* events = m.Events.data();
  const char* type = m.Events[1].Type.data();
  const char* item = m.Events[1].Items[1].data();
  m.Reset();
  EXPECT_EQ(m, Envelope{});
  ASSERT_TRUE(m.Unmarshal(bytes).ok());
  EXPECT_EQ(m, env);
  EXPECT_EQ(m.Events.data(), events);
  EXPECT_EQ(m.Events[1].Type.data(), type);
  EXPECT_EQ(m.Events[1].Items[1].data(), item);

  CoreEvent c;
  c.Actor.emplace().Roles = {std::string(30, 'r')};
  // Decoding its own encoding merges into c, which leaves two equal roles. The pointer is taken
  // afterwards, once the list has stopped growing.
  ASSERT_TRUE(c.Unmarshal(Encode(c)).ok());
  const char* role = c.Actor->Roles[0].data();
  c.Reset();
  EXPECT_FALSE(c.Actor.has_value());
  // The new role has 16 characters and fits the 30-character buffer kept from before, so no
  // allocation is needed and the address can stay the same.
  ASSERT_TRUE(c.Unmarshal(H("12 12 32 10") + Rep('s', 16)).ok());
  EXPECT_EQ(c.Actor->Roles[0].data(), role) << "the optional record came back with its list";
}

TEST(ReuseTest, SharedItemsReferToTheInputAndCopiesOwnTheirBytes) {
  Event e;
  e.Type = "t";
  e.Items = {Item("an item long enough to live on the heap"), Item(""), Item("x")};
  // Held by a pointer so that the test can free the input at a chosen moment while the records
  // live on.
  auto input = std::make_unique<Bytes>(Encode(e));
  const auto* begin = reinterpret_cast<const char*>(input->data());

  Event shared;
  ASSERT_TRUE(shared.UnmarshalShared(*input).ok());
  EXPECT_EQ(shared, e);
  ASSERT_TRUE(shared.Items[0].shared());
  EXPECT_TRUE(shared.Items[0].data() >= begin && shared.Items[0].data() < begin + input->size());
  EXPECT_FALSE(shared.Items[1].shared()) << "an empty item refers to nothing";

  const Event copy = shared;
  // The copies are made before Items[0] is moved from, and cover copying a record, copying a list
  // and assigning a single item.
  std::vector<Item> items = shared.Items;
  Item own;
  own = shared.Items[2];
  Item moved = std::move(shared.Items[0]);
  EXPECT_TRUE(moved.shared()) << "a move carries the reference";
  EXPECT_FALSE(items[0].shared());
  // Buffer() hands out writable text, so the item first takes its own copy of the bytes and drops
  // the reference.
  std::string& buffer = moved.Buffer();
  EXPECT_FALSE(moved.shared());
  EXPECT_EQ(buffer, "an item long enough to live on the heap");
  input.reset();  // from here on, a read through a reference is a use after free
  EXPECT_EQ(copy, e);
  EXPECT_EQ(items, e.Items);
  EXPECT_EQ(own, Item("x"));

  shared.Reset();  // clears the references without reading them
  // The encoded bytes are a temporary that dies with this statement, so the comparison below
  // relies on the items owning their text.
  ASSERT_TRUE(shared.Unmarshal(Encode(e)).ok());
  EXPECT_FALSE(shared.Items[0].shared());
  EXPECT_EQ(shared, e);
}

TEST(RecordTest, GettersOnAbsentRecords) {
  // The static getters accept a null record and return the field's zero value; for the enums that
  // is CONSUMER and PENDING.
  const Actor* none = nullptr;
  EXPECT_EQ(Actor::GetName(none), "");
  EXPECT_EQ(Actor::GetKind(none), Actor_Kind::CONSUMER);
  EXPECT_EQ(Actor::GetStatus(none), Actor_Status::PENDING);
  EXPECT_TRUE(Actor::GetRoles(none).empty());
  EXPECT_TRUE(Actor::GetConfig(none).empty());
  EXPECT_FALSE(Actor::GetOnline(none));
  EXPECT_FALSE(Actor::GetUnresponsive(none));
  EXPECT_TRUE(Actor::GetLastSeen(none).IsZero());
  EXPECT_TRUE(LogEntry::GetMessage(nullptr).Time.IsZero());
  EXPECT_TRUE(PMProcess::GetProcess(nullptr).ID.IsZero());
  // An optional sub-record gives null when absent, whereas the plain ones above give a zero
  // record.
  EXPECT_EQ(CoreEvent::GetActor(nullptr), nullptr);
  EXPECT_EQ(ProcessFilter::GetStatusChangedFrom(nullptr), nullptr);
  EXPECT_EQ(Event::GetChecksum(nullptr).value, 0u);
  EXPECT_TRUE(Event::GetItems(nullptr).empty());

  EnvelopeFragmentAndPosition f;
  EXPECT_EQ(f.GetFragment(), nullptr);
  f.Fragment.emplace();
  ASSERT_NE(f.GetFragment(), nullptr);
  EXPECT_EQ(*f.GetFragment(), Envelope{});

  LogEntry entry;
  entry.Message.Text = "kept";
  LogMessage copy = entry.GetMessage();
  copy.Text = "changed";
  EXPECT_EQ(entry.Message.Text, "kept") << "sub-records are returned as copies";
  // The addresses are compared because equal text alone would not tell a reference from a copy.
  EXPECT_EQ(&entry.GetNodeID(), &entry.NodeID) << "texts are returned as the record's own";
}

TEST(RecordTest, GetConfigEntryAndReset) {
  Actor a;
  // With a duplicate key the first entry wins. Keys are case-sensitive, and a missing key gives
  // the same empty text as an empty value, so callers cannot tell the two apart.
  a.Config = {{"k", "first"}, {"k", "second"}, {"empty", ""}};
  EXPECT_EQ(a.GetConfigEntry("k"), "first");
  EXPECT_EQ(a.GetConfigEntry("K"), "");
  EXPECT_EQ(a.GetConfigEntry("missing"), "");
  EXPECT_EQ(a.GetConfigEntry("empty"), "");

  a.ID[0] = 1;
  a.AccountID[0] = 2;
  a.Roles = {"r"};
  a.LastSeen = base::TimePoint::Now();
  a.Reset();
  EXPECT_EQ(a, Actor{});
  EXPECT_TRUE(a.ID.IsZero());
  EXPECT_TRUE(a.LastSeen.IsZero());

  OutputRequest o;
  o.Context.emplace();
  o.Envelope.emplace();
  o.Output = "out";
  o.Close = true;
  // After Reset both optional records must read as null, not as present zero records, or they
  // would be written again by the next encoding.
  o.Reset();
  EXPECT_EQ(o.GetContext(), nullptr);
  EXPECT_EQ(o.GetEnvelope(), nullptr);
  EXPECT_EQ(o.GetOutput(), "");
  EXPECT_FALSE(o.GetClose());
}

}  // namespace
}  // namespace vesk::api
