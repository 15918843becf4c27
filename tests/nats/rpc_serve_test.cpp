// The serving side on a real nats-server: streamed replies and their end, keep-alives and the
// heartbeat watch as a raw caller sees them (literal bytes, heartbeats sent or withheld by
// hand), the same through the project's own stub, handler faults, and the worker pool's
// refusals and close.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "vesk/api/rpc_pool.h"
#include "vesk/api/rpc_serve.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

using namespace std::chrono_literals;
using testutils::B;
using testutils::Bytes;
using testutils::RawMsg;
using testutils::RawSub;
using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = 60ms;
constexpr char kSubject[] = "vesk.default.sentinel.listactors";

RpcTiming ShortTiming() {
  RpcTiming t;
  t.heartbeat_period = kPeriod;
  return t;
}

ClientGetActorsReply Item(int i) {
  ClientGetActorsReply r;
  r.Actors.resize(1);
  r.Actors[0].Name = "actor" + std::to_string(i);
  return r;
}

const Bytes kKeepAliveByte{0x00};

// What a request's handler does: it gets its request (to send items), token and reply.
using TestHandler = std::function<base::Error(RpcRequest&, const base::CancelToken&, AnyReply&)>;

class RpcServeTest : public testutils::NatsPeerFixture {
 protected:
  void SetUp() override {
    NatsPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    nc_ = std::make_shared<NatsConn>(conn_);
  }

  // Serves the test subject in `encoding`: each request, streamed or not, runs `handler` on
  // `pool` when given, else on the subscription's delivery thread.
  natsio::Subscription Serve(bool streamed, TestHandler handler, RpcWorkerPool* pool = nullptr,
                             std::string_view encoding = "protobuf") {
    auto nc = nc_;
    const std::string enc(encoding);
    base::Result<natsio::Subscription> sub = conn_->Subscribe(
        WithEncoding(kSubject, encoding), [nc, streamed, handler, pool, enc](natsio::Message m) {
          const base::CancelToken ctx = pool ? pool->Context() : base::CancelToken();
          auto req = RpcRequest::New(ctx, nc, m.subject, m.reply, ShortTiming());
          req->method = "listactors";
          req->encoding = enc;
          req->streamed = streamed;
          std::weak_ptr<RpcRequest> weak = req;
          req->handler = [weak, handler](const base::CancelToken& c, AnyReply& reply) {
            auto r = weak.lock();
            return handler(*r, c, reply);
          };
          if (pool) {
            base::IgnoreError(pool->Submit(req), "the test reads the reply");
          } else {
            req->RunRequest();
          }
        });
    EXPECT_TRUE(sub.ok());
    EXPECT_FALSE(conn_->Flush());
    return std::move(*sub);
  }

  // A raw caller: publishes a request with its own inbox and collects what comes back.
  struct RawCall {
    std::string inbox;
    std::unique_ptr<RawSub> sub;
  };
  RawCall Call(const Bytes& payload = {}) {
    RawCall c;
    c.inbox = "_INBOX.raw." + std::to_string(++calls_);
    c.sub = std::make_unique<RawSub>(raw_, c.inbox);
    natsConnection_PublishRequest(raw_, kSubject, c.inbox.c_str(), payload.data(),
                                  static_cast<int>(payload.size()));
    natsConnection_Flush(raw_);
    return c;
  }

  // Reads the replies of `c` until a final one (an error reply) or `timeout` without anything;
  // sends a heartbeat after every keep-alive byte when `heartbeat`.
  std::vector<Bytes> ReadAll(RawCall& c, bool heartbeat, std::chrono::milliseconds timeout = 2s) {
    std::vector<Bytes> got;
    while (std::optional<RawMsg> m = c.sub->Next(timeout)) {
      got.push_back(m->data);
      if (!m->data.empty() && m->data[0] == 0x00 && m->data.size() > 1) break;
      if (heartbeat && m->data == kKeepAliveByte) {
        testutils::RawPublish(raw_, c.inbox + ".heartbeat", Bytes{});
      }
    }
    return got;
  }

