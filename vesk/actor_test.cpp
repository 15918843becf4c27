/*
 * Checks how an actor reads its settings, how the actor table files actors, and what passes
 * between an actor and its host. The fixture makes each actor on a shared TestHost, which records
 * the processing ends and log lines that the tests then read back. No test sets a session, so
 * sending reaches the point where a connection is needed and fails there. The last test drops the
 * host while the actor lives on, to separate what the actor holds itself from what it asks of its
 * host.
 */
#include "vesk/actor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "natsio/status.h"
#include "vesk/actor_test_host.h"
#include "vesk/envelope_test_fragments.h"

namespace vesk {
namespace {

using testing::TestActorOptions;
using testing::TestHost;
using testing::TestId;

class ActorTest : public ::testing::Test {
 protected:
  // Makes the actor with TestId(1) and the name "a1", so tests can compare reported identifiers
  // with TestId(1). The settings travel in the service part of the options, where the setting
  // getters find them.
  std::shared_ptr<Actor> MakeActor(config::ConfigMap settings,
                                   api::Actor_Kind kind = api::Actor_Kind::WORKER) {
    ActorOptions o = TestActorOptions(TestId(1), "a1", kind);
    o.Service.Type = "svc";
    o.Service.Settings = std::move(settings);
    return Actor::Make(host_, o);
  }

  // The test's own reference to the host. GoogleTest builds a new fixture for each test, so ends
  // and log lines from one test do not show up in another.
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
};

// The result of one getter: its value in text form, or the fault's text.
struct Got {
  // Empty after a fault, but also when the getter really returned an empty text or list, so both
  // fields have to be compared to tell the two apart.
  std::string value;
  std::string fault;
};

// Turns a getter's exception into data, so that values and faults fit one table. Only
// base::ErrorException is caught; another exception type leaves this function and fails the test.
Got Call(const std::function<std::string()>& get) {
  try {
    return {get(), ""};
  } catch (const base::ErrorException& e) {
    return {"", e.error().Text()};
  }
}

// The brackets keep the borders between entries visible: {"x", "y"} becomes "[x][y]", while {"xy"}
// would be "[xy]". An empty list gives an empty text.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + s + "]";
  return out;
}

// The rule under test is that a value of the wrong kind is a fault, even where a conversion looks
// obvious: the text "1" is not an integer, and the integer 1 is neither a text nor a boolean.
TEST_F(ActorTest, SettingGettersNeverConvertBetweenKinds) {
  config::ConfigMap settings{
      {"text", "abc"},
      {"empty", ""},
      {"digits", "1"},
      {"one", 1},
      {"float", 1.5},
      {"yes", true},
      {"list", config::ConfigValue::List{"x", "y"}},
      {"mixed", config::ConfigValue::List{"x", 2}},
  };
  std::shared_ptr<Actor> a = MakeActor(settings);
  // Each helper returns a getter that runs later, inside Call, so a fault is caught there and not
  // while the table is built. The inner lambda copies the actor pointer and the name pointer,
  // which points to a string literal and so stays valid.
  auto str = [&](const char* n) { return [=] { return a->GetStringSetting(n); }; };
  auto must = [&](const char* n) { return [=] { return a->MustGetStringSetting(n); }; };
  // The default 7 differs from the stored 1, so the result shows whether the default or the
  // setting was used. In the same way the boolean default is false while the stored value is true.
  auto num = [&](const char* n) { return [=] { return std::to_string(a->GetIntSettingD(n, 7)); }; };
  auto flag = [&](const char* n) {
    return [=] { return std::string(a->GetBoolSettingD(n, false) ? "true" : "false"); };
  };
  auto list = [&](const char* n) { return [=] { return Join(a->GetStringSliceSetting(n)); }; };

  // An absent setting gives an empty text, the default or an empty list without a fault. Only the
  // "must" getter faults on absence, and it reports a present but empty text as missing too.
  const struct {
    std::string what;
    std::function<std::string()> get;
    Got want;
  } cases[] = {
      {"string absent", str("nope"), {"", ""}},
      {"string", str("text"), {"abc", ""}},
      {"string of int", str("one"), {"", "Invalid configuration value: 1"}},
      {"must absent", must("nope"), {"", "Missing setting: nope"}},
      {"must empty", must("empty"), {"", "Missing setting: empty"}},
      {"must", must("text"), {"abc", ""}},
      {"int absent", num("nope"), {"7", ""}},
      {"int", num("one"), {"1", ""}},
      {"int of digits",
       num("digits"),
       {"", "Invalid configuration value '1'. Expected an integer"}},
      {"int of float",
       num("float"),
       {"", "Invalid configuration value '1.5'. Expected an integer"}},
      {"bool absent", flag("nope"), {"false", ""}},
      {"bool", flag("yes"), {"true", ""}},
      {"bool of int", flag("one"), {"", "Invalid configuration value '1'. Expected a boolean"}},
      {"list absent", list("nope"), {"", ""}},
      {"list", list("list"), {"[x][y]", ""}},
      {"list with an int",
       list("mixed"),
       {"", "Invalid configuration entry '2'. Expected a string"}},
      {"list of a text",
       list("text"),
       {"", "Invalid configuration value '\"abc\"'. Expected an array of strings"}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since all the cases share the same two
    // expectations.
    SCOPED_TRACE(c.what);
    Got got = Call(c.get);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.fault, c.want.fault);
  }
}

// Covers the difference between making an actor, which works without an identifier, and getting
// one for a service, which is refused without it.
TEST_F(ActorTest, TableKeysByIdentifierAndNeverByZero) {
  ActorTable table(host_);
  ActorOptions one = TestActorOptions(TestId(1), "one");
  std::shared_ptr<Actor> a = table.GetOrMake(one);
  // Same identifier with another name: the table goes by the identifier alone, so it returns the
  // existing actor and the new name has no effect on it.
  ActorOptions renamed = one;
  renamed.Actor.Name = "renamed";
  EXPECT_EQ(table.GetOrMake(renamed), a);  // the first one made stays
  EXPECT_EQ(table.Find(TestId(1)), a);
  EXPECT_EQ(a->Name, "one");
  EXPECT_EQ(a->ID, TestId(1));

  // Two entries without identifier get records of their own and are never stored.
  ActorOptions z1 = TestActorOptions(api::UUID(), "z1");
  ActorOptions z2 = TestActorOptions(api::UUID(), "z2");
  EXPECT_EQ(table.GetOrMake(z1)->Name, "z1");
  EXPECT_EQ(table.GetOrMake(z2)->Name, "z2");
  EXPECT_EQ(table.Find(api::UUID()), nullptr);
  // GetOrMake accepted the same options above; ForService returns an error that names the actor,
  // as there is no identifier to show.
  base::Result<std::shared_ptr<Actor>> refused = table.ForService(z2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "Actor 'z2' has no identifier");
  base::Result<std::shared_ptr<Actor>> started = table.ForService(one);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(*started, a);

  // The list holds TestId(1) twice, as "one" and as "renamed". A search by identifier returns the
  // earlier entry, while a search by name can reach the later one. Names are compared with case,
  // so "Renamed" finds nothing.
  std::vector<ActorOptions> list{one, z1, renamed};
  EXPECT_EQ(FindActorOptions(list, TestId(1))->Actor.Name, "one");
  EXPECT_EQ(FindActorOptionsByName(list, "renamed")->Actor.ID, TestId(1));
  EXPECT_FALSE(FindActorOptionsByName(list, "Renamed"));
  EXPECT_FALSE(FindActorOptions(list, TestId(9)));
}

TEST_F(ActorTest, ProcessingEndsGoToTheHost) {
  std::shared_ptr<Actor> a = MakeActor({});
  api::ProcessingContext pc;
  pc.ProcessID = TestId(5);
  pc.NodeID = "node";
  // The host records the end and still returns this error, which shows that the actor passes the
  // host's result back to its caller.
  host_->end_error = natsio::ErrTimeout();
  EXPECT_TRUE(a->ProcessingSuccess(pc).Is(natsio::ErrTimeout()));
  // The text is a printf-style format: "%d%%" with 50 becomes "50%", which the last expectation
  // checks in the reported message.
  EXPECT_TRUE(a->ProcessingError(pc, "failed %d%% of %s", 50, "it").Is(natsio::ErrTimeout()));

  std::vector<testing::ReportedEnd> ends = host_->Ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].actor, TestId(1));
  EXPECT_EQ(ends[0].ctx, pc);
  EXPECT_EQ(ends[0].status, api::ActorProcessingState_Status::SUCCESS);
  EXPECT_TRUE(ends[0].messages.empty());
  EXPECT_EQ(ends[1].status, api::ActorProcessingState_Status::ERROR);
  ASSERT_EQ(ends[1].messages.size(), 1u);
  EXPECT_EQ(ends[1].messages[0].Level, api::LogLevel::ERROR);
  EXPECT_EQ(ends[1].messages[0].Text, "failed 50% of it");
}

