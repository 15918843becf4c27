#include "vesk/api/rpc_call.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "natsio/status.h"
#include "vesk/logger/plain_line.h"

namespace vesk::api {

using Clock = std::chrono::steady_clock;

void RpcLog(std::string_view text) { logger::WritePlainLine(text); }

namespace detail {

base::Result<natsio::Message> SendUnary(BusConn& nc, const std::string& subject,
                                        std::span<const uint8_t> payload, bool publish_only,
                                        std::chrono::nanoseconds timeout) {
  if (publish_only) {
    if (base::Error err = nc.Publish(subject, payload)) {
      RpcLogf("nrpc: nats publish failed: %v", err);
      return err;
    }
    return natsio::Message{};
  }
  base::Result<natsio::Message> reply = nc.Request(subject, payload, timeout);
  if (!reply.ok()) RpcLogf("nrpc: nats request failed: %v", reply.error());
  return reply;
}

}  // namespace detail

struct ReplyStream::State {
  // Fixed at the start.
  base::CancelToken ctx;
  std::shared_ptr<BusConn> nc;
  std::string encoding;
  std::string inbox;
  std::string heartbeat_subject;
  std::chrono::nanoseconds timeout;
  RpcTiming timing;
  std::shared_ptr<base::Channel<natsio::Message>> queue;

  // The reader's (the thread that calls ReadNext).
  natsio::Subscription sub;
  std::jthread heartbeats;
  uint32_t received = 0;
  bool ended = false;
  Clock::time_point last_activity;

