// CallLog: what the stand-in daemon received, in order, for tests to read and wait on.
//
//   ASSERT_TRUE(daemon.calls().WaitFor(
//       [](const std::vector<Call>& all) { return CountOf(all, Route::kActorReady) == 1; }, 5s));
//   auto end = daemon.calls().Of(Route::kProcessingEnd).back().Decode<ActorProcessingState>();
//
// Thread-safety: every member may be used from any thread; WaitFor's predicate runs under the
// log's lock (it must not call back into the log).

#ifndef VESK_FAKEBUS_DAEMON_CALL_LOG_H_
#define VESK_FAKEBUS_DAEMON_CALL_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/api/rpc_encoding.h"

namespace fakebus {

// What a received message was, by its subject.
enum class Route {
  kWhoAmI,         // vesk.default.client.whoami.{identifier}
  kGetActors,      // vesk.default.client.{accountID}.getactors
  kRegister,       // vesk.default.registration.register
  kUpdate,         // vesk.default.registration.update.{accountID}
  kProcessingEnd,  // vesk.default.director.processingend.{actorID}
  kLog,            // vesk.default.director.log.{actorID}
  kActorReady,     // vesk.default.sentinel.actorready.{actorID}   (published, no reply)
  kActorLeaving,   // vesk.default.sentinel.actorleaving.{actorID} (published, no reply)
  kRetrieve,       // vesk.default.envelopestorage.retrieve.{kind}.{clientID} (streamed)
  kOutput,         // vesk.default.broker.{actorID}.output
  kAccountList,    // vesk.default.control.account.list
  kActorQuery,     // vesk.default.control.actor.query
  kPipelineSave,   // vesk.default.control.pipeline.save
  kEnvelopePurge,  // vesk.default.control.envelope.purge (streamed)
  kUnknown,        // anything else under the daemon's subjects (answered with a CLIENT error)
};

// "whoami", "getactors", "register", ... ("account.list" and the like for the control routes)
std::string_view RouteName(Route r);

struct Call {
  Route route = Route::kUnknown;
  std::string subject;
  std::string reply;     // empty for a publication
  std::string param;     // the subject's identifier (actor, account, identifier); for
                         // kRetrieve the client ID (the kind is in `kind`)
  std::string kind;      // kRetrieve only
  std::string encoding;  // the subject's encoding token, "protobuf" when none
  std::vector<uint8_t> payload;
  std::chrono::steady_clock::time_point at;

  // The payload decoded in the call's encoding.
  template <vesk::api::Message M>
  base::Result<M> Decode() const {
    M m;
    if (base::Error err = vesk::api::DecodeMessage(encoding, payload, m)) return err;
    return m;
  }
};

size_t CountOf(const std::vector<Call>& calls, Route r);

class CallLog {
 public:
  void Add(Call c);
  void Clear();

  std::vector<Call> All() const;
  std::vector<Call> Of(Route r) const;
  size_t Count(Route r) const;

  // Waits until `pred` holds for the calls so far (true) or `timeout` passes (false).
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred,
               std::chrono::nanoseconds timeout) const;
  // Waits until at least `n` calls of `r` were received.
  bool WaitForCount(Route r, size_t n, std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace fakebus

#endif  // VESK_FAKEBUS_DAEMON_CALL_LOG_H_
