// Test helpers: a BusConn that answers requests from a script, and a session over it.
//
//   auto conn = std::make_shared<ScriptedBusConn>();
//   conn->Answer([](const natsio::Message& req) -> base::Result<natsio::Message> {
//     return natsio::ErrTimeout();
//   });
//   SessionSlot slot;  slot.Set(MakeSession(conn));
//   ProcessingEndDelivery delivery(slot.Source(), log, store);
//
// Only Request is scripted (the unary calls of the stubs); the other operations fail. Every
// request is recorded with its subject and payload. Thread-safe.

#ifndef VESK_VESK_SCRIPTED_BUS_CONN_H_
#define VESK_VESK_SCRIPTED_BUS_CONN_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "natsio/connection.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/client_session.h"

namespace vesk::testing {

class ScriptedBusConn final : public api::BusConn {
 public:
  // Answers a request (its subject and data in a Message); the default answers an empty
  // reply, which decodes as a Void.
  using Responder = std::function<base::Result<natsio::Message>(const natsio::Message&)>;

  void Answer(Responder responder) {
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
  }

  std::vector<natsio::Message> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  base::Result<natsio::Message> Request(std::string_view subject, std::span<const uint8_t> data,
                                        std::chrono::nanoseconds /*timeout*/) override {
    natsio::Message req{std::string(subject), "", {data.begin(), data.end()}};
    Responder responder;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      responder = responder_;
    }
    if (!responder) return natsio::Message{};
    return responder(req);
  }

  base::Result<natsio::Subscription> ChanSubscribe(
      std::string_view, std::shared_ptr<base::Channel<natsio::Message>>) override {
    return Unscripted();
  }
  base::Error Publish(std::string_view, std::span<const uint8_t>) override { return Unscripted(); }
  base::Error PublishRequest(std::string_view, std::string_view,
                             std::span<const uint8_t>) override {
    return Unscripted();
  }
  base::Result<natsio::Subscription> Subscribe(std::string_view, natsio::MessageHandler) override {
    return Unscripted();
  }
  base::Result<natsio::Subscription> SubscribeSync(std::string_view) override {
    return Unscripted();
  }

 private:
  static base::Error Unscripted() { return base::Error::New("not scripted"); }

  mutable std::mutex mu_;
  Responder responder_;
  std::vector<natsio::Message> requests_;
};

// A session whose bus facade calls through `conn` (no NATS connection, no control facade).
inline std::shared_ptr<const ClientSession> MakeSession(std::shared_ptr<api::BusConn> conn,
                                                        uint64_t generation = 1) {
  auto session = std::make_shared<ClientSession>();
  session->generation = generation;
  session->bus = std::make_shared<const api::Client>(std::move(conn));
  session->authenticated = true;
  return session;
}

// The client's current session as tests swap it.
class SessionSlot {
 public:
  void Set(std::shared_ptr<const ClientSession> session) {
    std::lock_guard lock(state_->mu);
    state_->session = std::move(session);
  }
  SessionSource Source() const {
    return [state = state_] {
      std::lock_guard lock(state->mu);
      return state->session;
    };
  }

 private:
  struct State {
    std::mutex mu;
    std::shared_ptr<const ClientSession> session;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesk::testing

#endif  // VESK_VESK_SCRIPTED_BUS_CONN_H_
