/*
 * Feeds hand-built fragments to the validator and checks its errors, flags and stored event
 * states. Ev and Frag build the records, while Crc and Hex compute the expected checksums and
 * their printed form. A table drives most sequences, with a new validator for each case; separate
 * tests cover the wrong-envelope error, the state left by a failed Add, and IsNext with the
 * types-known flag.
 */
#include "vesk/tools/envelope_validator.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::tools {
namespace {

using api::Envelope;
using api::Event;
using api::Item;
using api::UUID;

// The fixed first byte keeps every identifier nonzero, even for n = 0, so none is mistaken for a
// missing one.
UUID Id(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[0] = 0xee;
  b[15] = n;
  return UUID(b);
}

// These constants must stay above the checksum constants that use them, because dynamic
// initialization within a file follows definition order.
const UUID kEnv = Id(100);
const UUID kA = Id(1);
const UUID kB = Id(2);

// The event checksum computed in one pass over the joined bytes, independently of the
// validator's running form.
uint32_t Crc(const UUID& id, const std::string& type, const std::vector<std::string>& items) {
  // Joining without separators mirrors the checksum rule: items "x" and "y" give the same value as
  // the single item "xy".
  std::string all(id.bytes().begin(), id.bytes().end());
  all += type;
  for (const std::string& item : items) all += item;
  return api::Checksum{}.Update(all).value;
}

// Must match the validator's own 0x%x format: lower case and without leading zeros, so 0xab and
// not 0x000000ab.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// The defaults of 0 for count and checksum mean "not announced", so a test passes them only in the
// fragment that announces them.
Event Ev(const UUID& id, std::string type, uint64_t index, std::vector<std::string> items = {},
         uint64_t count = 0, uint32_t checksum = 0) {
  Event e;
  e.ID = id;
  e.Type = std::move(type);
  e.Index = index;
  e.ItemCount = count;
  e.Checksum.value = checksum;
  for (std::string& item : items) e.Items.emplace_back(std::move(item));
  return e;
}

// An empty `announced` list leaves the list the validator already holds in place, which lets
// follow-up fragments omit it.
Envelope Frag(std::vector<UUID> announced, std::vector<Event> events, const UUID& id = kEnv) {
  Envelope f;
  f.ID = id;
  f.EventIDs = std::move(announced);
  f.Events = std::move(events);
  return f;
}

const uint32_t kCrcAxy = Crc(kA, "t", {"x", "y"});
// With no items this is just the seed over identifier and type, the value by which an empty event
// completes.
const uint32_t kCrcAEmpty = Crc(kA, "t", {});

struct Case {
  const char* name;
  std::vector<Envelope> fragments;  // every fragment but the last must be accepted
  std::string error;                // of the last Add; empty: none
  bool complete;                    // after the last Add
};

TEST(EnvelopeValidatorTest, FragmentSequences) {
  // In the two-fragment case, "x" brings the item count to 1 with no total known; "y" then brings
  // it to 2, equal to the announced 2, and the running checksum matches. In failing cases the
  // `complete` column often shows the state from before the last Add, since an event error returns
  // before the flags are recomputed: "items after completion" stays true, and "wrong checksum"
  // stays at its initial false. An unannounced event differs: the flags are recomputed as
  // complete, and the error comes from the later count comparison.
  const Case cases[] = {
      {"empty first fragment completes", {Frag({}, {})}, "", true},
      {"two fragments, count and checksum last",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"})}), Frag({kA}, {Ev(kA, "", 2, {"y"}, 2, kCrcAxy)})},
       "",
       true},
      {"checksum announced first, count later",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"}, 0, kCrcAxy)}), Frag({}, {Ev(kA, "t", 2, {"y"}, 2)})},
       "",
       true},
      {"zero-item event completes by its checksum",
       {Frag({kA}, {Ev(kA, "t", 1)}), Frag({kA}, {Ev(kA, "t", 2, {}, 0, kCrcAEmpty)})},
       "",
       true},
      {"after completion, count and checksum alone advance the index",
       {Frag({kA, kB}, {Ev(kA, "t", 1, {"x", "y"}, 2, kCrcAxy), Ev(kB, "u", 1)}),
        Frag({kA, kB}, {Ev(kA, "", 2, {}, 2, kCrcAxy), Ev(kB, "", 2, {}, 0, Crc(kB, "u", {}))})},
       "",
       true},
      {"events without announced identifiers",
       {Frag({}, {Ev(kA, "t", 1, {"x"})})},
       "Expecting 0 events, got 1",
       true},
      {"unannounced extra event",
       {Frag({kA}, {Ev(kA, "t", 1, {"x", "y"}, 2, kCrcAxy), Ev(kB, "u", 1, {"z"})})},
       "Expecting 1 events, got 2",
       true},
      {"count reached with no checksum",
       {Frag({kA}, {Ev(kA, "t", 1, {"x", "y"}, 2)})},
       "Checksum error. Expected 0x0, got " + Hex(kCrcAxy),
       false},
      {"wrong checksum",
       {Frag({kA}, {Ev(kA, "t", 1, {"x", "y"}, 2, 0x1234abcd)})},
       "Checksum error. Expected 0x1234abcd, got " + Hex(kCrcAxy),
       false},
      {"items after completion",
       {Frag({kA}, {Ev(kA, "t", 1, {"x", "y"}, 2, kCrcAxy)}), Frag({kA}, {Ev(kA, "t", 2, {"z"})})},
       "Event validator already complete. Next events can only contains ItemCount & Checksum, "
       "not Items",
       true},
      {"first index 2",
       {Frag({kA}, {Ev(kA, "t", 2, {"x"})})},
       "Invalid event " + kA.String() + " index. Expected 1, got 2",
       false},
      {"repeated index",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"})}), Frag({kA}, {Ev(kA, "t", 1, {"y"})})},
       "Invalid event " + kA.String() + " index. Expected 2, got 1",
       false},
      {"first event without identifier",
       {Frag({kA}, {Ev(UUID(), "t", 1)})},
       "First Event must have an ID",
       false},
      {"first event without type",
       {Frag({kA}, {Ev(kA, "", 1)})},
       "First Event must have a Type",
       false},
      {"type changed",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"})}), Frag({kA}, {Ev(kA, "u", 2, {"y"})})},
       "Event type changed. Previously had t, and got u at index 2",
       false},
      {"inconsistent count",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"}, 3)}), Frag({kA}, {Ev(kA, "t", 2, {"y"}, 4)})},
       "Inconsistent ItemCount at index 2. Previously had 3, got 4",
       false},
      {"inconsistent checksum",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"}, 0, 0xab)}), Frag({kA}, {Ev(kA, "t", 2, {"y"}, 0, 0xcd)})},
       "Inconsistent Checksum at index 2. Previously had 0xab, got 0xcd",
       false},
      {"fragment of another envelope",
       {Frag({kA}, {Ev(kA, "t", 1, {"x"})}), Frag({kA}, {Ev(kA, "t", 2, {"y"})}, Id(101))},
       "Wrong envelope",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeValidator v;
    // Written as i + 1 < size to leave out the last fragment without subtracting from an unsigned
    // size. An error converts to true when set, so ASSERT_FALSE means the fragment was accepted.
    for (size_t i = 0; i + 1 < c.fragments.size(); ++i) {
      ASSERT_FALSE(v.Add(c.fragments[i])) << "fragment " << i;
    }
    base::Error err = v.Add(c.fragments.back());
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(v.Complete(), c.complete);
    // Valid() is checked only without an error, because the two can disagree: one unannounced
    // event with an empty list leaves the flag true while Add returns "Expecting 0 events, got 1".
    if (c.error.empty()) {
      EXPECT_EQ(v.Valid(), c.complete);
    }
  }
}

TEST(EnvelopeValidatorTest, WrongEnvelopeIsTheSentinel) {
  EnvelopeValidator v;
  ASSERT_FALSE(v.Add(Frag({kA}, {Ev(kA, "t", 1, {"x"})})));
  // Index 2 is the right next index for this event, so the foreign envelope identifier is the only
  // reason for refusal.
  EXPECT_TRUE(v.Add(Frag({kA}, {Ev(kA, "t", 2)}, Id(7))).Is(ErrWrongEnvelope()));
}

TEST(EnvelopeValidatorTest, FailedAddKeepsEarlierEventsAndNotTheFailingOne) {
  EnvelopeValidator v;
  // A is stored first; B then fails because an unseen event must start at index 1. The envelope
  // identifier and the event list were adopted before either event was looked at.
  base::Error err = v.Add(Frag({kA, kB}, {Ev(kA, "t", 1, {"x"}), Ev(kB, "u", 2, {"y"})}));
  ASSERT_TRUE(err);
  EXPECT_EQ(v.EnvelopeID(), kEnv);
  EXPECT_EQ(v.ExpectedEvents(), (std::vector<UUID>{kA, kB}));
  ASSERT_NE(v.FindEvent(kA), nullptr);
  EXPECT_EQ(v.FindEvent(kA)->CurrentIndex, 1u);
  // The failing event leaves no entry, so it would still be expected at index 1.
  EXPECT_EQ(v.FindEvent(kB), nullptr);
}

TEST(EnvelopeValidatorTest, IsNextAndEventTypesKnown) {
  EnvelopeValidator v;
  EXPECT_TRUE(v.IsNext(Frag({}, {})));
  EXPECT_FALSE(v.IsNext(Frag({kA}, {Ev(kA, "t", 2)})));
  ASSERT_FALSE(v.Add(Frag({kA, kB}, {Ev(kA, "t", 1, {"x"})})));
  // Only one of the two announced events has been seen, so the sizes differ and the flag cannot be
  // set yet.
  EXPECT_FALSE(v.EventTypesKnown());
  // Mixed positions: A next, B not.
  EXPECT_FALSE(v.IsNext(Frag({}, {Ev(kA, "", 2), Ev(kB, "u", 2)})));
  // A has reached index 1 and B is new, so 2 and 1 are the right next indexes. The empty type does
  // not matter to IsNext.
  EXPECT_TRUE(v.IsNext(Frag({}, {Ev(kA, "", 2), Ev(kB, "u", 1)})));
  ASSERT_FALSE(v.Add(Frag({}, {Ev(kB, "u", 1)})));
  EXPECT_TRUE(v.EventTypesKnown());
  // Knowing the types is independent of completion: neither event has announced a count or
  // checksum, so both remain open.
  EXPECT_FALSE(v.Complete());
  EXPECT_EQ(v.Check().Text(), "Incomplete error");
}

}  // namespace
}  // namespace vesk::tools
