// The actor-agent handler on a real nats-server: processing through the project's own stub in
// both encodings, every failure of the table as a raw peer sees it (literal bytes, log lines,
// the server metrics), a faulting server, and a queue group sharing the requests.

#include "vesk/api/actor_agent_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "tests/nats/rpc_metrics_probe.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

using namespace std::chrono_literals;
using testutils::B;
using testutils::Bytes;
using testutils::RawMsg;
using testutils::RawSub;
using testutils::ServerObservations;
using testutils::ServerRequests;
using testutils::SettledValue;

// The server metrics once they have settled on `want`.
double Requests(std::string_view method, std::string_view enc, std::string_view result,
                double want) {
  // The wrapper asserts nothing itself, so callers give the expected value twice: here to wait for
  // it and again to EXPECT_EQ to check what came back.
  return SettledValue([&] { return ServerRequests("ActorAgent", method, enc, result); }, want);
}
// Observations are counted per method only; the encoding and the result are labels of the request
// counter alone.
uint64_t Observations(std::string_view method, uint64_t want) {
  return SettledValue([&] { return ServerObservations("ActorAgent", method); }, want);
}

// Both ends take their heartbeat period from here: the handler in Subscribe and the client in
// Stub.
constexpr auto kPeriod = 60ms;

// Changes the heartbeat period and leaves the other timings at their defaults.
RpcTiming ShortTiming() {
  RpcTiming t;
  t.heartbeat_period = kPeriod;
  return t;
}

// TestServer sends states made here and the tests compare against states made here, so an equality
// check also covers the fields left at their defaults.
ActorProcessingState State(ActorProcessingState_Status status, const std::string& node) {
  ActorProcessingState s;
  s.Status = status;
  s.Context.NodeID = node;
  return s;
}

// Sends a RUNNING then a SUCCESS state for the request's node, or does what it is told.
class TestServer : public ActorAgentServer {
 public:
  // When set, it takes the place of the two states: Process returns its error, or lets its
  // exception escape. Null gives the normal run.
  std::function<base::Error(const ActorProcessRequest&)> fault;
  std::atomic<int> calls{0};

  base::Error Process(const base::CancelToken&, const ActorProcessRequest& req,
                      const ProcessSendFn& send) override {
    // Counted before `fault` is looked at, so a faulted call counts too. A count of 0 therefore
    // means that no request got as far as the server.
    ++calls;
    if (fault) return fault(req);
    // A request without a context is valid here and gets states with an empty node, which the
    // queue-group test relies on.
    const std::string node = req.Context ? req.Context->NodeID : "";
    for (auto st : {ActorProcessingState_Status::RUNNING, ActorProcessingState_Status::SUCCESS}) {
      // A refused send ends the call with that error, so SUCCESS never follows a RUNNING state
      // that could not be sent.
      if (base::Error err = send(State(st, node))) return err;
    }
    return {};
  }
};

class ActorAgentHandlerTest : public testutils::NatsPeerFixture {
 protected:
  void SetUp() override {
    NatsPeerFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a connection that was never made.
    if (HasFatalFailure()) return;
    nc_ = std::make_shared<NatsConn>(conn_);
    server_ = std::make_shared<TestServer>();
  }
  void TearDown() override {
    // The subscriptions go first because their callbacks hold the pool and would hand it new
    // requests; the base fixture comes last. `pool_` is null when SetUp stopped early or the test
    // never subscribed.
    subs_.clear();
    if (pool_) pool_->Close(1s);
    NatsPeerFixture::TearDown();
  }

