#include "vesk/client.h"

#include <gtest/gtest.h>

#include "natsio/status.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/tls_options.h"

namespace vesk {
namespace {

using client_rules::ConnectionName;
using client_rules::MergeDaemonActors;
using client_rules::RebuildFromRegistration;
using client_rules::UrlHost;
using client_rules::WhoAmIIdentifier;

api::UUID Id(uint8_t n) {
  api::UUID id;
  id[15] = n;
  return id;
}

api::Actor BusActor(std::string name, uint8_t id) {
  api::Actor a;
  a.Name = std::move(name);
  a.ID = Id(id);
  return a;
}

ActorOptions Configured(std::string name, std::string service) {
  ActorOptions o;
  o.Actor.Name = std::move(name);
  o.Service.Type = std::move(service);
  return o;
}

TEST(ClientRulesTest, ConnectionName) {
  EXPECT_EQ(ConnectionName("acc", "", ""), "acc@3.0");
  EXPECT_EQ(ConnectionName("acc", "tamsel", "1.2"), "acc@3.0(tamsel@1.2)");
  EXPECT_EQ(ConnectionName("acc", "tamsel", ""), "acc@3.0(tamsel@)");
}

TEST(ClientRulesTest, UrlHost) {
  struct Case {
    std::string_view url, host;
  };
  for (const Case& c :
       {Case{"nats://127.0.0.1:4222", "127.0.0.1"}, Case{"tls://localhost:1", "localhost"},
        Case{"nats://user:pw@bus.example:4222", "bus.example"}, Case{"nats://[::1]:4222", "::1"},
        Case{"nats://bus.example", "bus.example"}, Case{"bus.example:4222", "bus.example"}}) {
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
  }
}

TEST(ClientRulesTest, WhoAmIIdentifier) {
  struct Case {
    api::Account_Type type;
    std::string_view token, identifier;
  };
  for (const Case& c :
       {Case{api::Account_Type::ACTOR, "anything", "acc"},
        Case{api::Account_Type::GATEWAY, "gateway", "acc"},
        Case{api::Account_Type::GATEWAY, "webhook:hook1", "hook1"},
        Case{api::Account_Type::GATEWAY, "tok", "tok"}, Case{api::Account_Type::GATEWAY, "", ""}}) {
    COptions options;
    options.Name = "acc";
    options.Type = c.type;
    EXPECT_EQ(WhoAmIIdentifier(options, c.token), c.identifier) << c.token;
  }
}

TEST(ClientRulesTest, DaemonActorsMergeIntoConfiguredOnes) {
  api::Actor b_old = BusActor("b", 20);
  api::Actor b_new = BusActor("b", 21);  // a later record of the same name wins
  api::Actor c = BusActor("c", 30);
  std::vector<ActorOptions> merged =
      MergeDaemonActors({Configured("a", "svc.a"), Configured("b", "svc.b")}, {b_old, c, b_new});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].Actor.Name, "a");
  EXPECT_TRUE(merged[0].Actor.ID.IsZero());
  EXPECT_EQ(merged[0].Service.Type, "svc.a");
  EXPECT_EQ(merged[1].Actor.ID, Id(21));
  EXPECT_EQ(merged[1].Service.Type, "svc.b");
  EXPECT_EQ(merged[2].Actor.ID, Id(30));
  EXPECT_EQ(merged[2].Service.Type, "");
}

TEST(ClientRulesTest, RegistrationRebuildsInTheReplysOrderAndDropsTheRest) {
  std::vector<ActorOptions> rebuilt = RebuildFromRegistration(
      {Configured("a", "svc.a"), Configured("b", "svc.b")}, {BusActor("x", 9), BusActor("b", 2)});
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0].Actor.Name, "x");
  EXPECT_EQ(rebuilt[0].Service.Type, "");
  EXPECT_EQ(rebuilt[1].Actor.ID, Id(2));
  EXPECT_EQ(rebuilt[1].Service.Type, "svc.b");
}

