#include "vesk/client_config.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vesk/file_persistent_store.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using logger::RecordingLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A YAML block scalar holding `text`, for inline PEM material, indented for a key at `depth`.
std::string Block(const std::string& text, int depth = 0) {
  const std::string indent(2 * depth + 2, ' ');
  std::string out = "|\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out += indent + text.substr(pos, nl - pos) + "\n";
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

class ClientConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/client_config_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto key = tools::GenerateKey();
    ASSERT_TRUE(key.ok());
    key_ = *key;
    key_pem_ = tools::EncodePEM("EC PRIVATE KEY", *tools::MarshalECPrivateKey(key_));
    csr_pem_ = tools::EncodePEM("CERTIFICATE REQUEST", "csr-der");
    cert_pem_ = tools::EncodePEM("CERTIFICATE", "cert-der");
  }
  void TearDown() override {
    for (const std::string& name : env_) unsetenv(name.c_str());
    fs::remove_all(dir_);
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  void SetEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    env_.push_back(name);
  }

  // Reads `yaml` as a client's file, the way the orchestrator does; `prepare` may give flags.
  base::Result<COptions> Load(const std::string& yaml,
                              const std::function<void(FlagSet&)>& prepare = nullptr) {
    FlagSet flags;  // outlives `v`, to which it is bound
    config::Config v;
    v.SetEnvPrefix("VESK_CLIENT");
    v.AutomaticEnv();
    DefineAndBindFlags(v, flags);
    if (prepare) prepare(flags);
    v.SetConfigFile(WriteFile("vesk-client.yaml", yaml));
    if (base::Error err = v.ReadInConfig()) return err;
    return COptionsFromConfig(v, api::Account_Type::ACTOR, dir_ + "/client-a", log_);
  }

  std::string StorePath(const COptions& o) {
    auto* store = dynamic_cast<FilePersistentStore*>(o.PersistentStore.get());
    return store == nullptr ? "" : store->path();
  }

  std::string dir_;
  std::vector<std::string> env_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  tools::PrivateKey key_;
  std::string key_pem_, csr_pem_, cert_pem_;
};

TEST_F(ClientConfigTest, FlagsAreDefinedInOrderWithTheirDefaultsAndHelp) {
  config::Config v;
  FlagSet flags;
  DefineAndBindFlags(v, flags);
  std::vector<std::string> got;
  for (const FlagSet::Definition* d : flags.Definitions()) {
    got.push_back(d->name + (d->shorthand ? std::string("/") + d->shorthand : "") + "=" +
                  d->default_value.String() + " " + d->usage);
  }
  EXPECT_THAT(
      got, ElementsAre("nats-url/u=nats://localhost:4222 NATS url", "nats-timeout=0 NATS Timeout",
                       "account-id= Account ID", "account-name= Account Name",
                       "tls.private-key= Private key (a path or a PEM encoded key)",
                       "tls.certificate= Certificate (a path or a PEM encoded cert)",
                       "tls.csr= CSR (a path or a PEM encoded CSR)", "tls.timeout=4 TLS Timeout",
                       "force-start=false Enable force start (stay up even if the server is "
                       "not reachable on start)",
                       "sentry.dsn= Sentry DSN"));
  EXPECT_THROW(DefineAndBindFlags(v, flags), std::logic_error);
}

TEST_F(ClientConfigTest, AnEmptyFileGivesTheDefaults) {
  auto o = Load("");
  ASSERT_TRUE(o.ok()) << o.error().Text();
  EXPECT_EQ(o->Name, "");
  EXPECT_TRUE(o->ID.IsZero());
  EXPECT_EQ(o->Type, api::Account_Type::ACTOR);
  EXPECT_EQ(o->ConnOptions.Url, "nats://localhost:4222");
  EXPECT_EQ(o->ConnOptions.Timeout, 4s);
  EXPECT_TRUE(o->ConnOptions.AsyncErrorCB);
  EXPECT_EQ(o->NatsTimeout, 0ns);
  EXPECT_FALSE(o->ForceStart);
  EXPECT_TRUE(o->ActorList.empty());
  EXPECT_FALSE(o->TLS.PrivKey);
  EXPECT_TRUE(o->TLS.Certificate.empty() && o->TLS.CSR.empty() && o->TLS.RootCAs.empty());
  EXPECT_EQ(o->SentryDSN, "");
  EXPECT_EQ(StorePath(*o), dir_ + "/client-a/pstore.db");
  EXPECT_FALSE(fs::exists(dir_ + "/client-a")) << "building the options touches no file";
  EXPECT_TRUE(log_->Lines().empty());
}