  // Shared with the heartbeat thread.
  std::mutex mu;
  std::condition_variable_any cv;
  bool quit = false;      // the reader has ended the stream
  base::Error end;        // why the heartbeat thread ended it
  std::stop_source wake;  // stops the reader's wait once `end` is set
};

namespace {

// Publishes one heartbeat; the error names what failed.
base::Error SendHeartbeat(ReplyStream::State& st, bool last) {
  nrpc::HeartBeat beat;
  beat.Lastbeat = last;
  base::Result<std::vector<uint8_t>> payload = EncodeMessage(st.encoding, beat);
  if (!payload.ok()) {
    return base::Error::Wrap(base::Format("Error marshaling heartbeat: %s", payload.error()),
                             payload.error());
  }
  if (base::Error err = st.nc->Publish(st.heartbeat_subject, *payload)) {
    return base::Error::Wrap(base::Format("Error sending heartbeat: %s", err), err);
  }
  return {};
}

// The heartbeat thread: a heartbeat every period until the reader ends the stream; on the
// caller's cancellation (or deadline) the last heartbeat, then "Call canceled" for the reader.
void HeartbeatLoop(ReplyStream::State& st) {
  const std::stop_token cancel = st.ctx.stop_token();
  const std::optional<Clock::time_point> deadline = st.ctx.Deadline();
  const auto period = std::chrono::duration_cast<Clock::duration>(st.timing.heartbeat_period);
  Clock::time_point next = Clock::now() + period;

  std::unique_lock<std::mutex> lock(st.mu);
  for (;;) {
    const Clock::time_point wake_at = deadline && *deadline < next ? *deadline : next;
    st.cv.wait_until(lock, cancel, wake_at, [&] { return st.quit; });
    if (st.quit) return;
    const Clock::time_point now = Clock::now();
    const bool cancelled = cancel.stop_requested() || (deadline && now >= *deadline);
    if (!cancelled && now < next) continue;

    lock.unlock();  // never across the network
    base::Error err = SendHeartbeat(st, /*last=*/cancelled);
    lock.lock();
    if (st.quit) return;
    if (cancelled || err) {
      st.end = err ? err : ErrCallCanceled();
      st.wake.request_stop();
      return;
    }
    next += period;
    if (next <= now) next = now + period;
  }
}

}  // namespace

ReplyStream::ReplyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplyStream::ReplyStream(ReplyStream&&) noexcept = default;

ReplyStream& ReplyStream::operator=(ReplyStream&& other) noexcept {
  if (this != &other) {
    if (state_) End();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplyStream::~ReplyStream() {
  if (state_) End();
}

const std::string& ReplyStream::inbox() const { return state_->inbox; }
bool ReplyStream::ended() const { return state_->ended; }
const std::string& ReplyStream::encoding() const { return state_->encoding; }

base::Result<ReplyStream> ReplyStream::Open(const base::CancelToken& ctx,
                                            std::shared_ptr<BusConn> nc, std::string subject,
                                            std::vector<uint8_t> payload, std::string_view encoding,
                                            std::chrono::nanoseconds timeout,
                                            const RpcTiming& timing) {
  auto st = std::make_unique<State>();
  st->ctx = ctx;
  st->nc = std::move(nc);
  st->encoding = std::string(encoding);
  st->inbox = st->nc->NewReplyInbox();
  st->heartbeat_subject = HeartbeatSubject(st->inbox);
  st->timeout = timeout;
  st->timing = timing;
  st->queue = std::make_shared<base::Channel<natsio::Message>>(timing.inbox_capacity);
  st->last_activity = Clock::now();

  // Subscribed before the request goes out, so that no reply can be missed.
  base::Result<natsio::Subscription> sub = st->nc->ChanSubscribe(st->inbox, st->queue);
  if (!sub.ok()) return sub.error();
  st->sub = std::move(*sub);
  if (base::Error err = st->nc->PublishRequest(subject, st->inbox, payload)) return err;

  State* raw = st.get();
  st->heartbeats = std::jthread([raw] { HeartbeatLoop(*raw); });
  return ReplyStream(std::move(st));
}

base::Result<natsio::Message> ReplyStream::NextPayload() {
  State& st = *state_;
  if (st.ended) return natsio::ErrInvalidSubscription();
  const std::stop_token wake = st.wake.get_token();
  for (;;) {
    base::Error end;
    {
      std::lock_guard<std::mutex> lock(st.mu);
      end = st.end;
    }
    if (end) {
      End();
      return end;
    }
    std::optional<natsio::Message> msg;
    // What waits in the queue came while the reader was busy: it shows the serving side alive
    // even when the reader comes back later than the time-out.
    base::ChannelStatus got = st.queue->TryReceive(msg);
    if (got == base::ChannelStatus::kWouldBlock) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point deadline =
          st.last_activity + std::chrono::duration_cast<Clock::duration>(st.timeout);
      if (now >= deadline) {
        End();
        return natsio::ErrTimeout();
      }
      got = st.queue->ReceiveFor(msg, deadline - now, wake);
    }
    switch (got) {
      case base::ChannelStatus::kOk:
        // Every message, keep-alive or not, shows the serving side is alive.
        st.last_activity = Clock::now();
        if (IsKeepAlive(msg->bytes())) continue;
        return std::move(*msg);
      case base::ChannelStatus::kClosed:
        End();
        return natsio::ErrInvalidSubscription();
      default:  // a time-out or the heartbeat thread's end: looked at above
        continue;
    }
  }
}

base::Error ReplyStream::Account(base::Error decoded) {
  State& st = *state_;
  if (!decoded) {
    ++st.received;
    return {};
  }
  End();
  const nrpc::Error* e = AsRpcError(decoded);
  if (e == nullptr) {
    RpcLogf("nrpc: response unmarshal failed: %v", decoded);
    return decoded;
  }
  if (e->MsgCount != st.received) {
    RpcLogf("nrpc: received invalid number of messages. Expected %d, got %d", e->MsgCount,
            st.received);
  }
  if (e->Type == nrpc::Error_Type::EOS) {
    return e->MsgCount == st.received ? ErrEndOfStream() : ErrStreamCount();
  }
  return decoded;
}

void ReplyStream::End() {
  State& st = *state_;
  if (st.ended) return;
  st.ended = true;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.quit = true;
  }
  st.cv.notify_all();
  if (st.heartbeats.joinable()) st.heartbeats.join();
  st.sub = natsio::Subscription();
}

}  // namespace vesk::api
