// Streamed calls against a scripted raw peer on a real nats-server: items and the end of stream,
// wrong counts, keep-alives, a peer that goes away, the caller's cancellation, the heartbeats
// as bytes on the wire, and that nothing (thread, subscription, inbox) is left afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "natsio/status.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "tests/nats/rpc_metrics_probe.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

using namespace std::chrono_literals;
using testutils::B;
using testutils::Bytes;
using testutils::ClientCalls;
using testutils::ClientObservations;
using testutils::Eos;
using testutils::RawMsg;
using testutils::RawSub;
using Clock = std::chrono::steady_clock;

// One time-out spans eight heartbeat periods, so a late beat or two does not decide a test.
constexpr auto kTimeout = 400ms;
constexpr auto kPeriod = 50ms;

RpcTiming ShortTiming() {
  RpcTiming t;
  t.heartbeat_period = kPeriod;
  return t;
}

// The index is in the name, so comparing got[i] with Item(i) checks the order of the items as well
// as their content.
ClientGetActorsReply Item(int i) {
  ClientGetActorsReply r;
  r.Actors.resize(1);
  r.Actors[0].Name = "actor" + std::to_string(i);
  return r;
}

// What the scripted peer does once it has the request.
struct Script {
  // With the defaults the peer takes the request and never answers, which leads the caller to its
  // time-out unless something else ends the call.
  int items = 0;                               // ClientGetActorsReply items, then...
  std::optional<Bytes> end;                    // ...this final reply (none: the peer falls silent)
  std::chrono::milliseconds keepalive_for{0};  // keep-alive bytes before the items
  // Has no effect when `items` is 0, because it runs inside the item loop.
  std::chrono::milliseconds keepalive_between{0};  // keep-alive bytes after the first item
  bool watch_heartbeats = false;                   // collect the heartbeat subject until the end
};

class RpcStreamTest : public testutils::NatsPeerFixture {
 protected:
  // Takes the baselines that ExpectNothingLeft compares with, so whatever is meant to outlive a
  // stream must be running before they are read.
  void SetUp() override {
    NatsPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    // Deadlines are served by one process-wide timer thread that lives until exit; start it
    // before counting, so that only threads a stream leaves behind are counted.
    { base::CancelSource warm_up = base::CancelSource::WithTimeout(base::CancelToken(), 1h); }
    threads_before_ = testutils::ThreadCount();
    subs_before_ = server().WaitSubscriptions(0);
  }

  // Encoding and time-out are set before the stub is copied out, since the Client itself ends with
  // this call.
  SentinelClient Sentinel(std::string_view encoding, const RpcTiming& timing = ShortTiming()) {
    Client c(std::make_shared<NatsConn>(conn_), timing);
    c.SetEncoding(encoding);
    c.SetTimeout(kTimeout);
    return *c.Sentinel;
  }

