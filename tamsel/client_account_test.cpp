/*
 * Tests ReadClientAccount against real files. The fixture gives each test its own temporary
 * directory, writes the YAML text there and reads it back, while a recording logger keeps the
 * formatted notices for comparison. The cases cover naming, key order, an empty configuration and
 * the faults.
 */
#include "tamsel/client_account.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// Enabled for every level, so no message is dropped before it is recorded.
class Lines : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel, std::string_view format, base::FormatArgs args) override {
    lines.push_back(base::VFormat(format, args));
  }
  std::vector<std::string> lines;
};

class ClientAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamsel-account-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  base::Result<ClientAccount> Read(const std::string& yaml) {
    std::string path = dir_ + "/vesk-client.yaml";
    // An error converts to true, so false means the file was written. A second Read in the same
    // test overwrites the first file.
    EXPECT_FALSE(base::WriteFile(path, yaml, 0600));
    return ReadClientAccount(path, log_);
  }

  std::string dir_;
  Lines log_;
};

TEST_F(ClientAccountTest, NamesAsTheClientReadsThem) {
  base::Result<ClientAccount> account = Read(
      "account-name: Alpha\n"
      "actors:\n"
      "  Sink:\n"  // keys are lower-cased
      "    kind: consumer\n"
      "  emitter: {name: emitter}\n"
      "  0:\n"
      "    name: Numbered\n"
      "actors.dotted.kind: worker\n");
  ASSERT_TRUE(account.ok()) << account.error().Text();
  EXPECT_EQ(account->name, "Alpha");
  // "Sink" comes back in lower case because it is a key, while "Numbered" keeps its capital
  // because it is a value.
  EXPECT_EQ(account->actors, (std::vector<std::string>{"sink", "emitter", "Numbered", "dotted"}));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            "Loading actor actors.sink.kind options",
                            "Loading actor actors.emitter.name options",
                            "Loading actor actors.0.name options",
                            "Loading actor actors.dotted.kind options",
                        }));

  account = Read("nats-url: x\n");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->name, "");
  EXPECT_TRUE(account->actors.empty());
}

TEST_F(ClientAccountTest, ActorFaults) {
  EXPECT_EQ(Read("actors: {a: {name: b}}\n").error().Text(),
            "Actor name inconsistent. Key is 'a', name is 'b'");
  // The key is lower-cased and the value is not, so even identical spellings differ once a capital
  // is used.
  EXPECT_EQ(Read("actors: {MyActor: {name: MyActor}}\n").error().Text(),
            "Actor name inconsistent. Key is 'myactor', name is 'MyActor'");
  EXPECT_EQ(Read("actors: {0: {kind: worker}}\n").error().Text(), "Actor 0 is missing a name");
  EXPECT_FALSE(ReadClientAccount(dir_ + "/missing.yaml", log_).ok());
}

}  // namespace
}  // namespace tamsel
