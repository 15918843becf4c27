/*
 * Takes a request from its subject to its closing reply: the subject is split into parameters,
 * method and encoding, the handler runs, and its result or failure is encoded and published.
 * RunRequest and RejectBusy both end a request through FinishReply, where an atomic flag lets a
 * single closing reply out. A streamed request also has a watcher thread, which sends keep-alives,
 * listens for the caller's heartbeats and cancels the stream's context when the caller is gone.
 * The request's streamed and encoding fields must be set before StartStreamKeepAlive, which reads
 * them.
 */
#include "vesk/api/rpc_serve.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "base/channel.h"
#include "base/format.h"

namespace vesk::api {
namespace {

// An empty subject counts as no tokens, whereas SplitSubject would return one empty token for it.
int TokenCount(std::string_view s) {
  return s.empty() ? 0 : static_cast<int>(SplitSubject(s).size());
}

const base::Error& ErrReplyAlreadySent() {
  static const base::Error err = base::Error::New("nrpc: reply already sent");
  return err;
}

}  // namespace

// ---- subjects ----

std::vector<std::string> SplitSubject(std::string_view s) {
  // Empty tokens are kept: "a..b" gives "a", "" and "b". The result has at least one element, even
  // for empty input.
  std::vector<std::string> out;
  for (;;) {
    const size_t dot = s.find('.');
    out.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Reads the tokens in a fixed order: package, package parameters, service, service parameters,
// method, tail. With package "app" and one parameter, service "Broker" and none, the minimum is 1
// + 1 + 1 + 0 + 1 = 4, and "app.t1.Broker.Get.json" yields the parameter "t1", the method "Get"
// and the tail {"json"}.
base::Result<ServiceSubject> ParseServiceSubject(std::string_view pkg_subject, int pkg_param_count,
                                                 std::string_view svc_subject, int svc_param_count,
                                                 std::string_view subject) {
  const std::vector<std::string> tokens = SplitSubject(subject);
  const int min =
      TokenCount(pkg_subject) + pkg_param_count + TokenCount(svc_subject) + svc_param_count + 1;
  // This check keeps every tokens[at] below in range; the later steps do no bounds check of their
  // own.
  if (static_cast<int>(tokens.size()) < min) {
    return base::Error::New(
        base::Format("Invalid subject len. Expects number of parts >= %d, got %d", min,
                     static_cast<int>(tokens.size())));
  }
  size_t at = 0;
  // Without this guard an empty package would split into one empty token, which the subject would
  // then have to match.
  if (!pkg_subject.empty()) {
    for (const std::string& want : SplitSubject(pkg_subject)) {
      if (tokens[at] != want) {
        return base::Error::New(
            base::Format("Invalid subject prefix. Expected '%s', got '%s'", want, tokens[at]));
      }
      ++at;
    }
  }
  ServiceSubject out;
  for (int i = 0; i < pkg_param_count; ++i) out.pkg_params.push_back(tokens[at++]);
  if (!svc_subject.empty()) {
    for (const std::string& want : SplitSubject(svc_subject)) {
      if (tokens[at] != want) {
        return base::Error::New(
            base::Format("Invalid subject. Service should be '%s', got '%s'", want, tokens[at]));
      }
      ++at;
    }
  }
  for (int i = 0; i < svc_param_count; ++i) out.svc_params.push_back(tokens[at++]);
  out.method = tokens[at++];
  out.tail.assign(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens.end());
  return out;
}

// The encoding is an optional last token. With two method parameters, {"a", "b"} means protobuf
// and {"a", "b", "json"} means JSON; any other length is refused.
base::Result<SubjectTail> SplitSubjectTail(int method_param_count,
                                           const std::vector<std::string>& tail) {
  const int n = method_param_count;
  const int got = static_cast<int>(tail.size());
  if (got != n && got != n + 1) {
    return base::Error::New(
        base::Format("Invalid subject tail length. Expects %d or %d parts, got %d", n, n + 1, got));
  }
  SubjectTail out;
  out.method_params.assign(tail.begin(), tail.begin() + n);
  out.encoding = got == n ? std::string(kEncodingProtobuf) : tail.back();
  return out;
}

// ---- replies ----

base::Result<std::vector<uint8_t>> AnyReply::Encode(std::string_view encoding) const {
  // A reply that was never set encodes as an empty Void record, so a handler may succeed without
  // filling it in.
  if (encode_ == nullptr) return EncodeMessage(encoding, nrpc::Void{});
  return (*encode_)(encoding);
}

// When `e` is given it is sent and `reply` is ignored. Failures are logged here as well as
// returned.
base::Error PublishReply(const AnyReply& reply, const nrpc::Error* e, BusConn& nc,
                         std::string_view subject, std::string_view encoding) {
  // An error that encodes to nothing (CLIENT, no text, no count) would go out as the lone
  // keep-alive byte, which the caller skips: it would wait for its time-out instead of failing.
  std::optional<nrpc::Error> texted;
  // The caller's record is const, so the text goes into a copy. The copy is declared outside this
  // block because `e` points to it until the encoding below.
  if (e != nullptr && e->Size() == 0) {
    texted = *e;
    texted->Message = "unknown error";
    e = &*texted;
  }
  base::Result<std::vector<uint8_t>> payload =
      e != nullptr ? EncodeErrorReply(encoding, *e) : reply.Encode(encoding);
  if (!payload.ok()) {
    RpcLogf("nrpc: rpc response marshal failed: %v", payload.error());
    return payload.error();
  }
  if (base::Error err = nc.Publish(subject, *payload)) {
    RpcLogf("nrpc: response publish failed: %v", err);
    return err;
  }
  return {};
}

std::string CurrentStackTrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // backtrace_symbols returns one allocated block that holds both the pointers and the strings,
  // hence the single free below. It may return null, in which case each frame is written as "?".
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);  // NOLINT: allocated by backtrace_symbols
  return out;
}

// ---- the keep-alive ----

// The watcher of one streamed reply. Its thread holds no reference to the request: the request
// owns it and joins it (StopKeepAlive, or the destructor) before it goes.
struct RpcRequest::KeepAlive {
  std::shared_ptr<BusConn> nc;
  std::string reply;
  std::string encoding;
  RpcTiming timing;
  base::CancelSource* cancel;  // the request's stream source; outlives the thread
  std::jthread thread;