  // Runs ListActors against a peer playing `script`; returns the call's error.
  base::Error ListActors(std::string_view encoding, const Script& script,
                         std::vector<ClientGetActorsReply>& got, const base::CancelToken& ctx = {},
                         std::function<void(int)> on_item = nullptr) {
    const std::string subject = WithEncoding("vesk.default.sentinel.listactors", encoding);
    // Subscribed and flushed before the call is made, so the request cannot reach the server ahead
    // of its listener.
    RawSub sub(raw_, subject);
    // The peer uses this function's locals and `script` by reference, so it has to be joined
    // before the function returns.
    std::thread peer([&] {
      std::optional<RawMsg> req = sub.Next(5s);
      if (!req) return;
      // Written on the peer's thread, like heartbeats_, and read by the tests only after the join,
      // which is why neither has a lock. If no request came, the previous value stays.
      request_ = *req;
      std::unique_ptr<RawSub> beats;
      if (script.watch_heartbeats) {
        // The inbox is known only from the request, so this watch starts while the call is already
        // running. It is flushed before the first item goes out, so a heartbeat that an item
        // provokes is not missed.
        beats = std::make_unique<RawSub>(raw_, req->reply + ".heartbeat");
      }
      // Sends one byte every 100 ms, a quarter of the time-out, for as long as `span` lasts: 1200
      // ms gives about twelve. A span of 0 sends nothing, since the deadline has passed when it is
      // first checked.
      auto keep_alive = [&](std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
          testutils::RawPublish(raw_, req->reply, Bytes{0x00});
          std::this_thread::sleep_for(kTimeout / 4);
        }
      };
      keep_alive(script.keepalive_for);
      for (int i = 0; i < script.items; ++i) {
        testutils::RawPublish(raw_, req->reply, *EncodeMessage(encoding, Item(i)));
        if (i == 0) keep_alive(script.keepalive_between);
      }
      if (beats) {
        // Until the caller's last heartbeat, or long enough to see several periodic ones.
        const auto stop = Clock::now() + 20 * kPeriod;
        // Ends in one of three ways: a last heartbeat, 400 ms without a beat, or 20 periods (1 s)
        // gone by.
        while (Clock::now() < stop) {
          std::optional<RawMsg> beat = beats->Next(kTimeout);
          if (!beat) break;
          heartbeats_.push_back({Clock::now(), beat->data});
          // The last heartbeat in either encoding: field 1 set to true in protobuf, or its JSON
          // form. The beat is stored before this check, so it is the final entry of heartbeats_.
          if (beat->data == Bytes{0x08, 0x01} || beat->data == B(R"({"lastbeat":true})")) break;
          // As a serving side does: the caller's inactivity time-out must not run out.
          testutils::RawPublish(raw_, req->reply, Bytes{0x00});
        }
      }
      // Sent only after the watch is over, so a script with both keeps the stream open for the
      // whole watch.
      if (script.end) testutils::RawPublish(raw_, req->reply, *script.end);
    });
    SentinelClient stub = Sentinel(encoding);
    int n = 0;
    // Each item is stored before on_item runs, so a hook that cancels or sleeps does not lose the
    // item it was called for.
    base::Error err = stub.ListActors(ctx, [&](const base::CancelToken&, ClientGetActorsReply r) {
      got.push_back(std::move(r));
      if (on_item) on_item(n++);
    });
    // Also bounds the wait when the call fails early: a peer that never gets a request gives up
    // after 5 s.
    peer.join();
    return err;
  }

  // Nothing of the stream is left: its threads end, the server holds no subscription of it.
  void ExpectNothingLeft() {
    // The helper returns the last count it saw, so a failure prints how many threads remained.
    EXPECT_LE(testutils::WaitThreadsAtMost(threads_before_), threads_before_);
    // Raw subscriptions count here too, so a test has to drop its own before calling this.
    EXPECT_EQ(server().WaitSubscriptions(subs_before_), subs_before_);
    // The connection's own count is polled for up to 5 s as well, as a subscription may take a
    // moment to be released after the server has forgotten it.
    for (int i = 0; i < 500 && conn_->LiveSubscriptions() != 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(conn_->LiveSubscriptions(), 0);
  }

  int threads_before_ = 0;
  int subs_before_ = 0;
  RawMsg request_;
  // Arrival time and payload of each beat. Beats are appended across calls, so a test that loops
  // over encodings clears this first.
  std::vector<std::pair<Clock::time_point, Bytes>> heartbeats_;
};

TEST_F(RpcStreamTest, ItemsThenTheEndOfStream) {
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    // The counters belong to the whole process and other tests add to them, so only the difference
    // is checked.
    const double success = ClientCalls("Sentinel", "ListActors", enc, "success");
    const uint64_t observed = ClientObservations("Sentinel", "ListActors");
    std::vector<ClientGetActorsReply> got;
    base::Error err = ListActors(enc, {.items = 3, .end = Eos(enc, 3)}, got);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], Item(i));
    EXPECT_EQ(request_.subject, WithEncoding("vesk.default.sentinel.listactors", enc));
    // The request is an empty message: no bytes at all in protobuf, an empty object in JSON.
    EXPECT_EQ(request_.data, enc == "protobuf" ? Bytes{} : B("{}"));
    // Seven characters of "_INBOX." and a 22-character unique id.
    EXPECT_EQ(request_.reply.size(), 29u);
    EXPECT_EQ(request_.reply.rfind("_INBOX.", 0), 0u);
    EXPECT_EQ(ClientCalls("Sentinel", "ListActors", enc, "success"), success + 1);
    EXPECT_EQ(ClientObservations("Sentinel", "ListActors"), observed + 1);
    ExpectNothingLeft();
  }
}

