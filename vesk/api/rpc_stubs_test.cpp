// The facade: which stubs exist, and how its setters reach them.

#include "vesk/api/rpc_stubs.h"

#include <gtest/gtest.h>

namespace vesk::api {
namespace {

using namespace std::chrono_literals;

// The connection is null in both tests: they only make stubs and read their fields, and no call is
// run that would need a bus.
TEST(RpcFacadeTest, NewClientMakesTheUnparameterisedStubs) {
  Client c(nullptr);
  // An assertion rather than an expectation, because the lines below read through these optionals,
  // which is undefined when one is empty.
  ASSERT_TRUE(c.Director && c.EnvelopeStorage && c.WhoAmI && c.ProcessState && c.CoreEvents &&
              c.SvcRegistration && c.Sentinel);
  EXPECT_FALSE(c.ClientAPI || c.ActorAgent || c.Broker);
  EXPECT_EQ(c.Director->PkgSubject, "vesk.default");
  EXPECT_EQ(c.Director->Subject, "director");
  EXPECT_EQ(c.EnvelopeStorage->Subject, "envelopestorage");
  EXPECT_EQ(c.WhoAmI->Subject, "client");
  EXPECT_EQ(c.ProcessState->Subject, "processstate");
  EXPECT_EQ(c.CoreEvents->Subject, "core.events");
  EXPECT_EQ(c.SvcRegistration->Subject, "registration");
  EXPECT_EQ(c.Sentinel->Subject, "sentinel");
  EXPECT_EQ(c.Sentinel->Encoding, "protobuf");
  EXPECT_EQ(c.Sentinel->Timeout, 5s);
}

TEST(RpcFacadeTest, SettersReachTheStubsTheFacadeHolds) {
  Client c(nullptr);
  // Made before the setters run, so it copies the defaults of that moment, 5 s and "protobuf", and
  // keeps them to the end.
  BrokerClient early = c.NewBroker("b1");
  c.SetTimeout(2s);
  c.SetEncoding("json");
  EXPECT_FALSE(c.ClientAPI || c.ActorAgent || c.Broker);  // skipped, not made
  // The setters ran while this stub was absent, so its 2 s and "json" can only come from the
  // stored defaults.
  c.SetActorAgentParams("a1");
  ASSERT_TRUE(c.ActorAgent);
  EXPECT_EQ(c.ActorAgent->Timeout, 2s);
  EXPECT_EQ(c.ActorAgent->Encoding, "json");
  EXPECT_EQ(c.ActorAgent->Subject, "actoragent");
  EXPECT_EQ(c.ActorAgent->SvcParamactorID, "a1");
  EXPECT_EQ(c.WhoAmI->Timeout, 2s);
  EXPECT_EQ(c.Director->Encoding, "json");
  EXPECT_EQ(early.Timeout, 5s);
  EXPECT_EQ(early.Encoding, "protobuf");

  // Takes the 2 s default now in force; the later 3 s reaches only the kept stub, made for "acc2".
  ClientAPIClient loose = c.NewClientAPI("acc");
  c.SetClientAPIParams("acc2");
  c.SetTimeout(3s);
  EXPECT_EQ(loose.Timeout, 2s);
  EXPECT_EQ(loose.SvcParamaccountID, "acc");
  EXPECT_EQ(c.ClientAPI->Timeout, 3s);
  EXPECT_EQ(c.ClientAPI->SvcParamaccountID, "acc2");
  c.SetBrokerParams("b2");
  EXPECT_EQ(c.Broker->Subject, "broker");
  EXPECT_EQ(c.Broker->Timeout, 3s);
}

}  // namespace
}  // namespace vesk::api