  // The handler with the actor pool (1 worker, nothing pending, 1 s), subscribed to `subject`
  // (in queue group `group` when not empty).
  void Subscribe(const std::string& subject, std::shared_ptr<ActorAgentServer> server,
                 const std::string& group = "") {
    // Made on the first call and then shared by the test's subscriptions without a group.
    if (!pool_) pool_ = std::make_shared<RpcWorkerPool>(base::CancelToken(), 1, 0, 1s);
    // A group member gets a pool of its own, as a separate process would have, so one busy member
    // does not take the other's only worker.
    auto pool =
        group.empty() ? pool_ : std::make_shared<RpcWorkerPool>(base::CancelToken(), 1, 0, 1s);
    if (!group.empty()) group_pools_.push_back(pool);
    ActorAgentHandler h{.workers = pool, .nc = nc_, .server = server, .timing = ShortTiming()};
    // The callback holds a copy of the handler, and with it shared ownership of the pool, the
    // connection and the server, so it does not depend on the local `h`.
    auto cb = [h](natsio::Message m) { h.Handler(std::move(m)); };
    base::Result<natsio::Subscription> sub =
        group.empty() ? conn_->Subscribe(subject, cb) : conn_->QueueSubscribe(subject, group, cb);
    ASSERT_TRUE(sub.ok());
    subs_.push_back(std::move(*sub));
    // The flush is a round trip to the server. The subscription is known there before a test
    // publishes, even from another connection such as `raw_`.
    ASSERT_FALSE(conn_->Flush());
  }

  ActorAgentClient Stub(std::string_view encoding) {
    // The client lives only for this call, so the encoding and the time-out are set before the
    // stub is made from it.
    Client c(nc_, ShortTiming());
    c.SetEncoding(encoding);
    c.SetTimeout(10s);  // every call through the stub gets its answer: only a fault waits this
    return c.NewActorAgent("A");
  }

  std::shared_ptr<NatsConn> nc_;
  std::shared_ptr<TestServer> server_;
  std::shared_ptr<RpcWorkerPool> pool_;
  std::vector<std::shared_ptr<RpcWorkerPool>> group_pools_;
  std::vector<natsio::Subscription> subs_;
};

TEST_F(ActorAgentHandlerTest, ProcessStreamsTheStatesInBothEncodings) {
  Subscribe("vesk.default.actoragent.A.>", server_);
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    // The counters belong to the whole process and earlier tests may have raised them, so the
    // checks below are on the growth and not on absolute values.
    const double success = ServerRequests("ActorAgent", "process", enc, "success");
    const uint64_t observed = ServerObservations("ActorAgent", "process");
    ActorProcessRequest req;
    req.Context.emplace().NodeID = "n1";
    std::vector<ActorProcessingState> got;
    base::Error err = Stub(enc).Process(
        {}, req, [&](const base::CancelToken&, ActorProcessingState s) { got.push_back(s); });
    EXPECT_FALSE(err) << err.Text();
    // Fatal because the next two lines index `got`; a shorter stream would read past its end.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], State(ActorProcessingState_Status::RUNNING, "n1"));
    EXPECT_EQ(got[1], State(ActorProcessingState_Status::SUCCESS, "n1"));
    // One request counts as one success, however many states it streamed.
    EXPECT_EQ(Requests("process", enc, "success", success + 1), success + 1);
    EXPECT_EQ(Observations("process", observed + 1), observed + 1);
  }
}

