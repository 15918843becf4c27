// Equal and VerboseEqual: operand resolution, the first-difference messages per kind of field,
// and agreement of the two on random records.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vesk/api/detail/random_fill.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace vesk::api {
namespace {

// An identifier that was never set prints in this form, so the expected messages below use it for
// default-built records.
const std::string kZeroID = "00000000-0000-0000-0000-000000000000";
// The text of a default-built time point, which is year 1 and not the Unix epoch.
const std::string kZeroTime = "0001-01-01 00:00:00 +0000 UTC";

// VerboseEqual returns an error that describes the difference, and an empty error when there is
// none. The marker makes the equal case comparable as text too.
std::string Text(const base::Error& err) { return err ? err.Text() : "<equal>"; }

// Covers what may stand on either side before any field is compared: nothing, a null pointer, a
// value, a pointer, or a record of another type. The static forms take the left side as a pointer
// because a member call needs an existing object.
TEST(EqualityTest, OperandResolution) {
  Actor a;
  const Actor* absent = nullptr;
  Actor* absent_mutable = nullptr;
  Account other;
  // Both calls are evaluated while the table is built, so each row holds finished results and the
  // loop only compares them.
  const struct {
    const char* name;
    bool equal;
    base::Error verbose;
    std::string want;
  } cases[] = {
      {"absent vs nothing", Actor::Equal(absent, nullptr), Actor::VerboseEqual(absent, nullptr),
       "<equal>"},
      {"present vs nothing", a.Equal(nullptr), a.VerboseEqual(nullptr),
       "that == nil && this != nil"},
      {"present vs other type", a.Equal(other), a.VerboseEqual(other),
       "that is not of type *Actor"},
      {"absent vs other type", Actor::Equal(absent, &other), Actor::VerboseEqual(absent, &other),
       "that is not of type *Actor"},
      {"absent vs absent pointer", Actor::Equal(absent, absent),
       Actor::VerboseEqual(absent, absent), "<equal>"},
      {"present vs absent pointer", a.Equal(absent_mutable), a.VerboseEqual(absent_mutable),
       "that is type *Actor but is nil && this != nil"},
      {"absent vs value", Actor::Equal(absent, a), Actor::VerboseEqual(absent, a),
       "that is type *Actor but is not nil && this == nil"},
      {"absent vs pointer", Actor::Equal(absent, &a), Actor::VerboseEqual(absent, &a),
       "that is type *Actor but is not nil && this == nil"},
      {"value copy", a.Equal(Actor(a)), a.VerboseEqual(Actor(a)), "<equal>"},
      {"pointer", a.Equal(&a), a.VerboseEqual(&a), "<equal>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.verbose), c.want) << c.name;
    // Equal must be true exactly where the expected text is the marker for no difference, which
    // ties the two functions together in every row.
    EXPECT_EQ(c.equal, c.want == "<equal>") << c.name;
  }
  const Process* no_process = nullptr;
  EXPECT_EQ(Text(Process::VerboseEqual(no_process, Process{})),
            "that is type *Process but is not nil && this == nil");
}

// The first-difference message of a pair of records that differ as the case says.
template <class T, class Change>
std::string Difference(Change change, T base = T{}) {
  // Works on a copy, so the change is the only difference between the two records. The right side
  // is passed by value to Equal and by pointer to VerboseEqual, which exercises both kinds of
  // operand.
  T other = base;
  change(other);
  EXPECT_FALSE(base.Equal(other));
  return Text(base.VerboseEqual(&other));
}

TEST(EqualityTest, FieldKinds) {
  const UUID id = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
  EXPECT_EQ(Difference<Actor>([&](Actor& x) { x.AccountID = id; }),
            "AccountID this(" + kZeroID + ") Not Equal that(3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c)");
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Name = "b"; }), "Name this() Not Equal that(b)");
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Kind = Actor_Kind::WORKER; }),
            "Kind this(CONSUMER) Not Equal that(WORKER)");
  // A number without a name is printed as the number, so the message still tells the two sides
  // apart.
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Kind = static_cast<Actor_Kind>(9); }),
            "Kind this(CONSUMER) Not Equal that(9)");
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Online = true; }),
            "Online this(false) Not Equal that(true)");
  // The second argument counts nanoseconds: 5000 of them are 5 microseconds, printed as .000005
  // after the epoch second.
  EXPECT_EQ(
      Difference<Actor>([](Actor& x) { x.LastSeen = base::TimePoint::FromUnix(0, 5000); }),
      "LastSeen this(" + kZeroTime + ") Not Equal that(1970-01-01 00:00:00.000005 +0000 UTC)");
  // This is the largest uint64 value, 2^64 - 1; it would come out as -1 if the message went
  // through a signed type.
  EXPECT_EQ(Difference<Event>([](Event& x) { x.Index = 18446744073709551615u; }),
            "Index this(0) Not Equal that(18446744073709551615)");
  EXPECT_EQ(Difference<Event>([](Event& x) { x.Checksum = Checksum{7}; }),
            "Checksum this(0) Not Equal that(7)");

  // Lists: the lengths first, then the lowest unequal element.
  Actor roles;
  roles.Roles = {"reader", "admin"};
  // Both lists have two elements and agree at index 0, so the message names index 1.
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Roles[1] = "user"; }, roles),
            "Roles this[1](admin) Not Equal that[1](user)");
  // With 2 roles against 1, the message carries the lengths, although the first elements differ as
  // well.
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Roles = {"other"}; }, roles),
            "Roles this(2) Not Equal that(1)");
  Event items;
  items.Items = {Item("abc")};
  // Items print as decimal bytes: "abc" is 97 98 99, and the changed last letter gives 100.
  EXPECT_EQ(Difference<Event>([](Event& x) { x.Items[0] = Item("abd"); }, items),
            "Items this[0]([97 98 99]) Not Equal that[0]([97 98 100])");
  Actor config;
  config.Config = {{"a", "1"}};
  EXPECT_EQ(Difference<Actor>([](Actor& x) { x.Config[0].Value = "2"; }, config),
            "Config this[0]({a 1}) Not Equal that[0]({a 2})");
  ProcessFilter statuses;
  statuses.Status = {Process_Status::RUNNING};
  EXPECT_EQ(Difference<ProcessFilter>([](ProcessFilter& x) { x.Status[0] = Process_Status::DONE; },
                                      statuses),
            "Status this[0](RUNNING) Not Equal that[0](DONE)");
  EnvelopePosition positions;
  // One default-built element is enough: both sides have length 1, and only Index, 0 against 3,
  // differs inside it.
  positions.EventPositions.resize(1);
  EXPECT_EQ(Difference<EnvelopePosition>([](EnvelopePosition& x) { x.EventPositions[0].Index = 3; },
                                         positions),
            "EventPositions this[0](&EventPosition{EventID:" + kZeroID +
                ",Index:0,ItemCount:0,}) Not Equal that[0](&EventPosition{EventID:" + kZeroID +
                ",Index:3,ItemCount:0,})");

  // An always-present sub-record prints in braces, an optional one through its short form.
  EXPECT_EQ(
      Difference<LogEntry>([](LogEntry& x) { x.Message.Text = "a"; }),
      "Message this({" + kZeroTime + " NOTICE }) Not Equal that({" + kZeroTime + " NOTICE a})");
  CoreEvent named;
  named.Name = "actor.update";
  // Name is the same on both sides and so stays out of the message. An unset sub-record prints as
  // nil, while an emplaced one is present even though all its fields are defaults.
  EXPECT_EQ(Difference<CoreEvent>([](CoreEvent& x) { x.Actor.emplace(); }, named),
            "Actor this(nil) Not Equal that(" + Actor{}.String() + ")");
}