  std::shared_ptr<NatsConn> nc_;
  int calls_ = 0;
};

int CountKeepAlives(const std::vector<Bytes>& got) {
  int n = 0;
  for (const Bytes& b : got) n += b == kKeepAliveByte ? 1 : 0;
  return n;
}

TEST_F(RpcServeTest, StreamedItemsEndWithTheirCount) {
  for (int items : {0, 2}) {
    SCOPED_TRACE(items);
    natsio::Subscription sub =
        Serve(true, [items](RpcRequest& r, const base::CancelToken&, AnyReply&) {
          for (int i = 0; i < items; ++i) EXPECT_FALSE(r.SendStreamItem(AnyReply(Item(i))));
          return base::Error();
        });
    RawCall call = Call();
    std::vector<Bytes> got = ReadAll(call, false);
    ASSERT_EQ(got.size(), static_cast<size_t>(items + 1));
    for (int i = 0; i < items; ++i) EXPECT_EQ(got[i], *Item(i).Marshal());
    EXPECT_EQ(got.back(),
              items == 0 ? (Bytes{0x00, 0x08, 0x03}) : (Bytes{0x00, 0x08, 0x03, 0x18, 0x02}));
    // Nothing follows the final reply, not even a keep-alive byte.
    EXPECT_FALSE(call.sub->Next(3 * kPeriod));
  }
}

TEST_F(RpcServeTest, OurStubReadsAStreamInBothEncodings) {
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    natsio::Subscription sub = Serve(
        true,
        [](RpcRequest& r, const base::CancelToken&, AnyReply&) {
          std::this_thread::sleep_for(25 * kPeriod);  // keep-alives meanwhile
          for (int i = 0; i < 2; ++i) EXPECT_FALSE(r.SendStreamItem(AnyReply(Item(i))));
          return base::Error();
        },
        nullptr, enc);
    Client c(nc_, ShortTiming());
    c.SetEncoding(enc);
    // Well shorter than the handler's pause, yet many keep-alive periods: the keep-alives hold
    // the stream even when a loaded machine delays a few of them.
    c.SetTimeout(15 * kPeriod);
    std::vector<ClientGetActorsReply> got;
    base::Error err = c.Sentinel->ListActors(
        {}, [&](const base::CancelToken&, ClientGetActorsReply r) { got.push_back(r); });
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], Item(1));
  }
}