TEST_F(RpcStreamTest, EndsThatDoNotMatchTheItems) {
  // The final reply carries the number of items sent, and the caller compares it with what it
  // received. An error reply without a count stands for 0, so "server error" after two items logs
  // "Expected 0, got 2", yet the call returns the server's error and not the count error. The last
  // case uses `end` for an item that breaks off: 0a 05 announces five bytes of field 1 and none
  // follow.
  const struct {
    const char* what;
    int items;
    Bytes end;
    std::string error;
    std::string log;  // expected count line, or empty
  } cases[] = {
      {"no items", 0, Eos("protobuf", 0), "", ""},
      {"count too small", 3, Eos("protobuf", 2),
       "Stream reply received an incorrect number of messages",
       "nrpc: received invalid number of messages. Expected 2, got 3"},
      {"count too large", 1, Eos("protobuf", 4),
       "Stream reply received an incorrect number of messages",
       "nrpc: received invalid number of messages. Expected 4, got 1"},
      {"server error", 2, Bytes{0x00, 0x08, 0x01, 0x12, 0x06, 'f', 'a', 'i', 'l', 'e', 'd'},
       "SERVER error: failed", "nrpc: received invalid number of messages. Expected 0, got 2"},
      {"undecodable item", 0, Bytes{0x0a, 0x05}, "unexpected EOF",
       "nrpc: response unmarshal failed: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ClientGetActorsReply> got;
    // Made anew for each case, so a line logged by an earlier case cannot satisfy this one.
    testutils::StderrCapture log;
    base::Error err = ListActors("protobuf", {.items = c.items, .end = c.end}, got);
    EXPECT_EQ(err.Text(), c.error);
    // Items reach the callback as they arrive, before the count is known, so a wrong end does not
    // take them back.
    EXPECT_EQ(got.size(), static_cast<size_t>(c.items));
    if (c.log.empty()) {
      EXPECT_EQ(log.Text().find("nrpc:"), std::string::npos) << log.Text();
    } else {
      EXPECT_NE(log.Text().find(" " + c.log + "\n"), std::string::npos) << log.Text();
    }
    ExpectNothingLeft();
  }
}

// The item comes only after 1200 ms, three times the time-out, so the call can succeed only if
// each keep-alive byte restarts the wait. The bytes are not handed out as items: got holds one
// entry.
TEST_F(RpcStreamTest, KeepAlivesKeepASlowStreamOpen) {
  std::vector<ClientGetActorsReply> got;
  const auto start = Clock::now();
  base::Error err =
      ListActors("json", {.items = 1, .end = Eos("json", 1), .keepalive_for = 3 * kTimeout}, got);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_GE(Clock::now() - start, 3 * kTimeout);
  ExpectNothingLeft();
}

// A reader slower than the time-out loses nothing: what came meanwhile is still waiting.
TEST_F(RpcStreamTest, AReaderSlowerThanTheTimeoutKeepsItsStream) {
  std::vector<ClientGetActorsReply> got;
  base::Error err = ListActors(
      "protobuf", {.items = 2, .end = Eos("protobuf", 2), .keepalive_between = 3 * kTimeout}, got,
      {}, [](int i) {
        // Blocks the callback for 800 ms, twice the time-out, while the peer goes on sending
        // keep-alive bytes for 1200 ms. The reader comes back to messages already queued, and the
        // second item is still ahead of it.
        if (i == 0) std::this_thread::sleep_for(2 * kTimeout);
      });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got.size(), 2u);
  ExpectNothingLeft();
}

