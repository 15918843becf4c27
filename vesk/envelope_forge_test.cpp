/*
 * Forges envelopes from different item lists and compares each field, the checksum and the
 * validator's verdict, then checks which identifiers are new when an event is wrapped again.
 */
#include "vesk/envelope_forge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/tools/envelope_validator.h"

namespace vesk {
namespace {

TEST(ForgeEnvelopeTest, OneEventThatTheValidatorAccepts) {
  // The last case has three items, one of them empty: it adds no bytes to the checksum but still
  // counts in ItemCount, which must be 3.
  const std::vector<std::vector<api::Item>> cases = {{}, {"a"}, {"", "bc", std::string(3000, 'x')}};
  for (const auto& items : cases) {
    SCOPED_TRACE(items.size());
    api::Envelope env = ForgeEnvelopeFromItems("kind", items);
    ASSERT_EQ(env.Events.size(), 1u);
    const api::Event& ev = env.Events[0];
    EXPECT_FALSE(env.ID.IsZero());
    EXPECT_FALSE(ev.ID.IsZero());
    EXPECT_NE(env.ID, ev.ID);
    EXPECT_EQ(env.EventIDs, std::vector<api::UUID>{ev.ID});
    EXPECT_FALSE(env.Last);
    EXPECT_EQ(ev.Type, "kind");
    EXPECT_EQ(ev.Index, 1u);
    EXPECT_EQ(ev.ItemCount, items.size());
    EXPECT_EQ(ev.Items, items);
    // Checksum over the identifier's bytes, the type, then the items, nothing in between.
    std::string covered(ev.ID.bytes().begin(), ev.ID.bytes().end());
    covered += "kind";
    for (const api::Item& item : items) covered += item.view();
    // One update over the joined bytes must equal the forge's update per item; for the single item
    // "a" the text after the identifier is "kinda".
    EXPECT_EQ(ev.Checksum, api::Checksum{}.Update(covered));

    tools::EnvelopeValidator v;
    EXPECT_FALSE(v.Add(env));
    EXPECT_TRUE(v.Valid());
  }
}

TEST(ForgeEnvelopeTest, EveryEnvelopeGetsNewIdentifiers) {
  api::Envelope a = ForgeEnvelopeFromItems("t", {"x"});
  // Wrapping an existing event again renews the envelope's identifier only; the event keeps its
  // own.
  api::Envelope b = ForgeEnvelopeFromEvent(a.Events[0]);
  EXPECT_NE(a.ID, b.ID);
  EXPECT_EQ(b.Events, a.Events);
  EXPECT_NE(ForgeEnvelopeFromItems("t", {"x"}).Events[0].ID, a.Events[0].ID);
}

}  // namespace
}  // namespace vesk