TEST_F(ActorAgentHandlerTest, FailureTable) {
  // Wider than the subjects of the other tests: `>` needs at least one more token, so
  // `actoragent.A.>` would not deliver the first row's four-part subject.
  Subscribe("vesk.default.actoragent.>", server_);
  // Labels of one request counter that a row must raise by exactly one. The method's case matters:
  // the xml row raises both "Process" and "process".
  struct Delta {
    std::string method, encoding, result;
  };
  const struct {
    const char* subject;
    // In the fourth row, 0x0a announces a field of 5 bytes and nothing follows, hence "unexpected
    // EOF".
    Bytes payload;
    // The expected replies start with a zero byte, so their prefix is built with an explicit
    // length of 3; otherwise the string would end at once. The prefix's last byte is the length of
    // the text: 0x15 is 21, for "unknown name: Process".
    std::optional<Bytes> reply;  // none: never answered
    std::vector<std::string> logs;
    std::vector<Delta> counted;
    std::string observed;  // the summary's method label, or empty
  } cases[] = {
      {"vesk.default.actoragent.A",
       {},
       std::nullopt,
       {"ActorAgentHanlder: ActorAgent subject parsing failed: Invalid subject len. Expects "
        "number of parts >= 5, got 4"},
       {},
       ""},
      {"vesk.default.actoragent.A.process.json.x",
       {},
       std::nullopt,
       {"ProcessHanlder: Process subject parsing failed: Invalid subject tail length. Expects 0 "
        "or 1 parts, got 2"},
       {},
       ""},
      {"vesk.default.actoragent.A.Process",
       {},
       B(std::string("\x00\x12\x15", 3) + "unknown name: Process"),
       {"ActorAgentHandler: unknown name \"Process\""},
       {{"ActorAgent", "", "name_fail"}},
       "other"},
      {"vesk.default.actoragent.A.process",
       {0x0a, 0x05},
       B(std::string("\x00\x12\x24", 3) + "bad request received: unexpected EOF"),
       {"ProcessHandler: Process request unmarshal failed: unexpected EOF"},
       {{"Process", "protobuf", "unmarshal_fail"}},
       "process"},
      {"vesk.default.actoragent.A.process.xml",
       {},
       std::nullopt,
       {"ProcessHandler: Process request unmarshal failed: Invalid encoding: xml",
        "nrpc: rpc response marshal failed: Invalid encoding: xml",
        "ActorAgentHandler: ActorAgent handler failed to publish the response: Invalid encoding: "
        "xml"},
       {{"Process", "other", "unmarshal_fail"}, {"process", "other", "handler_fail"}},
       "process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    std::vector<double> before;
    // `before` runs parallel to `c.counted`: entry i is the starting value of counter i.
    for (const Delta& d : c.counted) {
      before.push_back(ServerRequests("ActorAgent", d.method, d.encoding, d.result));
    }
    const uint64_t observed_before =
        c.observed.empty() ? 0 : ServerObservations("ActorAgent", c.observed);
    // Capture starts before the request is published, so that no line of the handler is missed.
    testutils::StderrCapture log;
    RawSub inbox(raw_, "_INBOX.table");
    // Published on the raw connection because the project's stub offers no way to send such
    // subjects and payloads.
    natsConnection_PublishRequest(raw_, c.subject, "_INBOX.table", c.payload.data(),
                                  static_cast<int>(c.payload.size()));
    natsConnection_Flush(raw_);
    // A silent row always waits the full 300 ms, which also gives the handler time to write the
    // lines read next.
    std::optional<RawMsg> reply = inbox.Next(c.reply ? 2000ms : 300ms);
    const std::string text = log.Text();
    if (c.reply) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->data, *c.reply);
    } else {
      EXPECT_FALSE(reply);
    }
    for (const std::string& line : c.logs) {
      // The leading space and the newline pin the end of the line: "got 4" would not match a line
      // ending in "got 42".
      EXPECT_NE(text.find(" " + line + "\n"), std::string::npos) << line << "\nin:\n" << text;
    }
    for (size_t i = 0; i < c.counted.size(); ++i) {
      const Delta& d = c.counted[i];
      EXPECT_EQ(Requests(d.method, d.encoding, d.result, before[i] + 1), before[i] + 1)
          << d.method << " " << d.encoding << " " << d.result;
    }
    if (!c.observed.empty()) {
      EXPECT_EQ(Observations(c.observed, observed_before + 1), observed_before + 1);
    }
  }
  // Each row fails before the server is called.
  EXPECT_EQ(server_->calls, 0);
  // Peer-chosen tokens never became labels.
  EXPECT_EQ(ServerRequests("ActorAgent", "Process", "xml", "unmarshal_fail"), 0);
  EXPECT_EQ(ServerObservations("ActorAgent", "Process"), 0u);
}

