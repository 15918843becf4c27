/*
 * Pins down the generic enumeration helpers on a few sample types: values turned into text, text
 * read back, and the constants held in the traits. Failures are compared by their full message, so
 * a changed wording breaks these tests. Each test builds its own values and shares no state with
 * the others.
 */
#include "vesk/api/enums.h"

#include <gtest/gtest.h>

namespace vesk::api {
namespace {

TEST(EnumsTest, StringGivesNameOrNumber) {
  EXPECT_EQ(String(Actor_Kind::EMITTER), "EMITTER");
  // EnvelopeEvent_Status goes from 1 to 3, so the table search finds nothing for 2 and the number
  // itself is printed.
  EXPECT_EQ(String(static_cast<EnvelopeEvent_Status>(2)), "2");
  EXPECT_EQ(String(static_cast<Actor_Kind>(-1)), "-1");
  EXPECT_EQ(String(EnvelopeEvent_Status::STALLED), "STALLED");
  // The sharp flag switches %v from the name to the number, hence the 2 in the last place.
  EXPECT_EQ(base::Format("%v %s %d %#v", Process_Status::RUNNING, Process_Status::RUNNING,
                         Process_Status::RUNNING, Process_Status::RUNNING),
            "RUNNING RUNNING 2 2");
}

TEST(EnumsTest, MarshalText) {
  EXPECT_EQ(MarshalText(Process_Status::ERROR).value(), "ERROR");
  auto bad = MarshalText(static_cast<Process_Status>(6));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Invalid Process_Status value: 6");
  EXPECT_EQ(MarshalText(static_cast<Actor_Kind>(7)).error().Text(), "Invalid Actor_Kind value: 7");
}

TEST(EnumsTest, UnmarshalText) {
  // The whole upper-cased text must match: "consumers" becomes CONSUMERS, which is not CONSUMER,
  // and a blank at either end is kept and spoils the match.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"worker", true}, {"Worker", true}, {"WORKER", true},   {"consumers", false},
               {"1", false},     {"", false},      {" WORKER", false}, {"WORKER ", false}};
  for (const auto& c : cases) {
    // Starts at a value other than WORKER, so that a missing write on success and a stray write on
    // failure both show up.
    Actor_Kind k = Actor_Kind::EMITTER;
    base::Error err = UnmarshalText(k, c.text);
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << c.text;
      EXPECT_EQ(k, Actor_Kind::WORKER);
    } else {
      EXPECT_EQ(err.Text(), "Invalid Actor_Kind: " + c.text);
      EXPECT_EQ(k, Actor_Kind::EMITTER) << "value must stay unchanged";
    }
  }
  LogLevel level = LogLevel::WARNING;
  EXPECT_EQ(UnmarshalText(level, "").Text(), "Invalid LogLevel: ");
  // Unicode upper-casing: long s and dotless i become ASCII letters.
  ActorProcessingState_Status st{};
  EXPECT_TRUE(UnmarshalText(st, "\xC5\xBFucce\xC5\xBF\xC5\xBF").ok());
  EXPECT_EQ(st, ActorProcessingState_Status::SUCCESS);
  PipelineInfo_Status p{};
  EXPECT_TRUE(UnmarshalText(p, "\xC4\xB1nact\xC4\xB1ve").ok());
  EXPECT_EQ(p, PipelineInfo_Status::INACTIVE);
}

TEST(EnumsTest, TraitsCarryNamesAndPaths) {
  EXPECT_EQ(EnumTraits<Account_CSROrigin>::kPath, (std::array<int, 2>{2, 2}));
  EXPECT_EQ(EnumTraits<LogLevel>::kPath, (std::array<int, 1>{0}));
  EXPECT_EQ(EnumTraits<Actor_Kind>::kFullName, "vesk.Actor_Kind");
  EXPECT_FALSE(EnumTraits<EnvelopeAck_ReceptionStatus>::kTextForm);
  EXPECT_FALSE(EnumTraits<Registration_Status>::kTextForm);
  EXPECT_TRUE(EnumTraits<ActorProcessingState_Status>::kTextForm);
}

}  // namespace
}  // namespace vesk::api