// The script has no end, so the peer stops after two items. The wait has to count from the last
// message and not from the start of the call.
TEST_F(RpcStreamTest, APeerThatGoesAwayTimesOutAfterItsLastMessage) {
  const double success = ClientCalls("Sentinel", "ListActors", "protobuf", "success");
  std::vector<ClientGetActorsReply> got;
  Clock::time_point last_item;
  base::Error err =
      ListActors("protobuf", {.items = 2}, got, {}, [&](int) { last_item = Clock::now(); });
  const auto waited = Clock::now() - last_item;
  EXPECT_EQ(err.Text(), "nats: timeout");
  EXPECT_EQ(natsio::StatusOf(err), NATS_TIMEOUT);
  EXPECT_EQ(got.size(), 2u);
  // The item arrived slightly before the callback took its time, so the measured wait may fall a
  // little short of 400 ms.
  EXPECT_GE(waited, kTimeout - 20ms);
  EXPECT_LT(waited, kTimeout + 500ms);
  // A stream that was opened counts as a success whatever ended it.
  EXPECT_EQ(ClientCalls("Sentinel", "ListActors", "protobuf", "success"), success + 1);
  ExpectNothingLeft();
}

// No peer is started, so the request has no subscriber. The caller gets the same time-out as from
// a silent peer, not an error of its own.
TEST_F(RpcStreamTest, NobodyListeningIsATimeout) {
  SentinelClient stub = Sentinel("protobuf");
  int items = 0;
  base::Error err =
      stub.ListActors({}, [&](const base::CancelToken&, ClientGetActorsReply) { ++items; });
  EXPECT_EQ(err.Text(), "nats: timeout");
  EXPECT_EQ(items, 0);
  ExpectNothingLeft();
}

TEST_F(RpcStreamTest, HeartbeatsAsBytesOnTheWire) {
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    heartbeats_.clear();
    std::vector<ClientGetActorsReply> got;
    const auto start = Clock::now();
    base::Error err =
        ListActors(enc, {.items = 1, .end = Eos(enc, 1), .watch_heartbeats = true}, got);
    EXPECT_FALSE(err) << err.Text();
    // About twenty beats fit into the peer's watch of 1 s; three are enough to show that they
    // repeat, even on a slow machine.
    ASSERT_GE(heartbeats_.size(), 3u);
    // No beat may be a last heartbeat here: the stream is still open during the whole watch, as
    // its end is sent afterwards.
    for (const auto& [when, data] : heartbeats_) {
      EXPECT_EQ(data, enc == "protobuf" ? Bytes{} : B("{}"));
    }
    // The first beat comes a full period after the start, not together with the request.
    EXPECT_GE(heartbeats_[0].first - start, kPeriod);
    ExpectNothingLeft();
  }
}

TEST_F(RpcStreamTest, CancellingSendsTheLastHeartbeat) {
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    heartbeats_.clear();
    base::CancelSource cancel;
    std::vector<ClientGetActorsReply> got;
    // Cancels from inside the item callback. The script has no end, so only the cancellation can
    // finish this call before the time-out.
    base::Error err = ListActors(enc, {.items = 1, .watch_heartbeats = true}, got, cancel.Token(),
                                 [&](int) { cancel.Cancel(); });
    EXPECT_EQ(err.Text(), "Call canceled");
    EXPECT_EQ(got.size(), 1u);
    ASSERT_FALSE(heartbeats_.empty());
    const Bytes last = enc == "protobuf" ? Bytes{0x08, 0x01} : B(R"({"lastbeat":true})");
    // Had the last heartbeat not come, the peer's watch would have run out and the final entry
    // would be an ordinary beat.
    EXPECT_EQ(heartbeats_.back().second, last);
    ExpectNothingLeft();
  }
}

// The 150 ms run out well before the 400 ms time-out and leave room for ordinary beats first. The
// caller gets the same text as for an explicit cancel, and the peer the same last heartbeat.
TEST_F(RpcStreamTest, ADeadlineCancelsLikeTheCaller) {
  base::CancelSource deadline = base::CancelSource::WithTimeout(base::CancelToken(), 150ms);
  heartbeats_.clear();
  std::vector<ClientGetActorsReply> got;
  base::Error err = ListActors("protobuf", {.watch_heartbeats = true}, got, deadline.Token());
  EXPECT_EQ(err.Text(), "Call canceled");
  ASSERT_FALSE(heartbeats_.empty());
  EXPECT_EQ(heartbeats_.back().second, (Bytes{0x08, 0x01}));
  ExpectNothingLeft();
}

