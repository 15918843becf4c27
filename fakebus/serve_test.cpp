#include "fakebus/serve.h"

#include <gtest/gtest.h>

#include <csignal>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"

namespace fakebus {
namespace {

using testing::Child;
using testing::ChildResult;
using testing::TempDir;

// Each case starts `vesk-client serve`, waits for its first line (its signal handling is in
// place by then), sends the signals in order and looks at how it ended. A signal that the mode
// ignores is followed by one that ends it, which shows what became of the first: sigwait takes
// the lowest pending signal, so a SIGINT that was not ignored would end it as "by SIGINT".
TEST(ServeTest, StopsOnSignalsAsTheModeSays) {
  const struct {
    const char* serve;  // FAKEBUS_SERVE
    std::vector<int> signals;
    int exit_status;  // -1: ended by `term_signal`
    int term_signal;
    std::string last_line;  // on standard output, without a line feed
  } cases[] = {
      {"", {SIGINT}, 0, 0, "fakebus vesk-client: stopped by SIGINT"},
      {"", {SIGTERM}, 0, 0, "fakebus vesk-client: stopped by SIGTERM"},
      {"", {SIGQUIT}, -1, SIGQUIT, ""},
      {"vesk-client=ignore-int",
       {SIGINT, SIGTERM},
       0,
       0,
       "fakebus vesk-client: stopped by SIGTERM"},
      {"vesk-client=ignore-int", {SIGINT, SIGQUIT}, -1, SIGQUIT, ""},
      {"vesk-client=ignore-int-quit",
       {SIGINT, SIGQUIT, SIGTERM},
       0,
       0,
       "fakebus vesk-client: stopped by SIGTERM"},
      {"vesk-client=fail-on-int", {SIGINT}, 1, 0, ""},
      {"vesk-client=fail-on-int", {SIGTERM}, 0, 0, "fakebus vesk-client: stopped by SIGTERM"},
      // A mode for another program changes nothing.
      {"veskd=ignore-int-quit", {SIGINT}, 0, 0, "fakebus vesk-client: stopped by SIGINT"},
  };
  TempDir wd;
  const std::string config = wd.WriteFile("client-a/vesk-client.yaml", "account-name: a\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serve) + ", first signal " + strsignal(c.signals.front()));
    Child child({"vesk-client",
                 {"--config", config, "serve"},
                 wd.path() + "/client-a",
                 {{"FAKEBUS_SERVE", c.serve}}});
    const std::string first_line = child.ReadLine();
    EXPECT_EQ(first_line, "fakebus vesk-client: serving as pid " + std::to_string(child.pid()) +
                              " (100% stand-in)\n");
    for (int signal : c.signals) child.Signal(signal);
    ChildResult result = child.Wait();
    EXPECT_EQ(result.ExitStatus(), c.exit_status);
    EXPECT_EQ(result.TermSignal(), c.term_signal);
    EXPECT_EQ(result.out, first_line + c.last_line);
    EXPECT_TRUE(result.err.starts_with("fakebus vesk-client: waiting for SIGINT or SIGTERM\n"))
        << result.err;
  }
}

TEST(ServeTest, EveryProgramServesAndAnInjectedFailureEndsServeAtOnce) {
  TempDir wd;
  const std::string config = wd.WriteFile("conf.yaml", "a: 1\n");
  const std::string certs = wd.MakeDir("certs");
  const std::vector<std::string> base = {"--config", config};
  const std::vector<std::string> daemon = {"--config", config, "--cert-dir", certs};
  const std::pair<std::string, std::vector<std::string>> programs[] = {
      {"veskd", daemon}, {"vesk-client", base}, {"vesk-http", base}};
  for (const auto& [program, flags] : programs) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = flags;
    args.push_back("serve");

    Child child({program, args, wd.path(), {}});
    EXPECT_EQ(child.ReadLine(), "fakebus " + program + ": serving as pid " +
                                    std::to_string(child.pid()) + " (100% stand-in)\n");
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait().ExitStatus(), kExitOk);

    ChildResult failed =
        testing::RunChild({program, args, wd.path(), {{"FAKEBUS_FAIL", program + " serve"}}});
    EXPECT_EQ(failed.ExitStatus(), kExitFailure);
    EXPECT_EQ(failed.out, "");
  }
}

// veskd serve with the bus key checks the key and its certificates before it starts anything.
TEST(ServeTest, BusKeyOrCertificatesWrongRefuseToStart) {
  TempDir wd;
  const std::string config = wd.path() + "/veskd.yaml";
  auto veskd = [&](const std::string& certs, std::vector<std::string> words) {
    std::vector<std::string> args = {"--config", config, "--cert-dir", certs};
    args.insert(args.end(), words.begin(), words.end());
    return testing::RunChild({"veskd", args, wd.path(), {}});
  };
  wd.WriteFile("veskd.yaml", "a: 1\n");
  const std::string certs = wd.MakeDir("certs/veskd");
  ASSERT_EQ(veskd(certs, {"cert", "generate", "server-ca"}).ExitStatus(), kExitOk);
  ASSERT_EQ(veskd(certs, {"cert", "generate", "client-ca"}).ExitStatus(), kExitOk);
  const std::string no_certs = wd.MakeDir("certs/none");
  const std::string server_only = wd.MakeDir("certs/server-only");
  ASSERT_EQ(veskd(server_only, {"cert", "generate", "server-ca"}).ExitStatus(), kExitOk);

  const struct {
    const char* config;
    std::string certs;
    const char* error;  // in standard error
  } cases[] = {
      {"fakebus:\n  nats-port: 4222\n", no_certs, "serve needs the certificates of cert generate"},
      {"fakebus:\n  nats-port: 4222\n", server_only, "client-ca.crt"},
      {"fakebus:\n  nats-port: \"42x\"\n", certs, "bad port \"42x\""},
      {"fakebus:\n  nats-port: 70000\n", certs, "port \"70000\" out of range"},
      {"fakebus:\n  nats-url: nats://10.0.0.1:4222\n", certs, "is not nats://127.0.0.1:<port>"},
      {"fakebus:\n  nats-port: 1\n  nats-url: nats://localhost:2\n", certs, "give one of"},
      {"fakebus:\n  port: 1\n", certs, "unknown entry \"port\""},
      {"fakebus: 4222\n", certs, "not a mapping"},
      {"fakebus: {}\n", certs, "needs nats-port or nats-url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    wd.WriteFile("veskd.yaml", c.config);
    ChildResult result = veskd(c.certs, {"serve"});
    EXPECT_EQ(result.ExitStatus(), kExitFailure);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace fakebus