TEST_F(ActorTest, ConsumersDoNotEmitAndNoConnectionIsAnError) {
  std::shared_ptr<Actor> consumer = MakeActor({}, api::Actor_Kind::CONSUMER);
  // The kind is checked before the connection. This host has no session either, yet the error is
  // the consumer's and the log stays empty.
  auto [status, err] = consumer->SendItems({}, "out", "type", {"a"});
  EXPECT_EQ(status, api::EnvelopeAck_ReceptionStatus::ERROR);
  EXPECT_TRUE(err.Is(ErrConsumerCannotEmit()));
  EXPECT_EQ(err.Text(), "A 'Consumer' actor cannot emit to outputs");
  EXPECT_TRUE(consumer->SendEnvelope({}, "out", {}).second.Is(ErrConsumerCannotEmit()));
  EXPECT_TRUE(host_->log->Lines().empty()) << "nothing was tried";

  // An emitter without connection tries, fails, and logs it.
  std::shared_ptr<Actor> emitter = MakeActor({}, api::Actor_Kind::EMITTER);
  EXPECT_TRUE(
      emitter->SendItems({}, "out", "type", {"a"}).second.Is(natsio::ErrConnectionClosed()));
  EXPECT_EQ(host_->log->Texts(LogLevel::kError),
            std::vector<std::string>{"Error sending envelope: nats: connection closed"});
}

TEST_F(ActorTest, AnActorOutlivingItsClientGetsClientClosed) {
  std::shared_ptr<Actor> a = MakeActor({{"text", "abc"}});
  // The actor does not keep its host alive. Its settings can still be read because it holds them
  // itself, while reporting an end, sending, closing an output and getting a session need the host
  // and fail.
  host_.reset();
  EXPECT_EQ(a->GetClient(), nullptr);
  EXPECT_EQ(a->GetStringSetting("text"), "abc");
  EXPECT_TRUE(a->ProcessingSuccess({}).Is(ErrClientClosed()));
  EXPECT_TRUE(a->SendItems({}, "out", "t", {}).second.Is(ErrClientClosed()));
  EXPECT_TRUE(a->CloseOutput({}, "out").second.Is(ErrClientClosed()));
  EXPECT_FALSE(a->Session().ok());
}

}  // namespace
}  // namespace vesk
