// The signal watcher closes done on SIGINT or SIGTERM, and the signals stay caught afterwards.

#include "cmd/vesk-tamsel/cmd/signal_watcher.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(SignalWatcher, FirstSignalClosesDoneLaterOnesAreHarmless) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    base::Event done;
    bool called = false;
    {
      auto watcher = SignalWatcher::Start(done, [&] { called = !done.IsClosed(); });
      ASSERT_TRUE(watcher.ok()) << watcher.error().Text();
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      done.Wait();
    }
    EXPECT_TRUE(called) << "on_signal runs before done is closed";
    // No watcher now, and the handler is still in place: the process goes on.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  }
}

TEST(SignalWatcher, EndsWithoutASignal) {
  base::Event done;
  {
    auto watcher = SignalWatcher::Start(done);
    ASSERT_TRUE(watcher.ok()) << watcher.error().Text();
  }
  EXPECT_FALSE(done.IsClosed());
}

TEST(SignalWatcher, SignalsBeforeAWatcherDoNotCloseTheNextOne) {
  base::Event first;
  { ASSERT_TRUE(SignalWatcher::Start(first).ok()); }
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);  // caught while no watcher runs
  base::Event done;
  {
    auto watcher = SignalWatcher::Start(done);
    ASSERT_TRUE(watcher.ok());
  }
  EXPECT_FALSE(done.IsClosed());
}

}  // namespace
}  // namespace cmd
