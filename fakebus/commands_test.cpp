#include "fakebus/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"

namespace fakebus {
namespace {

using testing::ChildResult;
using testing::ChildSpec;
using testing::RunChild;
using testing::TempDir;
using testing::VeskctlIn;
using testing::VeskdIn;

// A work directory laid out as the orchestrator lays it out.
class StandInCommandsTest : public ::testing::Test {
 protected:
  StandInCommandsTest() {
    wd_.WriteFile("veskd.yaml", "port: \"4222\"\ndatabase:\n  dsn: \"\"\n");
    wd_.MakeDir("certs/veskd");
    wd_.WriteFile("veskctl/veskctl.yaml", "account-name: ctl");
    wd_.WriteFile("client-alpha/vesk-client.yaml", "account-name: alpha\nnats-url: x\n");
    wd_.WriteFile("http-web/vesk-http.yaml", "account-name: web\nautostart: false\n");
    wd_.WriteFile("pipelines/flow.yaml", "nodes:\n  a: $X\n");
    wd_.WriteFile("pipelines/broken.yaml", "nodes: [a,\n");
    wd_.WriteFile("not-yaml.yaml", "a: b: c\n");
    wd_.WriteFile("comma.yaml", ",");  // once made a YAML loader loop for ever
  }

  std::string At(const std::string& name) const { return wd_.path() + "/" + name; }

  // The daemon's and the administration tool's command lines, as the orchestrator builds them.
  ChildSpec Veskd(const std::vector<std::string>& words) const { return VeskdIn(wd_, words); }
  ChildSpec Veskctl(const std::vector<std::string>& words) const { return VeskctlIn(wd_, words); }

