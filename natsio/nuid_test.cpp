/*
 * Checks identifiers for length, alphabet and repeats over 100,000 draws from the shared
 * generator, then uses private generators to compare prefixes. The last test covers the inbox
 * form.
 */
#include "natsio/nuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace natsio {
namespace {

bool InAlphabet(const std::string& s) {
  return s.find_first_not_of(Nuid::kDigits) == std::string::npos;
}

TEST(NuidTest, UniqueIdentifiersOfTheRightShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 100'000; ++i) {
    std::string id = NewNuid();
    ASSERT_EQ(id.size(), Nuid::kLength) << id;
    ASSERT_TRUE(InAlphabet(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
}

TEST(NuidTest, OneGeneratorKeepsItsPrefixAndAdvancesItsSequence) {
  Nuid a;
  const std::string first = a.Next();
  const std::string second = a.Next();
  // The prefixes match unless the sequence runs out between the two calls, which at most 332 of
  // the 62^10 sequence values could cause.
  EXPECT_EQ(first.substr(0, Nuid::kPrefixLength), second.substr(0, Nuid::kPrefixLength));
  EXPECT_NE(first, second);
  // Independent generators draw independent prefixes.
  Nuid b;
  EXPECT_NE(b.Next().substr(0, Nuid::kPrefixLength), first.substr(0, Nuid::kPrefixLength));
}

TEST(NuidTest, InboxIsThePlainPrefixAndAnIdentifier) {
  const std::string inbox = NewInbox();
  ASSERT_EQ(inbox.size(), 29u);
  EXPECT_EQ(inbox.substr(0, 7), "_INBOX.");
  EXPECT_TRUE(InAlphabet(inbox.substr(7)));
}

}  // namespace
}  // namespace natsio