// For a list of events the message prints each differing event in full, without going down to the
// item that differs. Events[0] is equal on both sides, so index 1 is named; "hi" is 104 105 and
// "ho" is 104 111.
TEST(EqualityTest, EnvelopeReportsTheWholeEvent) {
  Envelope a;
  a.Events.resize(2);
  a.Events[1].Type = "t";
  a.Events[1].Items = {Item("hi")};
  Envelope b = a;
  b.Events[1].Items[0] = Item("ho");
  EXPECT_EQ(Text(a.VerboseEqual(b)), "Events this[1]({" + kZeroID +
                                         " t 0 0 0 [[104 105]]}) Not Equal that[1]({" + kZeroID +
                                         " t 0 0 0 [[104 111]]})");
}

TEST(EqualityTest, TimesCompareAsInstants) {
  LogMessage utc;
  utc.Time = base::TimePoint::FromUnix(1700000000, 5);
  LogMessage east = utc;
  // Same instant, shown one hour further east: the printed times would differ, yet the records
  // must count as equal.
  east.Time = utc.Time.In(3600, "CET");
  EXPECT_TRUE(utc.Equal(east));
  EXPECT_FALSE(utc.VerboseEqual(east));
}

// The bounds are optional, and the message depends on which side lacks one. A bound set only on
// the left gets a sentence of its own; one set only on the right uses the usual form with <nil> on
// the left.
TEST(EqualityTest, ProcessFilterBounds) {
  const base::TimePoint t = base::TimePoint::FromUnix(1700000000);
  ProcessFilter none;
  ProcessFilter from;
  from.StatusChangedFrom = t;
  ProcessFilter to;
  to.StatusChangedTo = t;
  ProcessFilter to_same_instant;
  // Moves the zone by minus one hour but keeps the instant, so this filter has to equal the one in
  // UTC.
  to_same_instant.StatusChangedTo = t.In(-3600);

  EXPECT_TRUE(none.Equal(ProcessFilter{}));
  EXPECT_TRUE(to.Equal(to_same_instant));
  EXPECT_EQ(Text(from.VerboseEqual(none)),
            "this.StatusChangedFrom != nil && that1.StatusChangedFrom == nil");
  EXPECT_EQ(Text(to.VerboseEqual(none)),
            "this.StatusChangedTo != nil && that1.StatusChangedTo == nil");
  EXPECT_EQ(Text(none.VerboseEqual(from)),
            "StatusChangedFrom this(<nil>) Not Equal that(2023-11-14 22:13:20 +0000 UTC)");
  ProcessFilter later;
  // One second later than the other bound, so with both set the message shows two times, 22:13:20
  // and 22:13:21.
  later.StatusChangedTo = base::TimePoint::FromUnix(1700000001);
  EXPECT_EQ(Text(to.VerboseEqual(later)),
            "StatusChangedTo this(2023-11-14 22:13:20 +0000 UTC) Not Equal that(2023-11-14 "
            "22:13:21 +0000 UTC)");
}

