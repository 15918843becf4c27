// Processing-end delivery against a real nats-server and the stand-in daemon: what the daemon
// receives, what the store file holds, and how a report survives a silent daemon and a bus that
// goes away and comes back on a new connection.

#include "vesk/processing_end.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "natsio/status.h"
#include "tests/nats/session_fixture.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/file_persistent_store.h"
#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakebus::Route;

const api::UUID kActor = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-0000000000a1");
const api::UUID kProcess = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-0000000000b2");

class ProcessingEndNatsTest : public testutils::SessionFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SessionFixture::SetUp());
    char tmpl[] = "/tmp/procend_nats.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto store = FilePersistentStore::New(dir_ + "/pstore.db");
    ASSERT_TRUE(store.ok());
    store_ = *store;
    session_ = NewSession();
    ASSERT_TRUE(session_);
    slot_.Set(session_);
  }
  void TearDown() override {
    delivery_.reset();
    SessionFixture::TearDown();
    fs::remove_all(dir_);
  }

  ProcessingEndDelivery& Delivery(ProcessingEndTimings timings) {
    delivery_ = std::make_unique<ProcessingEndDelivery>(slot_.Source(), log_, store_, timings);
    delivery_->Start();
    return *delivery_;
  }

  std::string Journal() const {
    std::ifstream in(store_->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool WaitJournal(const std::string& want) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Journal() != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  const api::ProcessingContext ctx_{kProcess, "node-1"};
  const std::string key_ = ProcessingEndKey(kActor, ctx_);
  std::string dir_;
  std::shared_ptr<FilePersistentStore> store_;
  std::shared_ptr<const ClientSession> session_;
  std::shared_ptr<logger::RecordingLogger> log_ = std::make_shared<logger::RecordingLogger>();
  std::unique_ptr<ProcessingEndDelivery> delivery_;
};

TEST_F(ProcessingEndNatsTest, DaemonReceivesTheStateAndTheJournalIsCleared) {
  auto& d = Delivery({});
  api::LogMessage note;
  note.Text = "done";
  ASSERT_FALSE(d.Report(kActor, ctx_, api::ActorProcessingState_Status::SUCCESS, {note}));

  const auto calls = daemon_->calls().Of(Route::kProcessingEnd);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param, kActor.String());
  auto state = calls[0].Decode<api::ActorProcessingState>();
  ASSERT_TRUE(state.ok());
  api::ActorProcessingState want;
  want.Context = ctx_;
  want.Status = api::ActorProcessingState_Status::SUCCESS;
  want.Messages = {note};
  EXPECT_TRUE(state->Equal(want)) << state->String();
  EXPECT_EQ(Journal(), "put:" + key_ + ":SUCCESS\ndel:" + key_ + "\n");
}

TEST_F(ProcessingEndNatsTest, DaemonErrorIsReturnedAndKeepsThePutRecord) {
  api::nrpc::Error refusal;
  refusal.Type = api::nrpc::Error_Type::SERVER;
  refusal.Message = "unknown process";
  daemon_->Script(Route::kProcessingEnd, {.error = refusal});
  auto& d = Delivery({.first_delay = 20ms});
  base::Error err = d.Report(kActor, ctx_, api::ActorProcessingState_Status::ERROR, {});
  EXPECT_EQ(err.Text(), "SERVER error: unknown process");
  EXPECT_FALSE(IsConnectionError(err));
  EXPECT_EQ(Journal(), "put:" + key_ + ":ERROR\n");
}

// A daemon that does not answer in time is a connection failure: the worker delivers later.
TEST_F(ProcessingEndNatsTest, SilentDaemonIsRetriedByTheWorker) {
  daemon_->Script(Route::kProcessingEnd, {.silent = true});
  auto& d = Delivery({.first_delay = 50ms});
  base::Error err = d.Report(kActor, ctx_, api::ActorProcessingState_Status::SUCCESS, {});
  EXPECT_TRUE(err.Is(natsio::ErrTimeout())) << err.Text();
  ASSERT_TRUE(WaitJournal("put:" + key_ + ":SUCCESS\ndel:" + key_ + "\n")) << Journal();
  EXPECT_EQ(daemon_->calls().Count(Route::kProcessingEnd), 2u);
}

// The bus goes away: the report fails with a connection error and waits; the client reconnects
// (a new session on a new server) and forces a retry, which delivers it at once.
TEST_F(ProcessingEndNatsTest, WaitingReportIsDeliveredAfterTheReconnection) {
  auto& d = Delivery({.first_delay = 100s});  // only the forced retry delivers here
  ASSERT_NO_FATAL_FAILURE(StopBus(*session_));
  base::Error err = d.Report(kActor, ctx_, api::ActorProcessingState_Status::SUCCESS, {});
  EXPECT_TRUE(IsConnectionError(err)) << err.Text();
  EXPECT_EQ(Journal(), "put:" + key_ + ":SUCCESS\n");

  ASSERT_NO_FATAL_FAILURE(StartBus());
  slot_.Set(NewSession(2));
  d.ForceRetry();
  ASSERT_TRUE(WaitJournal("put:" + key_ + ":SUCCESS\ndel:" + key_ + "\n")) << Journal();
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kProcessingEnd, 1, 5s));
  EXPECT_EQ(daemon_->calls().Of(Route::kProcessingEnd)[0].param, kActor.String());
  EXPECT_EQ(log_->Texts(LogLevel::kNotice),
            std::vector<std::string>{"Attempt to send waiting ProcessingEnd(s)"});
}

}  // namespace
}  // namespace vesk