  // One loop serves both directions: it waits for a heartbeat until the next tick is due, and
  // sends a keep-alive at each tick. A last beat, an unreadable beat, too many silent ticks or a
  // failed publish cancels the stream; a requested stop or a closed queue just ends the loop.
  void Run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    auto queue = std::make_shared<base::Channel<natsio::Message>>(timing.inbox_capacity);
    base::Result<natsio::Subscription> sub = nc->ChanSubscribe(HeartbeatSubject(reply), queue);
    if (!sub.ok()) {
      RpcLogf("nrpc: could not subscribe to heartbeat: %s", sub.error());
      cancel->Cancel();
      return;
    }
    const auto period = std::chrono::duration_cast<Clock::duration>(timing.heartbeat_period);
    Clock::time_point next_tick = Clock::now() + period;
    int misses = 0;
    for (;;) {
      std::optional<natsio::Message> msg;
      const Clock::time_point now = Clock::now();
      // An overdue tick is handled without looking at the queue, so a steady flow of heartbeats
      // cannot hold back the keep-alives.
      const base::ChannelStatus got = now < next_tick
                                          ? queue->ReceiveFor(msg, next_tick - now, stop)
                                          : base::ChannelStatus::kTimeout;
      if (got == base::ChannelStatus::kStopped || stop.stop_requested()) break;
      if (got == base::ChannelStatus::kOk) {
        nrpc::HeartBeat beat;
        if (base::Error err = DecodeMessage(encoding, msg->bytes(), beat)) {
          RpcLogf("nrpc: error unmarshaling heartbeat: %s", err);
          cancel->Cancel();
          break;
        }
        if (beat.Lastbeat) {
          RpcLogf("nrpc: client canceled the streamed reply. (%s)", reply);
          cancel->Cancel();
          break;
        }
        // A heartbeat clears the misses but leaves next_tick alone, so the keep-alives keep their
        // own rhythm.
        misses = 0;
        continue;
      }
      if (got == base::ChannelStatus::kClosed) break;
      // A tick.
      next_tick += period;
      // After a delay of more than a period the schedule restarts from now instead of firing the
      // missed ticks in a burst, which would count as misses the caller had no time to prevent.
      if (next_tick <= Clock::now()) next_tick = Clock::now() + period;
      // Counts ticks in a row without a heartbeat. With a limit of 3, the first two send a
      // keep-alive and the third cancels without sending one.
      if (++misses >= timing.server_missed_heartbeats) {
        RpcLogf("nrpc: No heartbeat received in %d seconds. Canceling.",
                timing.server_missed_heartbeats);
        cancel->Cancel();
        break;
      }
      if (base::Error err = nc->Publish(reply, kKeepAlive)) {
        RpcLogf("nrpc: error publishing response: %s", err);
        cancel->Cancel();
        break;
      }
    }
    if (base::Error err = sub->Unsubscribe()) {
      RpcLogf("nrpc: error unsubscribing from heartbeat: %s", err);
    }
  }
};