TEST_F(ClientConfigTest, EachKeyAndItsEnvironmentFormSetTheOption) {
  struct Case {
    std::string key;
    std::string value;
    std::function<void(const COptions&)> check;
  };
  const std::string uuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
  const std::vector<Case> cases = {
      {"account-name", "alpha", [](const COptions& o) { EXPECT_EQ(o.Name, "alpha"); }},
      {"account-id", uuid, [&](const COptions& o) { EXPECT_EQ(o.ID.String(), uuid); }},
      {"nats-url", "nats://h:1",
       [](const COptions& o) { EXPECT_EQ(o.ConnOptions.Url, "nats://h:1"); }},
      {"nats-timeout", "1m30s", [](const COptions& o) { EXPECT_EQ(o.NatsTimeout, 90s); }},
      {"tls.timeout", "0.5", [](const COptions& o) { EXPECT_EQ(o.ConnOptions.Timeout, 500ms); }},
      {"tls.timeout", "0", [](const COptions& o) { EXPECT_EQ(o.ConnOptions.Timeout, 0ns); }},
      {"force-start", "true", [](const COptions& o) { EXPECT_TRUE(o.ForceStart); }},
      {"sentry.dsn", "https://k@s.example/1",
       [](const COptions& o) { EXPECT_EQ(o.SentryDSN, "https://k@s.example/1"); }},
      {"persistent-store", "/var/lib/x",
       [&](const COptions& o) { EXPECT_EQ(StorePath(o), "/var/lib/x/pstore.db"); }},
      {"tls.csr", WriteFile("req.pem", csr_pem_),
       [](const COptions& o) { EXPECT_EQ(o.TLS.CSR, "csr-der"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + ": " + c.value);
    auto from_file = Load(c.key + ": \"" + c.value + "\"\n");
    ASSERT_TRUE(from_file.ok()) << from_file.error().Text();
    c.check(*from_file);

    std::string env = "VESK_CLIENT_" + c.key;
    for (char& ch : env) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SetEnv(env, c.value);
    auto from_env = Load("");
    ASSERT_TRUE(from_env.ok()) << from_env.error().Text();
    c.check(*from_env);
    unsetenv(env.c_str());
  }
}

TEST_F(ClientConfigTest, FaultsGiveTheirMessages) {
  const std::string missing = dir_ + "/missing.pem";
  const std::string empty_file = WriteFile("empty.pem", "no pem here\n");
  const std::string cert_file = WriteFile("cert.pem", cert_pem_);
  struct Case {
    std::string yaml;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nats-timeout: -5s", "Invalid nats-timeout: -5s is negative"},
      {"nats-timeout: 5x", "Invalid nats-timeout: time: unknown unit \"x\" in duration \"5x\""},
      {"nats-timeout: [1]", "Invalid nats-timeout: []interface {}{1} is not a duration"},
      {"tls.timeout: -1", "Invalid tls.timeout: -1 is negative"},
      {"tls.timeout: abc", "Invalid tls.timeout: \"abc\" is not a number of seconds"},
      {"tls.timeout: 1e300", "Invalid tls.timeout: 1e+300 is too large"},
      {"tls.timeout: .nan", "Invalid tls.timeout: NaN is too large"},
      {"actors: {a: {name: b}}", "Actor name inconsistent. Key is 'a', name is 'b'"},
      {"actors: {0: {kind: worker}}", "Actor 0 is missing a name"},
      {"actors: {MyActor: {name: MyActor}}",
       "Actor name inconsistent. Key is 'myactor', name is 'MyActor'"},
      {"actors: {a: 5}", "Actor a options are not a mapping"},
      {"actors: {a: {kind: boss}}", "Invalid Actor_Kind: boss"},
      {"actors: {a: {status: sleepy}}", "Invalid Actor_Status: sleepy"},
      {"tls.private-key: " + missing, "Not a file nor a PEM block: " + missing},
      {"tls.private-key: " + dir_, "read " + dir_ + ": is a directory"},
      {"tls.rootca: /dev/null", "read /dev/null: not a regular file"},
      {"tls.csr: " + empty_file, "Could not decode PEM data"},
      {"tls.certificate: " + Block(csr_pem_),
       "Invalid pem block type. Expected CERTIFICATE, got:\n-----BEGIN CERTIFICATE REQUEST-----"},
      {"tls.private-key: " + cert_file, "Could not parse EC private key: "},
  };
  for (const Case& c : cases) {
    auto o = Load(c.yaml);
    ASSERT_FALSE(o.ok()) << c.yaml;
    if (c.want.ends_with(": ")) {
      EXPECT_THAT(o.error().Text(), StartsWith(c.want)) << c.yaml;
    } else {
      EXPECT_EQ(o.error().Text(), c.want) << c.yaml;
    }
  }
  auto bad_id = Load("account-id: not-an-id");
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.error().Text(), api::UUIDFromString("not-an-id").error().Text());
}

TEST_F(ClientConfigTest, AWrongInlineKeyIsNotRepeatedInTheMessage) {
  // A PKCS#8 key is a common form this key does not take; the fault must not log the key.
  const std::string secret = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgSECRET";
  auto o = Load("tls.private-key: " +
                Block("-----BEGIN PRIVATE KEY-----\n" + secret + "\n-----END PRIVATE KEY-----"));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Text(),
            "Invalid pem block type. Expected EC PRIVATE KEY, got:\n-----BEGIN PRIVATE KEY-----");
  EXPECT_THAT(o.error().Text(), Not(HasSubstr("SECRET")));
}

