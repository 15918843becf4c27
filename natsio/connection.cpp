#include "natsio/connection.h"

#include <string>
#include <utility>

namespace natsio {
namespace detail {

// What the connection's notifications and every subscription share. Reached by libnats through
// a heap-held shared pointer that the closed notification (always the last one) releases.
struct ConnShared {
  std::function<void()> on_disconnected;
  std::function<void()> on_closed;
  AsyncErrorHandler on_async_error;
  std::atomic<int> live_subscriptions{0};

  void ReportAsync(const std::string* subject, const base::Error& err) const {
    if (on_async_error) on_async_error(subject, err);
  }
};

// What one subscription's handler needs. Async subscriptions: freed after libnats' on-complete
// notification (the handler's last run); sync ones: with the Subscription.
struct SubClosure {
  std::shared_ptr<ConnShared> conn;
  std::string subject;
  MessageHandler handler;
  bool async = false;
  base::Event done;  // the handler will not run again

  // Counted as live from the subscription until the handler's last run (async) or until the
  // Subscription lets go (sync).
  void Ended() { conn->live_subscriptions.fetch_sub(1); }
};

}  // namespace detail

namespace {

using detail::ConnShared;
using detail::SubClosure;

std::string CStr(std::string_view s) { return std::string(s); }

Message CopyMessage(natsMsg* msg) {
  Message m;
  const char* subject = natsMsg_GetSubject(msg);
  if (subject != nullptr) m.subject = subject;
  const char* reply = natsMsg_GetReply(msg);
  if (reply != nullptr) m.reply = reply;
  const int len = natsMsg_GetDataLength(msg);
  const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
  if (len > 0 && data != nullptr) m.data.assign(data, data + len);
  return m;
}

// ---- libnats callbacks: copy, hand over, return ----

void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* c = static_cast<std::shared_ptr<SubClosure>*>(closure)->get();
  Message m = CopyMessage(msg);
  natsMsg_Destroy(msg);
  try {
    c->handler(std::move(m));
  } catch (const std::exception& e) {
    // Nothing may unwind into libnats.
    c->conn->ReportAsync(
        &c->subject, base::Error::New(std::string("nats: message handler failed: ") + e.what()));
  } catch (...) {
    c->conn->ReportAsync(&c->subject, base::Error::New("nats: message handler failed"));
  }
}

void OnSubscriptionComplete(void* closure) {
  auto* holder = static_cast<std::shared_ptr<SubClosure>*>(closure);
  std::shared_ptr<SubClosure> c = std::move(*holder);
  delete holder;
  // The handler never runs again: what it captured goes now, before anyone is told.
  c->handler = nullptr;
  c->Ended();
  c->done.Close();
}

std::shared_ptr<ConnShared>* SharedOf(void* closure) {
  return static_cast<std::shared_ptr<ConnShared>*>(closure);
}

void OnDisconnected(natsConnection*, void* closure) {
  const auto& shared = *SharedOf(closure);
  if (shared->on_disconnected) shared->on_disconnected();
}

void OnClosed(natsConnection*, void* closure) {
  auto* holder = SharedOf(closure);
  if ((*holder)->on_closed) (*holder)->on_closed();
  // The last notification libnats sends for this connection.
  delete holder;
}

void OnAsyncError(natsConnection*, natsSubscription* sub, natsStatus s, void* closure) {
  const auto& shared = *SharedOf(closure);
  if (!shared->on_async_error) return;
  if (sub != nullptr) {
    const char* subject = natsSubscription_GetSubject(sub);
    std::string text = subject != nullptr ? subject : "";
    shared->on_async_error(&text, StatusError(s));
  } else {
    shared->on_async_error(nullptr, StatusError(s));
  }
}

// Options are set one by one; the first failure wins.
class OptionSetter {
 public:
  explicit OptionSetter(natsOptions* o) : o_(o) {}
  template <class F, class... A>
  void operator()(F f, A&&... args) {
    if (s_ == NATS_OK) s_ = f(o_, std::forward<A>(args)...);
  }
  natsStatus status() const { return s_; }

 private:
  natsOptions* o_;
  natsStatus s_ = NATS_OK;
};

}  // namespace