// ---- requests ----

RpcRequest::RpcRequest(const base::CancelToken& ctx, std::shared_ptr<BusConn> nc,
                       std::string subject, std::string reply, const RpcTiming& timing)
    : ctx_(ctx),
      nc_(std::move(nc)),
      subject_(std::move(subject)),
      reply_(std::move(reply)),
      timing_(timing),
      created_at_(Clock::now()),
      stream_ctx_(ctx) {}

std::shared_ptr<RpcRequest> RpcRequest::New(const base::CancelToken& ctx,
                                            std::shared_ptr<BusConn> nc, std::string subject,
                                            std::string reply, const RpcTiming& timing) {
  return std::shared_ptr<RpcRequest>(
      new RpcRequest(ctx, std::move(nc), std::move(subject), std::move(reply), timing));
}

RpcRequest::~RpcRequest() { StopKeepAlive(); }

// Locked because StartStreamKeepAlive replaces the token. Until then this is the request's own
// context.
base::CancelToken RpcRequest::StreamContext() const {
  std::lock_guard<std::mutex> lock(stream_mu_);
  return stream_ctx_;
}

// An absent parameter and an empty one look the same to the caller.
std::string RpcRequest::SvcParam(std::string_view name) const {
  auto it = svc_params.find(name);
  return it == svc_params.end() ? std::string() : it->second;
}

// May be called repeatedly: the pool calls it on submission and while scheduling, RunRequest calls
// it again, and the first call starts the watcher.
void RpcRequest::StartStreamKeepAlive() {
  if (!streamed) return;
  std::lock_guard<std::mutex> lock(stream_mu_);
  // FinishReply sets finished_ before it takes this lock in StopKeepAlive. So either this call
  // sees the flag and starts nothing, or the watcher it starts is found and joined there.
  if (keepalive_started_ || finished_.load()) return;
  keepalive_started_ = true;
  stream_source_ = base::CancelSource(ctx_);
  stream_ctx_ = stream_source_.Token();
  keepalive_ = std::make_unique<KeepAlive>();
  KeepAlive* k = keepalive_.get();
  k->nc = nc_;
  k->reply = reply_;
  k->encoding = encoding;
  k->timing = timing_;
  k->cancel = &stream_source_;
  // The thread starts last, once the fields it reads are filled in. The raw pointer stays valid
  // because StopKeepAlive joins the thread before it frees the object.
  k->thread = std::jthread([k](std::stop_token stop) { k->Run(std::move(stop)); });
}

void RpcRequest::StopKeepAlive() {
  std::unique_ptr<KeepAlive> k;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    // Taking the pointer out under the lock leaves null for a second caller, so the thread is
    // joined once.
    k = std::move(keepalive_);
  }
  if (k == nullptr) return;
  k->thread.request_stop();
  if (k->thread.joinable()) k->thread.join();  // never under the lock
}