TEST_F(ClientConfigTest, PemMaterialInlineOrFromFiles) {
  const std::string both = WriteFile("both.pem", csr_pem_ + cert_pem_);
  const std::string yaml =
      "tls:\n"
      "  private-key: " +
      WriteFile("key.pem", key_pem_) +
      "\n"
      "  certificate: " +
      both +
      "\n"  // a file's block type is not checked
      "  csr: " +
      Block(csr_pem_, 1) + "  rootca: " + Block(cert_pem_, 1);
  auto o = Load(yaml);
  ASSERT_TRUE(o.ok()) << o.error().Text();
  ASSERT_TRUE(o->TLS.PrivKey);
  EXPECT_EQ(EVP_PKEY_eq(o->TLS.PrivKey.get(), key_.get()), 1);
  EXPECT_FALSE(o->TLS.PubKey) << "only the key setter sets the public half";
  EXPECT_EQ(o->TLS.Certificate, "csr-der") << "the first block of the file";
  EXPECT_EQ(o->TLS.CSR, "csr-der");
  EXPECT_THAT(o->TLS.RootCAs, ElementsAre("cert-der"));
  EXPECT_THAT(log_->Texts(LogLevel::kDebug),
              ElementsAre("Loading pkey", "Loading CSR", "Loading certificate", "Loading RootCA"));

  auto inline_key = Load("tls.private-key: " + Block(key_pem_));
  ASSERT_TRUE(inline_key.ok()) << inline_key.error().Text();
  EXPECT_EQ(EVP_PKEY_eq(inline_key->TLS.PrivKey.get(), key_.get()), 1);
}