TEST_F(RpcStreamTest, ReadingAfterTheEndAndDroppingAnOpenStream) {
  // Held by pointer so that it can be dropped before ExpectNothingLeft, which would otherwise
  // count it at the server.
  auto sub = std::make_unique<RawSub>(raw_, "vesk.default.sentinel.listactors");
  auto nc = std::make_shared<NatsConn>(conn_);
  {
    base::Result<ReplyStream> stream =
        OpenReplyStream(base::CancelToken(), nc, "vesk.default.sentinel.listactors", nrpc::Void{},
                        "protobuf", kTimeout, ShortTiming());
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    std::optional<RawMsg> req = sub->Next(5s);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->reply, stream->inbox());
    testutils::RawPublish(raw_, req->reply, Eos("protobuf", 0));
    ClientGetActorsReply reply;
    // A matching end, here 0 items and a count of 0, is reported as ErrEndOfStream. The stream is
    // finished after that, and a further read fails on its subscription instead of waiting.
    EXPECT_TRUE(stream->ReadNext(reply).Is(ErrEndOfStream()));
    EXPECT_EQ(stream->ReadNext(reply).Text(), "nats: invalid subscription");
  }
  {
    // Destroyed while open: its thread and inbox go with it, no last heartbeat is sent.
    base::Result<ReplyStream> stream =
        OpenReplyStream(base::CancelToken(), nc, "vesk.default.sentinel.listactors", nrpc::Void{},
                        "protobuf", kTimeout, ShortTiming());
    ASSERT_TRUE(stream.ok());
    std::optional<RawMsg> req = sub->Next(5s);
    ASSERT_TRUE(req);
    RawSub beats(raw_, req->reply + ".heartbeat");
    // Waiting for one ordinary beat proves that the watch works, so the silence checked below
    // means something.
    std::optional<RawMsg> beat = beats.Next(5s);
    ASSERT_TRUE(beat);
    EXPECT_TRUE(beat->data.empty());
    // Assigning an error destroys the open ReplyStream inside the result.
    stream = base::Error::New("dropped");
    // Three periods without a beat show that the periodic heartbeats have stopped too, not just
    // that no last one was sent.
    EXPECT_FALSE(beats.Next(3 * kPeriod).has_value());
  }
  sub.reset();
  ExpectNothingLeft();
}

TEST_F(RpcStreamTest, AStreamThatCannotOpenCountsAnError) {
  // The stub is copied out of a temporary Client that keeps its default encoding, which the
  // counter labels below show to be protobuf.
  EnvelopeStorageClient stub = *Client(std::make_shared<NatsConn>(conn_)).EnvelopeStorage;
  const double errors = ClientCalls("EnvelopeStorage", "Retrieve", "protobuf", "error");
  const uint64_t observed = ClientObservations("EnvelopeStorage", "Retrieve");
  conn_->Close();  // the inbox subscription fails
  base::Error err = stub.Retrieve({}, "CLIENT", "c1", EnvelopePosition{},
                                  [](const base::CancelToken&, EnvelopeFragmentAndPosition) {});
  EXPECT_EQ(err.Text(), "nats: connection closed");
  EXPECT_EQ(ClientCalls("EnvelopeStorage", "Retrieve", "protobuf", "error"), errors + 1);
  // A stream that never opened adds to the error count but leaves no completion time.
  EXPECT_EQ(ClientObservations("EnvelopeStorage", "Retrieve"), observed);
}