TEST_F(ActorAgentHandlerTest, AFaultingServerGetsAServerErrorAndTheNextRequestRuns) {
  // The two ways a server can fail: an exception becomes a SERVER error for the caller, a returned
  // error a CLIENT error.
  server_->fault = [](const ActorProcessRequest& req) -> base::Error {
    if (req.Context && req.Context->NodeID == "boom") throw std::runtime_error("exploded");
    return base::Error::New("refused");
  };
  Subscribe("vesk.default.actoragent.A.>", server_);
  const double failed = ServerRequests("ActorAgent", "process", "protobuf", "handler_fail");
  const struct {
    const char* node;
    std::string error;
  } cases[] = {{"boom", "SERVER error: exploded"}, {"n", "CLIENT error: refused"}};
  for (const auto& c : cases) {
    ActorProcessRequest req;
    req.Context.emplace().NodeID = c.node;
    base::Error err =
        Stub("protobuf").Process({}, req, [](const base::CancelToken&, ActorProcessingState) {});
    EXPECT_EQ(err.Text(), c.error);
  }
  // Both failures count under the same result, hence +2 after the loop.
  EXPECT_EQ(Requests("process", "protobuf", "handler_fail", failed + 2), failed + 2);
  // With a single worker in the pool, a normal answer now shows that the exception did not cost
  // the pool that worker.
  server_->fault = nullptr;
  base::Error err = Stub("protobuf")
                        .Process({}, ActorProcessRequest{},
                                 [](const base::CancelToken&, ActorProcessingState) {});
  EXPECT_FALSE(err) << err.Text();
}

TEST_F(ActorAgentHandlerTest, AQueueGroupSharesTheRequests) {
  auto one = std::make_shared<TestServer>();
  auto two = std::make_shared<TestServer>();
  Subscribe("vesk.default.actoragent.A.>", one, "actors");
  Subscribe("vesk.default.actoragent.A.>", two, "actors");
  // Calls run one after another and each goes to one member. With an even random choice, the
  // chance that one member gets none of 20 is 2 / 2^20, about one in 500,000.
  constexpr int kRequests = 20;
  int states = 0;
  for (int i = 0; i < kRequests; ++i) {
    base::Error err =
        Stub("protobuf")
            .Process({}, ActorProcessRequest{},
                     [&](const base::CancelToken&, ActorProcessingState) { ++states; });
    EXPECT_FALSE(err) << err.Text();
  }
  EXPECT_EQ(states, 2 * kRequests);
  EXPECT_EQ(one->calls + two->calls, kRequests);
  EXPECT_GT(one->calls, 0);
  EXPECT_GT(two->calls, 0);
  // TearDown closes only `pool_`, so the pools of the group are closed here.
  for (auto& p : group_pools_) p->Close(1s);
}

// A state sent after Process returned goes nowhere and says so.
TEST_F(ActorAgentHandlerTest, ALateSendIsRefused) {
  ProcessSendFn kept;
  class Keeper : public ActorAgentServer {
   public:
    explicit Keeper(ProcessSendFn& k) : kept_(k) {}
    base::Error Process(const base::CancelToken&, const ActorProcessRequest&,
                        const ProcessSendFn& send) override {
      // Keeps a copy, since the reference is only good for the duration of the call.
      kept_ = send;
      return {};
    }
    ProcessSendFn& kept_;
  };
  Subscribe("vesk.default.actoragent.A.>", std::make_shared<Keeper>(kept));
  base::Error err = Stub("protobuf")
                        .Process({}, ActorProcessRequest{},
                                 [](const base::CancelToken&, ActorProcessingState) {});
  // A Process that sends no state still ends its stream normally.
  EXPECT_FALSE(err) << err.Text();
  ASSERT_TRUE(kept);
  // An Error is true when it holds a failure, so this expects the send to be refused.
  EXPECT_TRUE(kept(State(ActorProcessingState_Status::SUCCESS, "late")));
}

}  // namespace
}  // namespace vesk::api