TEST_F(ClientConfigTest, ActorsAreReadOnceEachInTheLoadersOrder) {
  const std::string uuid = "00112233-4455-6677-8899-aabbccddeeff";
  auto o = Load(
      "actors:\n"
      "  zeta:\n"
      "    kind: WoRkEr\n"
      "    status: enabled\n"
      "    id: " +
      uuid +
      "\n"
      "    roles: [a, b]\n"
      "    service:\n"
      "      type: tamsel.emitter\n"
      "      settings: {Count: 3, nested: {X: y}}\n"
      "  7:\n"
      "    name: seven\n"
      "  MyActor: {}\n");
  ASSERT_TRUE(o.ok()) << o.error().Text();
  ASSERT_EQ(o->ActorList.size(), 3u);
  const api::Actor& zeta = o->ActorList[0].Actor;
  EXPECT_EQ(zeta.Name, "zeta");
  EXPECT_EQ(zeta.Kind, api::Actor_Kind::WORKER);
  EXPECT_EQ(zeta.Status, api::Actor_Status::ENABLED);
  EXPECT_EQ(zeta.ID.String(), uuid);
  EXPECT_THAT(zeta.Roles, ElementsAre("a", "b"));
  EXPECT_EQ(o->ActorList[0].Service.Type, "tamsel.emitter");
  EXPECT_EQ(o->ActorList[0].Service.Settings,
            (config::ConfigMap{{"count", 3}, {"nested", config::ConfigMap{{"x", "y"}}}}));
  EXPECT_EQ(o->ActorList[1].Actor.Name, "seven");
  EXPECT_EQ(o->ActorList[1].Actor.Kind, api::Actor_Kind::CONSUMER);
  EXPECT_EQ(o->ActorList[2].Actor.Name, "myactor");
  EXPECT_TRUE(o->ActorList[2].Service.Type.empty());
  EXPECT_THAT(log_->Texts(LogLevel::kNotice), ElementsAre("Loading actor actors.zeta.kind options",
                                                          "Loading actor actors.7.name options",
                                                          "Loading actor actors.myactor options"));
}

TEST_F(ClientConfigTest, AGivenFlagWinsOverTheFile) {
  auto o = Load("nats-url: nats://file:1\nnats-timeout: 2s\n", [](FlagSet& flags) {
    EXPECT_FALSE(flags.Set("nats-url", "nats://flag:2"));
    EXPECT_FALSE(flags.Set("tls.timeout", "1.5"));
    EXPECT_FALSE(flags.Set("force-start", "T"));
  });
  ASSERT_TRUE(o.ok()) << o.error().Text();
  EXPECT_EQ(o->ConnOptions.Url, "nats://flag:2");
  EXPECT_EQ(o->NatsTimeout, 2s);
  EXPECT_EQ(o->ConnOptions.Timeout, 1500ms);
  EXPECT_TRUE(o->ForceStart);

  config::Config v;
  FlagSet flags;
  DefineAndBindFlags(v, flags);
  EXPECT_EQ(flags.Set("nats-timeout", "soon").Text(),
            "invalid argument \"soon\" for \"--nats-timeout\" flag: time: invalid duration "
            "\"soon\"");
  EXPECT_EQ(flags.Set("force-start", "yes").Text(),
            "invalid argument \"yes\" for \"--force-start\" flag: invalid syntax");
  EXPECT_EQ(flags.Set("verbose", "1").Text(), "unknown flag: --verbose");
}

TEST_F(ClientConfigTest, TheAsyncErrorHandlerLogsTheSubjectWhenThereIsOne) {
  auto o = Load("");
  ASSERT_TRUE(o.ok());
  const std::string subject = "vesk.default.x";
  o->ConnOptions.AsyncErrorCB(&subject, base::Error::New("nats: slow consumer"));
  o->ConnOptions.AsyncErrorCB(nullptr, base::Error::New("nats: stale connection"));
  EXPECT_THAT(log_->Texts(LogLevel::kError),
              ElementsAre("Error on sub vesk.default.x: nats: slow consumer",
                          "Error nats: stale connection"));
}

}  // namespace
}  // namespace vesk
