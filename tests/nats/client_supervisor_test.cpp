// The client's services start-up, supervisor and shutdown against a real nats-server (TLS),
// stopped and restarted under it, with the stand-in daemon.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/nats/client_fixture.h"
#include "vesk/actor.h"
#include "vesk/actor_service.h"
#include "vesk/client.h"
#include "vesk/file_persistent_store.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;
using logger::RecordingLogger;
using testutils::Eventually;
using testutils::ThreadCount;

// Drives a client through start-up, a lost server and shutdown, and judges it by a shared log of
// what its services did. NewClient builds a client whose actors get their services from the
// factory registered under kService; those services write to the process-wide Events. Tests
// compare the whole log with All, or block in WaitFor where the client acts in its own time. The
// fixture clears the log before a test, but a test that builds several clients in a loop has to
// clear it again on each pass.
constexpr char kService[] = "core.test.recording";

// What the services of the test did, in order: "start <actor>", "stop <actor>".
class Events {
 public:
  void Add(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can compare it while a service thread is still
  // adding events.
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (generously) until `e` happened `n` times.
  bool WaitFor(const std::string& e, long n = 1) {
    std::unique_lock lock(mu_);
    // The count covers everything since the last Clear, so an event that came before the wait
    // still counts, and waiting for a second start takes n = 2. Extra events also satisfy it;
    // exact sequences are checked with All.
    return cv_.wait_for(lock, 20s,
                        [&] { return std::count(events_.begin(), events_.end(), e) >= n; });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The registered factory receives nothing but the actor, so the services reach their log through
// this one object, which outlives the single tests.
Events& TheEvents() {
  static Events events;
  return events;
}

// Starts and stops with its client's services and serves requests; actors named "bad..." fail
// to start.
class RecordingService : public ActorService, public StartupShutdown, public ActorProcessService {
 public:
  explicit RecordingService(std::string name) : name_(std::move(name)) {}
  base::Error Startup() override {
    // Returns before the event is added, so a refused start leaves no trace in the log.
    if (name_.starts_with("bad")) return base::Error::New("cannot start " + name_);
    TheEvents().Add("start " + name_);
    return base::Error();
  }
  base::Error Shutdown() override {
    TheEvents().Add("stop " + name_);
    return base::Error();
  }
  base::Error Process(ActorProcessingContext&) override { return base::Error(); }

 private:
  std::string name_;
};

// Replaces the last byte of a fixed UUID: ActorId(1) ends in 01 and ActorId(2) in 02. Even
// ActorId(0) is not the all-zero identifier.
api::UUID ActorId(uint8_t n) {
  api::UUID id = api::MustUUIDFromString("00000000-0000-4000-8000-0000000000ff");
  id[15] = n;
  return id;
}

class ClientSupervisorTest : public testutils::ClientBusTest {
 public:
  // The factory stays registered for the whole suite and is taken out in TearDownTestSuite,
  // because the registry outlives the fixture objects.
  static void SetUpTestSuite() {
    RegisterActorService(
        kService, [](Actor& actor) { return std::make_shared<RecordingService>(actor.Name); });
  }
  static void TearDownTestSuite() { UnregisterActorService(kService); }

 protected:
  void SetUp() override {
    TheEvents().Clear();
    ClientBusTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the daemon is started.
    if (!HasFatalFailure()) StartDaemon();
  }
  void TearDown() override {
    // The fixture's reference goes first, so that it does not keep the client alive while the base
    // class tears down the bus.
    client_.reset();
    ClientBusTest::TearDown();
  }

  // An anonymous ACTOR client with an identifier and the actors named, each of the test's
  // service (or of `type`) and with an identifier.
  std::shared_ptr<Client> NewClient(const std::vector<std::string>& actors,
                                    bool force_start = false, std::string type = kService) {
    COptions options;
    options.ID = api::MustUUIDFromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    options.Name = "sup";
    options.Type = api::Account_Type::ACTOR;
    options.ForceStart = force_start;
    options.ConnOptions.Url = server_->url();
    options.ConnOptions.Timeout = 5s;
    options.TLS.RootCAs = ServerRoots();
    options.PersistentStore = *NewFilePersistentStore(dir_ + "/pstore.db");
    uint8_t n = 0;
    for (const std::string& name : actors) {
      ActorOptions actor;
      actor.Actor.Name = name;
      // Counts up before use, so the first actor gets ActorId(1) and the identifiers follow the
      // order of the names.
      actor.Actor.ID = ActorId(++n);
      actor.Service.Type = type;
      options.ActorList.push_back(actor);
    }
    ClientTiming timing;
    // Short delays keep the reconnect tests quick.
    timing.retry = 100ms;
    timing.processing_end.first_delay = 100ms;
    auto client = Client::Create(options, log_, timing);
    EXPECT_TRUE(client.ok()) << client.error().Text();
    // The fixture shares ownership with the caller. If Create fails, the test is marked as failed
    // and the caller gets null.
    client_ = client.ok() ? *client : nullptr;
    return client_;
  }

  int CountErrors(const std::string& text) const {
    // Matches the whole text, not a part of it, and looks at the current log_: a test that puts in
    // a new logger counts from zero.
    std::vector<std::string> errors = log_->Texts(LogLevel::kError);
    return static_cast<int>(std::count(errors.begin(), errors.end(), text));
  }
  bool WaitForError(const std::string& text) const {
    return Eventually([&] { return CountErrors(text) > 0; });
  }

  std::shared_ptr<Client> client_;
};

TEST_F(ClientSupervisorTest, StartupRunsTheServicesAndShutdownStopsEverything) {
  std::shared_ptr<Client> client = NewClient({"a1", "a2"});
  client->Shutdown();  // before Startup: nothing
  ASSERT_FALSE(client->Startup(true));
  EXPECT_TRUE(client->Running());
  EXPECT_EQ(client->Startup(true).Text(), "The client is already running");
  EXPECT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 2, 20s));
  EXPECT_EQ(TheEvents().All(), (std::vector<std::string>{"start a1", "start a2"}));

  // Keeps its own reference, since the client hands out null after Shutdown and the closed state
  // could not be checked otherwise.
  std::shared_ptr<natsio::Connection> conn = client->GetConn();
  client->Shutdown();
  EXPECT_FALSE(client->Running());
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_EQ(client->GetConn(), nullptr);
  // Services stop in the order they started, a1 before a2, not in reverse.
  EXPECT_EQ(TheEvents().All(),
            (std::vector<std::string>{"start a1", "start a2", "stop a1", "stop a2"}));
  EXPECT_TRUE(daemon_->calls().WaitForCount(Route::kActorLeaving, 2, 20s));
}

TEST_F(ClientSupervisorTest, StartupRefusalsStartNothingAndLeaveNothingOpen) {
  struct Case {
    std::string name;
    std::vector<std::string> actors;
    std::string type;
    bool zero_id;
    std::string error;
    std::vector<std::string> events;
  };
  for (const Case& c : {
           Case{"unknown service type",
                {"a1"},
                "core.test.missing",
                false,
                "No such actor service: core.test.missing",
                {}},
           Case{"actor without identifier",
                {"a1"},
                kService,
                true,
                "Actor 'a1' has no identifier",
                {}},
           Case{"second of three fails to start",
                {"good1", "bad2", "good3"},
                kService,
                false,
                "cannot start bad2",
                {"start good1", "stop good1"}},
       }) {
    SCOPED_TRACE(c.name);
    TheEvents().Clear();
    // Must come before NewClient, which hands log_ to the client it creates.
    log_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<Client> client = NewClient(c.actors, false, c.type);
    // NewClient gives each actor an identifier, so this case takes the options back, blanks the
    // identifiers and builds a second client from them.
    if (c.zero_id) {
      COptions options = client->GetOptions();
      for (ActorOptions& a : options.ActorList) a.Actor.ID = api::UUID();
      client = client_ = *Client::Create(options, log_);
    }
    EXPECT_EQ(client->Startup(true).Text(), c.error);
    EXPECT_FALSE(client->Running());
    EXPECT_EQ(client->GetConn(), nullptr);  // a failed start closes the connection
    // In the third case good1 is stopped again, good3 is not reached, and bad2 gets no stop
    // because it did not start.
    EXPECT_EQ(TheEvents().All(), c.events);
    if (!c.events.empty()) {
      EXPECT_EQ(CountErrors("Error starting actor bad2: cannot start bad2"), 1);
    }
  }
}

TEST_F(ClientSupervisorTest, AFailedFirstConnectionIsAnErrorWithoutForceStart) {
  std::shared_ptr<Client> client = NewClient({"a1"});
  server_->Stop();
  EXPECT_TRUE(client->Connect());  // the NATS library's own threads are up from here on
  // Taken after the failed Connect, so the library's threads are in the baseline and an equal
  // count later means that Startup left no thread behind.
  const int threads = ThreadCount();
  base::Error err = client->Startup(true);
  EXPECT_TRUE(err);
  EXPECT_FALSE(client->Running());
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(TheEvents().All().empty());
}

TEST_F(ClientSupervisorTest, ForceStartKeepsTryingUntilTheServerComesUp) {
  server_->Stop();
  std::shared_ptr<Client> client = NewClient({"a1"}, /*force_start=*/true);
  ASSERT_FALSE(client->Startup(true));
  EXPECT_TRUE(client->Running());
  // Waits for a logged failure, so that the empty event log below is checked after at least one
  // attempt has been made.
  ASSERT_TRUE(WaitForError("Error reconnecting: nats: no servers available for connection"));
  EXPECT_TRUE(TheEvents().All().empty());

  ASSERT_FALSE(server_->Restart());
  EXPECT_TRUE(TheEvents().WaitFor("start a1"));
  EXPECT_NE(client->GetConn(), nullptr);
  client->Shutdown();
  EXPECT_EQ(TheEvents().All(), (std::vector<std::string>{"start a1", "stop a1"}));
}

TEST_F(ClientSupervisorTest, AServerRestartStopsAndRestartsTheServicesWhenAsked) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart);
    TheEvents().Clear();
    log_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<Client> client = NewClient({"a1"});
    ASSERT_FALSE(client->Startup(restart));
    ASSERT_TRUE(TheEvents().WaitFor("start a1"));
    // Remembered so that the session seen after the restart can be told from the one that was
    // lost.
    const uint64_t generation = client->Session()->generation;

    server_->Stop();
    // The server stays down until the stop is seen, which proves that the loss itself stopped the
    // service.
    ASSERT_TRUE(TheEvents().WaitFor("stop a1"));
    ASSERT_FALSE(server_->Restart());
    StartDaemon();
    if (restart) {
      ASSERT_TRUE(TheEvents().WaitFor("start a1", 2));
    }
    // Connected again on a new connection.
    ASSERT_TRUE(Eventually([&] { return client->Session() != nullptr; }));
    EXPECT_GT(client->Session()->generation, generation);
    EXPECT_EQ(CountErrors("Got disconnected. Stopping services then reconnect"), 1);

    client->Shutdown();
    EXPECT_EQ(client->GetConn(), nullptr);
    // Without restart the service stays stopped although the client connects again, and Shutdown
    // adds no second stop for it.
    const std::vector<std::string> expected =
        restart ? std::vector<std::string>{"start a1", "stop a1", "start a1", "stop a1"}
                : std::vector<std::string>{"start a1", "stop a1"};
    EXPECT_EQ(TheEvents().All(), expected);
    client_.reset();
  }
}

}  // namespace
}  // namespace vesk