TEST(EqualityTest, FirstDifferenceInDeclarationOrderAndMaskedKey) {
  Account a;
  Account b;
  // Three fields differ here, but only the first is reported; Cert and APIKey must not appear in
  // the message.
  b.CSROrigin = Account_CSROrigin::AUTHACCOUNT;
  b.Cert = "cert";
  b.APIKey = "k2";
  EXPECT_EQ(Text(a.VerboseEqual(b)), "CSROrigin this(ANONYMOUS) Not Equal that(AUTHACCOUNT)");

  a.APIKey = "key-one";
  b = a;
  b.APIKey = "key-two";
  // The keys are compared by their real content but printed as a fixed mask, so two different keys
  // give the same text on both sides.
  EXPECT_EQ(Text(a.VerboseEqual(b)), "APIKey this(********) Not Equal that(********)");
  a.APIKey.clear();
  // An empty key prints as nothing and not as the mask, so a message still shows whether a key was
  // set.
  EXPECT_EQ(Text(a.VerboseEqual(b)), "APIKey this() Not Equal that(********)");
}

TEST(EqualityTest, OptionalIdentifier) {
  ActorLogRequest with;
  with.EnvelopeID = MustUUIDFromString("3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c");
  ActorLogRequest without;
  // Follows the same pattern as the optional time bounds: the wording changes with the side on
  // which the identifier is missing.
  EXPECT_EQ(Text(with.VerboseEqual(without)), "this.EnvelopeID != nil && that1.EnvelopeID == nil");
  EXPECT_EQ(Text(without.VerboseEqual(with)),
            "EnvelopeID this(<nil>) Not Equal that(3f2b8c1e-7a4d-4e9b-a1c2-5d6e7f8a9b0c)");
}

// Equal and VerboseEqual agree, and a record equals its copy, for random pairs of every type.
template <class T>
void ExpectAgreement(detail::RandomFiller& fill) {
  for (int i = 0; i < 50; ++i) {
    const T a = fill.Make<T>();
    // Two independently filled records would rarely be equal, so some rounds reuse a copy;
    // otherwise the agreement check would see hardly anything but unequal pairs.
    const T b = fill.Next(3) == 0 ? a : fill.Make<T>();
    // An error converts to true when there is a difference, hence the negation before it is
    // compared with Equal.
    EXPECT_EQ(a.Equal(b), !a.VerboseEqual(b)) << T::kInfo.name << " " << Text(a.VerboseEqual(b));
    EXPECT_TRUE(a.Equal(T(a))) << T::kInfo.name;
    EXPECT_FALSE(a.VerboseEqual(&a)) << T::kInfo.name;
  }
}

TEST(EqualityTest, EqualAgreesWithVerboseEqual) {
  detail::RandomFiller fill(7);
  // The default-built tuple serves only as a list of types: the fold calls ExpectAgreement once
  // per element type, and the values in r are not used.
  std::apply([&](auto... r) { (ExpectAgreement<decltype(r)>(fill), ...); }, DataRecords{});
  std::apply([&](auto... r) { (ExpectAgreement<decltype(r)>(fill), ...); }, RpcRecords{});
}

}  // namespace
}  // namespace vesk::api