int64_t TimeoutMillis(std::chrono::nanoseconds timeout) {
  const int64_t ns = timeout.count();
  if (ns <= 0) return 1;
  return (ns + 999'999) / 1'000'000;
}

// ---- Subscription ----

Subscription::Subscription(natsSubscription* sub, std::shared_ptr<SubClosure> closure)
    : sub_(sub), closure_(std::move(closure)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : sub_(std::exchange(other.sub_, nullptr)), closure_(std::move(other.closure_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Release();
    sub_ = std::exchange(other.sub_, nullptr);
    closure_ = std::move(other.closure_);
  }
  return *this;
}

Subscription::~Subscription() { Release(); }

void Subscription::Release() {
  if (sub_ == nullptr) return;
  // Failing here only means the subscription or its connection has ended already.
  (void)natsSubscription_Unsubscribe(sub_);
  natsSubscription_Destroy(sub_);
  sub_ = nullptr;
  if (!closure_->async) closure_->Ended();
  closure_.reset();  // an async closure lives on in libnats until its on-complete notification
}

const std::string& Subscription::subject() const {
  static const std::string empty;
  return closure_ ? closure_->subject : empty;
}

base::Error Subscription::Unsubscribe() {
  if (sub_ == nullptr) return ErrInvalidSubscription();
  natsStatus s = natsSubscription_Unsubscribe(sub_);
  return s == NATS_OK ? base::Error() : StatusError(s);
}

base::Error Subscription::AutoUnsubscribe(int max) {
  if (sub_ == nullptr) return ErrInvalidSubscription();
  natsStatus s = natsSubscription_AutoUnsubscribe(sub_, max);
  return s == NATS_OK ? base::Error() : StatusError(s);
}

base::Error Subscription::SetPendingLimits(int messages, int bytes) {
  if (sub_ == nullptr) return ErrInvalidSubscription();
  natsStatus s = natsSubscription_SetPendingLimits(sub_, messages, bytes);
  return s == NATS_OK ? base::Error() : StatusError(s);
}

base::Result<Message> Subscription::NextMsg(std::chrono::nanoseconds timeout) {
  if (sub_ == nullptr) return ErrInvalidSubscription();
  natsMsg* msg = nullptr;
  natsStatus s = natsSubscription_NextMsg(&msg, sub_, TimeoutMillis(timeout));
  if (s != NATS_OK) return StatusError(s);
  Message m = CopyMessage(msg);
  natsMsg_Destroy(msg);
  return m;
}

bool Subscription::WaitDone(std::chrono::nanoseconds timeout) const {
  if (!closure_ || !closure_->async) return true;
  return closure_->done.WaitFor(timeout);
}

// ---- Connection ----

base::Result<std::shared_ptr<Connection>> Connection::Connect(const Options& options) {
  auto shared = std::make_shared<ConnShared>();
  shared->on_disconnected = options.on_disconnected;
  shared->on_closed = options.on_closed;
  shared->on_async_error = options.on_async_error;

  natsOptions* opts = nullptr;
  if (natsStatus s = natsOptions_Create(&opts); s != NATS_OK) return LastError(s);
  // Released by OnClosed, which libnats calls once for every connection that was opened.
  auto* holder = new std::shared_ptr<ConnShared>(shared);

  OptionSetter set(opts);
  set(natsOptions_SetURL, options.url.c_str());
  set(natsOptions_SetNoRandomize, true);
  if (!options.name.empty()) set(natsOptions_SetName, options.name.c_str());
  set(natsOptions_SetTimeout, static_cast<int64_t>(options.connect_timeout.count()));
  if (!options.token.empty()) set(natsOptions_SetToken, options.token.c_str());
  set(natsOptions_SetVerbose, false);
  set(natsOptions_SetPedantic, false);
  set(natsOptions_SetNoEcho, false);
  set(natsOptions_SetAllowReconnect, false);
  set(natsOptions_SetRetryOnFailedConnect, false, nullptr, nullptr);
  set(natsOptions_DisableNoResponders, true);
  set(natsOptions_UseGlobalMessageDelivery, false);
  set(natsOptions_SetFailRequestsOnDisconnect, true);
  set(natsOptions_SetPingInterval, static_cast<int64_t>(options.ping_interval.count()));
  set(natsOptions_SetMaxPingsOut, options.max_pings_out);
  set(natsOptions_SetMaxPendingMsgs, options.max_pending_msgs);
  set(natsOptions_SetSecure, options.secure);
  if (options.secure) {
    if (!options.cert_chain_pem.empty() || !options.private_key_pem.empty()) {
      set(natsOptions_SetCertificatesChain, options.cert_chain_pem.c_str(),
          options.private_key_pem.c_str());
    }
    if (!options.ca_pem.empty()) {
      set(natsOptions_SetCATrustedCertificates, options.ca_pem.c_str());
    }
    if (!options.ca_file.empty()) {
      set(natsOptions_LoadCATrustedCertificates, options.ca_file.c_str());
    }
    if (!options.expected_hostname.empty()) {
      set(natsOptions_SetExpectedHostname, options.expected_hostname.c_str());
    }
    set(natsOptions_SkipServerVerification, options.skip_server_verification);
  }
  set(natsOptions_SetDisconnectedCB, &OnDisconnected, static_cast<void*>(holder));
  set(natsOptions_SetClosedCB, &OnClosed, static_cast<void*>(holder));
  set(natsOptions_SetErrorHandler, &OnAsyncError, static_cast<void*>(holder));

  natsConnection* nc = nullptr;
  natsStatus s = set.status();
  base::Error err;
  if (s == NATS_OK) {
    s = natsConnection_Connect(&nc, opts);
    if (s != NATS_OK) err = LastError(s);
  } else {
    err = LastError(s);
  }
  natsOptions_Destroy(opts);
  if (err) {
    // A connection that never opened gets no closed notification.
    delete holder;
    return err;
  }
  return std::shared_ptr<Connection>(new Connection(nc, std::move(shared)));
}

Connection::Connection(natsConnection* nc, std::shared_ptr<ConnShared> shared)
    : nc_(nc), shared_(std::move(shared)) {}

Connection::~Connection() {
  natsConnection_Close(nc_);
  natsConnection_Destroy(nc_);
}

base::Error Connection::Publish(std::string_view subject, std::span<const uint8_t> data) {
  natsStatus s = natsConnection_Publish(nc_, CStr(subject).c_str(), data.data(),
                                        static_cast<int>(data.size()));
  return s == NATS_OK ? base::Error() : LastError(s);
}

base::Error Connection::PublishRequest(std::string_view subject, std::string_view reply,
                                       std::span<const uint8_t> data) {
  natsStatus s = natsConnection_PublishRequest(nc_, CStr(subject).c_str(), CStr(reply).c_str(),
                                               data.data(), static_cast<int>(data.size()));
  return s == NATS_OK ? base::Error() : LastError(s);
}

base::Result<Message> Connection::Request(std::string_view subject, std::span<const uint8_t> data,
                                          std::chrono::nanoseconds timeout) {
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_Request(&reply, nc_, CStr(subject).c_str(), data.data(),
                                        static_cast<int>(data.size()), TimeoutMillis(timeout));
  if (s != NATS_OK) return LastError(s);
  Message m = CopyMessage(reply);
  natsMsg_Destroy(reply);
  return m;
}

base::Result<Subscription> Connection::SubscribeAsync(std::string_view subject, const char* queue,
                                                      MessageHandler handler) {
  auto closure = std::make_shared<SubClosure>();
  closure->conn = shared_;
  closure->subject = std::string(subject);
  closure->handler = std::move(handler);
  closure->async = true;
  shared_->live_subscriptions.fetch_add(1);
  // Held by libnats until the on-complete notification.
  auto* holder = new std::shared_ptr<SubClosure>(closure);

  natsSubscription* sub = nullptr;
  natsStatus s =
      queue != nullptr
          ? natsConnection_QueueSubscribe(&sub, nc_, closure->subject.c_str(), queue, &OnMessage,
                                          holder)
          : natsConnection_Subscribe(&sub, nc_, closure->subject.c_str(), &OnMessage, holder);
  if (s != NATS_OK) {
    base::Error err = LastError(s);
    delete holder;
    closure->Ended();
    return err;
  }
  s = natsSubscription_SetOnCompleteCB(sub, &OnSubscriptionComplete, holder);
  if (s != NATS_OK) {
    // The subscription ended before it could be watched (its connection closed at that very
    // moment). Its handler may still be running and nothing will say when it stops, so the
    // closure is deliberately never freed.
    base::Error err = StatusError(s);
    (void)natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    return err;
  }
  return Subscription(sub, std::move(closure));
}

base::Result<Subscription> Connection::Subscribe(std::string_view subject, MessageHandler handler) {
  return SubscribeAsync(subject, nullptr, std::move(handler));
}

base::Result<Subscription> Connection::QueueSubscribe(std::string_view subject,
                                                      std::string_view queue,
                                                      MessageHandler handler) {
  return SubscribeAsync(subject, CStr(queue).c_str(), std::move(handler));
}

base::Result<Subscription> Connection::SubscribeSync(std::string_view subject) {
  auto closure = std::make_shared<SubClosure>();
  closure->conn = shared_;
  closure->subject = std::string(subject);
  shared_->live_subscriptions.fetch_add(1);
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_SubscribeSync(&sub, nc_, closure->subject.c_str());
  if (s != NATS_OK) {
    closure->Ended();
    return LastError(s);
  }
  return Subscription(sub, std::move(closure));
}

base::Result<Subscription> Connection::ChanSubscribe(
    std::string_view subject, std::shared_ptr<base::Channel<Message>> queue) {
  return SubscribeAsync(
      subject, nullptr,
      [queue = std::move(queue), conn = shared_, subject_text = std::string(subject)](Message m) {
        if (queue->TrySend(std::move(m)) == base::ChannelStatus::kOk) return;
        conn->ReportAsync(&subject_text, ErrSlowConsumer());
      });
}

base::Error Connection::Flush(std::chrono::nanoseconds timeout) {
  natsStatus s = natsConnection_FlushTimeout(nc_, TimeoutMillis(timeout));
  return s == NATS_OK ? base::Error() : LastError(s);
}

void Connection::Close() { natsConnection_Close(nc_); }

bool Connection::IsClosed() const { return natsConnection_IsClosed(nc_); }

int Connection::LiveSubscriptions() const { return shared_->live_subscriptions.load(); }

}  // namespace natsio