void RpcRequest::RunRequest() {
  StartStreamKeepAlive();
  started_at_ = Clock::now();
  // Must follow StartStreamKeepAlive: a token taken earlier would be the plain request context,
  // which the watcher cannot cancel.
  const base::CancelToken run_ctx = streamed ? StreamContext() : ctx_;
  AnyReply reply;
  std::optional<nrpc::Error> failure;
  try {
    base::Error err = handler ? handler(run_ctx, reply) : base::Error();
    if (err) {
      // An error that carries a record is passed on with its own type and count; any other becomes
      // a CLIENT error with its text. The record belongs to `err`, so it is copied before `err`
      // goes out of scope.
      if (const nrpc::Error* e = AsRpcError(err)) {
        failure = *e;
      } else {
        failure = nrpc::Error{.Type = nrpc::Error_Type::CLIENT, .Message = err.Text()};
      }
    }
  } catch (const std::exception& ex) {
    RpcLogf("Caught panic: %s\n%s", std::string(ex.what()), CurrentStackTrace());
    failure = nrpc::Error{.Type = nrpc::Error_Type::SERVER, .Message = ex.what()};
  } catch (...) {
    RpcLogf("Caught panic: %s\n%s", std::string("unknown exception"), CurrentStackTrace());
    failure = nrpc::Error{.Type = nrpc::Error_Type::SERVER, .Message = "unknown exception"};
  }
  if (failure) RpcLogf("%s handler failed: %s", method, RpcError(*failure));

  bool published = true;
  if (!no_reply) {
    if (base::Error err = FinishReply(reply, failure ? &*failure : nullptr)) {
      RpcLogf("%s failed to publish the response: %s", method, err);
      published = false;
    }
  } else {
    // Nothing is sent, but a streamed request still has a watcher to stop. `published` stays true
    // for the hook below.
    StopKeepAlive();
  }
  if (after_reply) after_reply(*this, !failure, published);
}

base::Error RpcRequest::FinishReply(const AnyReply& reply, const nrpc::Error* e) {
  // The exchange makes the first caller the one that replies; a later one gets an error and sends
  // nothing.
  if (finished_.exchange(true)) return ErrReplyAlreadySent();
  if (!streamed) return PublishReply(reply, e, *nc_, reply_, encoding);
  // The watcher is joined before the closing record goes out, so no keep-alive can follow it.
  StopKeepAlive();
  if (e != nullptr) return PublishReply(AnyReply(), e, *nc_, reply_, encoding);
  // The count lets the caller check that it got every item: after three sent items MsgCount is 3.
  // An empty stream still sends a record, as the EOS type is not zero.
  const nrpc::Error eos{.Type = nrpc::Error_Type::EOS, .MsgCount = stream_count_.load()};
  return PublishReply(AnyReply(), &eos, *nc_, reply_, encoding);
}

base::Error RpcRequest::SendStreamItem(const AnyReply& item) {
  if (finished_.load()) return ErrReplyAlreadySent();
  if (base::Error err = PublishReply(item, nullptr, *nc_, reply_, encoding)) {
    RpcLogf("nrpc: error publishing response: %s", err);
    // The lock is needed because StartStreamKeepAlive assigns stream_source_. Cancelling tells the
    // handler, through its context, that the stream is over.
    std::lock_guard<std::mutex> lock(stream_mu_);
    stream_source_.Cancel();
    return err;
  }
  // Counted only after a successful publish, so that the end-of-stream count matches what was
  // sent.
  stream_count_.fetch_add(1);
  return {};
}

// Going through FinishReply also stops a keep-alive started while the request was waiting, and
// makes later attempts to reply fail.
base::Error RpcRequest::RejectBusy(std::string_view text) {
  const nrpc::Error e{.Type = nrpc::Error_Type::SERVERTOOBUSY, .Message = std::string(text)};
  return FinishReply(AnyReply(), &e);
}

}  // namespace vesk::api
