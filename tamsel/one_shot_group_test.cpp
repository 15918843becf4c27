#include "tamsel/one_shot_group.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// An interrupt stops the one-shot in flight (a kill when it ignores SIGINT) and refuses
// every later one.
TEST(OneShotGroupTest, InterruptStopsTheRunInFlightAndRefusesTheNext) {
  struct Case {
    const char* traps;  // what the child ignores
    const char* ended;  // how its run ends
  } cases[] = {{"", "signal: interrupt"}, {"trap '' INT;", "signal: killed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ended);
    const std::string marker =
        (fs::temp_directory_path() / ("one-shot-" + std::to_string(::getpid()))).string();
    fs::remove(marker);
    OneShotGroup group(std::chrono::milliseconds(200));
    base::Process child("/bin/sh",
                        {"-c", std::string(c.traps) + " : > " + marker + "; exec sleep 30"});
    base::CombinedOutput run;
    std::jthread runner([&] { run = group.Run(child); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    group.Interrupt();
    runner.join();
    EXPECT_EQ(run.error.Text(), c.ended);
    EXPECT_TRUE(group.Interrupted());

    base::Process next("/bin/true");
    EXPECT_TRUE(group.Run(next).error.Is(ErrInterrupted()));
    EXPECT_EQ(next.pid(), 0) << "never started";
    fs::remove(marker);
  }
}

}  // namespace
}  // namespace tamsel