// The other streamed stubs: their subjects and requests as the peer sees them.
TEST_F(RpcStreamTest, RetrieveAndProcessSubjects) {
  EnvelopePosition position;
  position.EnvelopeID = MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000a");
  position.Start = true;
  ActorProcessRequest process;
  process.Inputs.emplace_back();
  process.Inputs[0].Name = "default";
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    Client c(std::make_shared<NatsConn>(conn_), ShortTiming());
    c.SetEncoding(enc);
    c.SetTimeout(kTimeout);

    // The two arguments of Retrieve become the last tokens of its subject, while the actor's id
    // stands before the method name in the other.
    RawSub retrieve(raw_, WithEncoding("vesk.default.envelopestorage.retrieve.CLIENT.c1", enc));
    RawSub agent(raw_, WithEncoding("vesk.default.actoragent.A.process", enc));
    // Serves the two calls in the order in which the test makes them below; swapping one side
    // alone would leave each waiting for the other.
    std::thread peer([&] {
      if (auto m = retrieve.Next(5s)) {
        EnvelopePosition got;
        EXPECT_FALSE(DecodeMessage(enc, m->data, got));
        EXPECT_EQ(got, position);
        EnvelopeFragmentAndPosition frag;
        frag.Position = position;
        testutils::RawPublish(raw_, m->reply, *EncodeMessage(enc, frag));
        testutils::RawPublish(raw_, m->reply, Eos(enc, 1));
      }
      if (auto m = agent.Next(5s)) {
        ActorProcessRequest got;
        EXPECT_FALSE(DecodeMessage(enc, m->data, got));
        EXPECT_EQ(got, process);
        ActorProcessingState first;
        first.Status = ActorProcessingState_Status::SUCCESS;
        testutils::RawPublish(raw_, m->reply, *EncodeMessage(enc, first));
        // A default message after one with a status set: if the reader reused its message without
        // clearing it, SUCCESS could carry over into this item.
        testutils::RawPublish(raw_, m->reply, *EncodeMessage(enc, ActorProcessingState{}));
        testutils::RawPublish(raw_, m->reply, Eos(enc, 2));
      }
    });
    std::vector<EnvelopeFragmentAndPosition> fragments;
    EXPECT_FALSE(c.EnvelopeStorage->Retrieve(
        {}, "CLIENT", "c1", position,
        [&](const base::CancelToken&, EnvelopeFragmentAndPosition f) { fragments.push_back(f); }));
    std::vector<ActorProcessingState> states;
    EXPECT_FALSE(c.NewActorAgent("A").Process(
        {}, process,
        [&](const base::CancelToken&, ActorProcessingState s) { states.push_back(s); }));
    peer.join();
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].Position, position);
    // A field set by the first item is empty in the second, whatever the encoding.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].Status, ActorProcessingState_Status::SUCCESS);
    EXPECT_EQ(states[1].Status, ActorProcessingState_Status::PENDING);
  }
  ExpectNothingLeft();
}

// With the documented timing: the first heartbeat one second after the start.
TEST_F(RpcStreamTest, RealTimingFirstHeartbeatAfterOneSecond) {
  RawSub sub(raw_, "vesk.default.sentinel.listactors");
  auto nc = std::make_shared<NatsConn>(conn_);
  const auto start = Clock::now();
  // No RpcTiming is passed, so the default heartbeat period applies.
  base::Result<ReplyStream> stream =
      OpenReplyStream(base::CancelToken(), nc, "vesk.default.sentinel.listactors", nrpc::Void{},
                      "protobuf", kDefaultTimeout);
  ASSERT_TRUE(stream.ok());
  std::optional<RawMsg> req = sub.Next(5s);
  ASSERT_TRUE(req);
  // The first beat is due a second after the start, which leaves ample time for this subscription.
  RawSub beats(raw_, req->reply + ".heartbeat");
  std::optional<RawMsg> beat = beats.Next(5s);
  ASSERT_TRUE(beat);
  const auto after = Clock::now() - start;
  EXPECT_GE(after, 950ms);
  // The upper bound keeps a missed first beat, with the second one taken for it, from passing.
  EXPECT_LT(after, 2s);
  testutils::RawPublish(raw_, req->reply, Eos("protobuf", 0));
  ClientGetActorsReply reply;
  EXPECT_TRUE(stream->ReadNext(reply).Is(ErrEndOfStream()));
}

}  // namespace
}  // namespace vesk::api