TEST_F(RpcServeTest, HeartbeatsKeepTheStreamAndSilenceCancelsIt) {
  const struct {
    const char* what;
    bool heartbeat;
  } cases[] = {{"heartbeating caller", true}, {"silent caller", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> cancelled{false};
    natsio::Subscription sub =
        Serve(true, [&](RpcRequest&, const base::CancelToken& ctx, AnyReply&) {
          // Runs until cancelled, or for twice the silence that cancels.
          cancelled = ctx.WaitFor(10 * kPeriod);
          return base::Error();
        });
    testutils::StderrCapture log;
    RawCall call = Call();
    std::vector<Bytes> got = ReadAll(call, c.heartbeat);
    const std::string text = log.Text();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Bytes{0x00, 0x08, 0x03}));
    if (c.heartbeat) {
      EXPECT_FALSE(cancelled);
      EXPECT_GE(CountKeepAlives(got), 7);  // one a tick
      EXPECT_EQ(text.find("Canceling"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(cancelled);
      EXPECT_EQ(CountKeepAlives(got), 4);
      EXPECT_EQ(got.size(), 5u);
      EXPECT_NE(text.find(" nrpc: No heartbeat received in 5 seconds. Canceling.\n"),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(RpcServeTest, ACallerCancelsWithItsLastHeartbeat) {
  std::atomic<bool> cancelled{false};
  natsio::Subscription sub = Serve(true, [&](RpcRequest&, const base::CancelToken& ctx, AnyReply&) {
    cancelled = ctx.WaitFor(5s);
    return base::Error();
  });
  // By hand: the literal lastbeat heartbeat.
  {
    testutils::StderrCapture log;
    RawCall call = Call();
    ASSERT_TRUE(call.sub->Next(2s));  // a first keep-alive: the watch is on
    testutils::RawPublish(raw_, call.inbox + ".heartbeat", Bytes{0x08, 0x01});
    std::vector<Bytes> got = ReadAll(call, false);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Bytes{0x00, 0x08, 0x03}));
    EXPECT_TRUE(cancelled);
    EXPECT_NE(log.Text().find(" nrpc: client canceled the streamed reply. (" + call.inbox + ")\n"),
              std::string::npos)
        << log.Text();
  }
  // Through the project's stub, whose token is cancelled.
  cancelled = false;
  Client c(nc_, ShortTiming());
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(3 * kPeriod);
    source.Cancel();
  });
  base::Error err =
      c.Sentinel->ListActors(source.Token(), [](const base::CancelToken&, ClientGetActorsReply) {});
  canceller.join();
  EXPECT_EQ(err.Text(), "Call canceled");
  for (int i = 0; i < 100 && !cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cancelled);
}

TEST_F(RpcServeTest, HandlerOutcomesBecomeTheFinalReply) {
  const struct {
    const char* what;
    bool streamed;
    std::function<base::Error()> outcome;
    Bytes reply;
    std::string log;
  } cases[] = {
      {"plain error", false, [] { return base::Error::New("bad"); },
       Bytes{0x00, 0x12, 0x03, 'b', 'a', 'd'}, " listactors handler failed: CLIENT error: bad\n"},
      {"error record kept", true,
       [] { return RpcError({.Type = nrpc::Error_Type::SERVERTOOBUSY, .Message = "x"}); },
       Bytes{0x00, 0x08, 0x04, 0x12, 0x01, 'x'},
       " listactors handler failed: SERVERTOOBUSY error: x\n"},
      {"error without text", true, [] { return base::Error::New(""); },
       Bytes{0x00, 0x12, 0x0d, 'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'e', 'r', 'r', 'o', 'r'},
       " listactors handler failed: CLIENT error: \n"},
      {"exception", true, []() -> base::Error { throw std::runtime_error("boom"); },
       Bytes{0x00, 0x08, 0x01, 0x12, 0x04, 'b', 'o', 'o', 'm'}, " Caught panic: boom\n"},
  };
  RpcWorkerPool pool(base::CancelToken(), 1, 1, 1s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    natsio::Subscription sub = Serve(
        c.streamed, [&](RpcRequest&, const base::CancelToken&, AnyReply&) { return c.outcome(); },
        &pool);
    testutils::StderrCapture log;
    RawCall call = Call();
    std::vector<Bytes> got = ReadAll(call, false);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.reply);
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
  }
  // The worker lives on after the exception.
  natsio::Subscription sub = Serve(
      false,
      [](RpcRequest&, const base::CancelToken&, AnyReply& r) {
        r = AnyReply(Item(7));
        return base::Error();
      },
      &pool);
  RawCall call = Call();
  std::optional<RawMsg> m = call.sub->Next(2s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, *Item(7).Marshal());
}

TEST_F(RpcServeTest, ASendAfterTheEndIsANoOp) {
  std::shared_ptr<RpcRequest> kept;
  natsio::Subscription sub = Serve(true, [&](RpcRequest& r, const base::CancelToken&, AnyReply&) {
    kept = r.shared_from_this();
    return base::Error();
  });
  RawCall call = Call();
  ASSERT_EQ(ReadAll(call, false).size(), 1u);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->SendStreamItem(AnyReply(Item(0))).Text(), "nrpc: reply already sent");
  EXPECT_EQ(kept->stream_count(), 0u);
  EXPECT_FALSE(call.sub->Next(2 * kPeriod));
}