TEST(ClientTest, CreateRefusesAnUnusableIdentity) {
  struct Case {
    std::string name;
    bool with_id;
    std::string error;  // empty: accepted
  };
  for (const Case& c : {
           Case{"", false, "Account ID and name both missing"},
           Case{"", true, ""},
           Case{"acc-1_x", false, ""},
           Case{"a.b", false, "Invalid account name \"a.b\": it must be a single subject token"},
           Case{"a b", false, "Invalid account name \"a b\": it must be a single subject token"},
           Case{"*", false, "Invalid account name \"*\": it must be a single subject token"},
           Case{">", false, "Invalid account name \">\": it must be a single subject token"},
       }) {
    COptions options;
    options.Name = c.name;
    if (c.with_id) options.ID = Id(1);
    base::Result<std::shared_ptr<Client>> client =
        Client::Create(options, std::make_shared<logger::RecordingLogger>());
    if (c.error.empty()) {
      ASSERT_TRUE(client.ok()) << c.name << ": " << client.error().Text();
      // Without a store in the options the client makes the default one.
      EXPECT_NE((*client)->GetPersistentStore(), nullptr);
    } else {
      ASSERT_FALSE(client.ok()) << c.name;
      EXPECT_EQ(client.error().Text(), c.error);
    }
  }
}

struct DisconnectedClientTest : ::testing::Test {
  std::shared_ptr<logger::RecordingLogger> log = std::make_shared<logger::RecordingLogger>();
  std::shared_ptr<Client> client;

  void SetUp() override {
    COptions options;
    options.Name = "acc";
    options.ConnOptions.Url = "nats://127.0.0.1:1";
    options.ConnOptions.Timeout = std::chrono::milliseconds(500);
    client = *Client::Create(options, log);
  }
};

TEST_F(DisconnectedClientTest, CallsThatNeedAConnectionFailClosed) {
  client->Close();  // nothing open: nothing happens
  EXPECT_EQ(client->GetConn(), nullptr);
  EXPECT_EQ(client->Session(), nullptr);
  EXPECT_TRUE(client->Register().error().Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(client->ClientGetActors().error().Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(client->WhoAmI("acc").error().Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(client->UpdateActors().Is(natsio::ErrConnectionClosed()));
}

TEST_F(DisconnectedClientTest, SessionSourceOutlivesTheClientSafely) {
  SessionSource sessions = client->Sessions();
  EXPECT_EQ(sessions(), nullptr);
  client.reset();
  EXPECT_EQ(sessions(), nullptr);
}

TEST_F(DisconnectedClientTest, RootsThatDoNotParseStopTheConnectBeforeAnythingOpens) {
  COptions options = client->GetOptions();
  options.TLS.RootCAs = {"not a certificate"};
  client = *Client::Create(options, log);
  base::Error err = client->Connect();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("Cannot parse root ca: ")) << err.Text();
  EXPECT_EQ(client->GetConn(), nullptr);
}

TEST_F(DisconnectedClientTest, KeyAndRequestAreStoredInTheOptions) {
  ASSERT_FALSE(client->CreateKey(false));
  tools::PrivateKey key = client->GetOptions().TLS.PrivKey;
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(client->CreateKey(false).Is(ErrAlreadyExists()));
  EXPECT_EQ(client->GetOptions().TLS.PrivKey, key);
  ASSERT_FALSE(client->CreateKey(true));
  EXPECT_NE(client->GetOptions().TLS.PrivKey, key);

  ASSERT_FALSE(client->CreateCSR("localhost", "org", "acc", false));
  const std::string csr = client->GetOptions().TLS.CSR;
  EXPECT_FALSE(csr.empty());
  EXPECT_TRUE(client->CreateCSR("localhost", "org", "acc", false).Is(ErrAlreadyExists()));
  EXPECT_EQ(client->GetOptions().TLS.CSR, csr);
}

}  // namespace
}  // namespace vesk