  TempDir wd_;
};

TEST_F(StandInCommandsTest, AcceptsEveryCommandLineOfTheOrchestrator) {
  const std::string client = At("client-alpha/vesk-client.yaml");
  const std::string http = At("http-web/vesk-http.yaml");
  const std::string flow = At("pipelines/flow.yaml");
  const std::string uuid = "6f1c0a4e-2b7d-4a35-9a51-0c6e2f4b8d10";
  struct Case {
    ChildSpec spec;
    std::string words;  // echoed on standard output
  } cases[] = {
      {Veskd({"init", "--debug"}), "init --debug"},
      {Veskd({"key", "generate"}), "key generate"},
      {Veskd({"cert", "generate", "server-ca"}), "cert generate server-ca"},
      {Veskd({"cert", "generate", "client-ca"}), "cert generate client-ca"},
      {Veskd({"account", "accept", "ctl"}), "account accept ctl"},
      {Veskctl({"key", "generate"}), "key generate"},
      {Veskctl({"register"}), "register"},
      {Veskctl({"account", "accept", "alpha"}), "account accept alpha"},
      {Veskctl({"account", "accept", uuid}), "account accept " + uuid},
      {Veskctl({"account", "accept", ""}), "account accept "},
      {Veskctl({"actor", "accept", "consumer"}), "actor accept consumer"},
      {Veskctl({"account", "set-apikey", "alpha", "s3cret"}), "account set-apikey alpha s3cret"},
      {Veskctl({"pipeline", "save", "flow", "0", flow}), "pipeline save flow 0 " + flow},
      {Veskctl({"pipeline", "status", "flow", "0", "--active"}), "pipeline status flow 0 --active"},
      {Veskctl({"pipeline", "status", "flow", "0", "--inactive"}),
       "pipeline status flow 0 --inactive"},
      {{"vesk-client", {"--config", client, "register"}, At("client-alpha"), {}}, "register"},
      {{"vesk-http", {"--config", http, "register"}, At("http-web"), {}}, "register"},
      // A custom client command puts --config after its own words.
      {{"vesk-client", {"register", "--config", client}, At("client-alpha"), {}}, "register"},
      // A relative path is taken from the working directory.
      {{"veskctl", {"--config", "veskctl.yaml", "register"}, At("veskctl"), {}}, "register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.program + " " + JoinWords(c.spec.args));
    ChildResult result = RunChild(c.spec);
    EXPECT_EQ(result.ExitStatus(), kExitOk) << result.err;
    EXPECT_EQ(result.out, "fakebus " + c.spec.program + ": " + c.words + "\n");
    // One line on standard error as well ("ok", or the file written).
    EXPECT_TRUE(result.err.starts_with("fakebus " + c.spec.program + ": ")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST_F(StandInCommandsTest, KeyAndCertificateCommandsWriteTheirFiles) {
  const std::string certs = At("certs/veskd/");
  const std::pair<ChildSpec, std::vector<std::string>> cases[] = {
      {Veskd({"key", "generate"}), {certs + "veskd.key"}},
      {Veskd({"cert", "generate", "server-ca"}),
       {certs + "server-ca.crt", certs + "server-ca.key", certs + "nats-server.crt",
        certs + "nats-server.key", certs + "nats-server.conf"}},
      {Veskd({"cert", "generate", "client-ca"}),
       {certs + "client-ca.crt", certs + "client-ca.key"}},
      {Veskctl({"key", "generate"}), {At("veskctl/veskctl.key")}},
  };
  for (const auto& [spec, files] : cases) {
    SCOPED_TRACE(files.front());
    ChildResult result = RunChild(spec);
    EXPECT_EQ(result.ExitStatus(), kExitOk) << result.err;
    EXPECT_EQ(result.err, "fakebus " + spec.program + ": wrote " + JoinWords(files) + "\n");
    for (const std::string& file : files) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
  }
  // The authorities are real ones, and the nats-server's settings name its files.
  EXPECT_TRUE(
      testing::ReadFile(certs + "server-ca.crt").starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(testing::ReadFile(certs + "client-ca.key").starts_with("-----BEGIN EC PRIVATE KEY"));
  const std::string conf = testing::ReadFile(certs + "nats-server.conf");
  EXPECT_NE(conf.find("cert_file: \"" + certs + "nats-server.crt\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("key_file: \"" + certs + "nats-server.key\""), std::string::npos) << conf;
}

TEST_F(StandInCommandsTest, RefusesWrongCommandLinesAndMissingFiles) {
  const std::string cert_dir = At("certs/veskd");
  struct Case {
    ChildSpec spec;
    int status;
    std::string message;  // expected in standard error
  } cases[] = {
      {Veskd({"frobnicate"}), kExitUsage, "unknown command 'frobnicate'"},
      {Veskd({"init", "--verbose"}), kExitUsage, "unknown command 'init --verbose'"},
      {Veskd({}), kExitUsage, "unknown command ''"},
      {Veskd({"cert", "generate"}), kExitUsage, "unknown command 'cert generate'"},
      {Veskd({"register"}), kExitUsage, "unknown command 'register'"},
      {Veskctl({"register", "again"}), kExitUsage, "unknown command 'register again'"},
      {Veskctl({"actor", "accept"}), kExitUsage, "unknown command 'actor accept'"},
      {Veskctl({"account", "set-apikey", "alpha"}), kExitUsage, "unknown command"},
      {Veskctl({"pipeline", "status", "flow", "0"}), kExitUsage, "unknown command"},
      {Veskctl({"pipeline", "status", "flow", "0", "--active", "--inactive"}), kExitUsage,
       "unknown command"},
      {Veskctl({"init", "--debug"}), kExitUsage, "unknown command"},
      {Veskctl({"--cert-dir", cert_dir, "register"}), kExitUsage, "unknown command"},
      {Veskctl({"--config", At("veskd.yaml"), "register"}), kExitUsage, "--config given twice"},
      {Veskd({"--cert-dir"}), kExitUsage, "--cert-dir given twice"},
      {{"veskctl", {"register", "--config"}, wd_.path(), {}}, kExitUsage, "--config needs a value"},
      {{"veskctl", {"register"}, wd_.path(), {}}, kExitUsage, "missing --config <file>"},
      {{"veskd", {"--config", At("veskd.yaml"), "init"}, wd_.path(), {}},
       kExitUsage,
       "missing --cert-dir <directory>"},
      {{"vesk-client", {"--config", At("veskd.yaml"), "account", "accept", "x"}, wd_.path(), {}},
       kExitUsage,
       "unknown command"},
      {{"vesk-http", {"--config", At("veskd.yaml"), "key", "generate"}, wd_.path(), {}},
       kExitUsage,
       "unknown command"},
      {{"veskctl", {"--config", At("missing.yaml"), "register"}, wd_.path(), {}},
       kExitFailure,
       "config file '" + At("missing.yaml") + "': No such file or directory"},
      {{"veskctl", {"--config", cert_dir, "register"}, wd_.path(), {}},
       kExitFailure,
       "config file '" + cert_dir + "' is not a regular file"},
      {{"veskctl", {"--config", At("not-yaml.yaml"), "register"}, wd_.path(), {}},
       kExitFailure,
       "config file '" + At("not-yaml.yaml") + "' is not valid YAML"},
      {{"veskctl", {"--config", At("comma.yaml"), "register"}, wd_.path(), {}},
       kExitFailure,
       "config file '" + At("comma.yaml") + "' is not valid YAML"},
      {{"veskd",
        {"--config", At("veskd.yaml"), "--cert-dir", At("certs/none"), "init"},
        wd_.path(),
        {}},
       kExitFailure,
       "cert directory '" + At("certs/none") + "' is not a directory"},
      {{"veskd",
        {"--config", At("veskd.yaml"), "--cert-dir", At("veskd.yaml"), "init"},
        wd_.path(),
        {}},
       kExitFailure,
       "cert directory '" + At("veskd.yaml") + "' is not a directory"},
      {Veskctl({"pipeline", "save", "flow", "0", At("pipelines/none.yaml")}), kExitFailure,
       "pipeline file '" + At("pipelines/none.yaml") + "': No such file or directory"},
      {Veskctl({"pipeline", "save", "broken", "0", At("pipelines/broken.yaml")}), kExitFailure,
       "pipeline file '" + At("pipelines/broken.yaml") + "' is not valid YAML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.program + " " + JoinWords(c.spec.args));
    ChildResult result = RunChild(c.spec);
    EXPECT_EQ(result.ExitStatus(), c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("fakebus " + c.spec.program + ": " + c.message), std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace fakebus