// The actor pool: one worker, no pending queue, a second request waits at most 1 s.
TEST_F(RpcServeTest, PoolRefusesWhatItCannotRun) {
  RpcWorkerPool pool(base::CancelToken(), 1, 0, 1s);
  base::Event release;
  natsio::Subscription sub = Serve(
      true,
      [&](RpcRequest&, const base::CancelToken&, AnyReply&) {
        release.WaitFor(5s);
        return base::Error();
      },
      &pool);
  RawCall first = Call();
  ASSERT_TRUE(first.sub->Next(2s));  // running: its keep-alive comes
  const auto second_sent = Clock::now();
  RawCall second = Call();
  std::this_thread::sleep_for(200ms);
  RawCall third = Call();
  std::optional<RawMsg> third_reply = third.sub->Next(2s);
  std::vector<Bytes> second_replies = ReadAll(second, true);
  const auto second_waited = Clock::now() - second_sent;
  release.Close();

  const Bytes kTooMany = B(std::string("\x00\x08\x04\x12\x19", 5) + "too many pending requests");
  const Bytes kNoWorker = B(std::string("\x00\x08\x04\x12\x13", 5) + "No worker available");
  ASSERT_TRUE(third_reply);
  EXPECT_EQ(third_reply->data, kTooMany);
  ASSERT_FALSE(second_replies.empty());
  EXPECT_EQ(second_replies.back(), kNoWorker);
  EXPECT_GE(second_waited, 1s);
  EXPECT_LT(second_waited, 1800ms);
  EXPECT_EQ(ReadAll(first, true).back(), (Bytes{0x00, 0x08, 0x03}));
}

// A caller that waits for each reply before its next request never finds an idle pool busy,
// however late the scheduler is back from handing over the previous request.
TEST_F(RpcServeTest, ASequentialCallerIsNeverRefused) {
  RpcWorkerPool pool(base::CancelToken(), 1, 0, 1s);
  natsio::Subscription sub = Serve(
      false,
      [](RpcRequest&, const base::CancelToken&, AnyReply& r) {
        r = AnyReply(Item(1));
        return base::Error();
      },
      &pool);
  const Bytes want = *Item(1).Marshal();
  for (int i = 0; i < 300; ++i) {
    RawCall call = Call();
    std::optional<RawMsg> m = call.sub->Next(5s);
    ASSERT_TRUE(m) << "request " << i;
    ASSERT_EQ(m->data, want) << "request " << i;
  }
}

TEST_F(RpcServeTest, CloseWaitsForTheRunningRequestAndRefusesThePending) {
  auto pool = std::make_unique<RpcWorkerPool>(base::CancelToken(), 1, 1, 10s);
  base::Event release;
  std::atomic<bool> ran_to_end{false};
  natsio::Subscription sub = Serve(
      true,
      [&](RpcRequest&, const base::CancelToken&, AnyReply&) {
        release.WaitFor(5s);
        ran_to_end = true;
        return base::Error();
      },
      pool.get());
  RawCall first = Call();
  ASSERT_TRUE(first.sub->Next(2s));
  RawCall second = Call();  // held by the scheduler
  std::this_thread::sleep_for(100ms);
  RawCall third = Call();  // in the pending queue
  std::this_thread::sleep_for(100ms);

  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    release.Close();
  });
  const auto start = Clock::now();
  pool->Close(1s);
  const auto closing = Clock::now() - start;
  releaser.join();
  sub = natsio::Subscription();
  EXPECT_TRUE(ran_to_end);
  EXPECT_GE(closing, 250ms);
  const Bytes kShutdown = B(std::string("\x00\x08\x04\x12\x19", 5) + "Worker pool shutting down");
  EXPECT_EQ(ReadAll(second, false).back(), kShutdown);
  EXPECT_EQ(ReadAll(third, false).back(), kShutdown);
  EXPECT_EQ(ReadAll(first, false).back(), (Bytes{0x00, 0x08, 0x03}));
}

}  // namespace
}  // namespace vesk::api
