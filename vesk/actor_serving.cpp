/*
 * Connects one actor to NATS: it takes the actor's processing requests and the sentinel's surveys,
 * runs a processing function for each request, and undoes all this on stop. StartupService starts
 * a service and, if it can process requests, wraps it in a handler for Subscription::Subscribe.
 * Requests then pass from the queue subscription through the agent handler to
 * AgentServer::Process. RunningService::Shutdown goes the other way, ending the subscription
 * before it stops the service.
 */
#include "vesk/actor_serving.h"

#include <exception>
#include <string>
#include <utility>

#include "base/format.h"
#include "natsio/status.h"
#include "vesk/api/actor_agent_handler.h"
#include "vesk/api/rpc_schema.h"
#include "vesk/api/rpc_serve.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk {
namespace {

// Unsubscribe applies this limit to its two subscriptions one after the other, so the waits can
// add up to 10 seconds.
constexpr std::chrono::seconds kHandlerEndWait{5};

// The actor-agent server of one actor: runs the processing function for one request and turns
// its outcome into the end of the request.
class AgentServer final : public api::ActorAgentServer {
 public:
  // ops_ is built from the member actor_, since the parameter of that kind has been moved from by
  // then. This relies on actor_ being declared before ops_.
  AgentServer(std::shared_ptr<Actor> actor, ActorProcessHandler handle, std::stop_token busy_stop)
      : actor_(std::move(actor)),
        handle_(std::move(handle)),
        busy_stop_(std::move(busy_stop)),
        ops_(ActorBoundOps(actor_)) {}

  base::Error Process(const base::CancelToken& ctx, const api::ActorProcessRequest& req,
                      const api::ProcessSendFn& send) override {
    // Turned down before a context exists, so the processing function does not run for such a
    // request.
    if (!req.Context) {
      return api::RpcError(
          api::nrpc::Error{.Type = api::nrpc::Error_Type::CLIENT,
                           .Message = "Process request without processing context"});
    }
    std::shared_ptr<ActorProcessingContext> context = ActorProcessingContext::New({
        .request = std::make_shared<const api::ActorProcessRequest>(req),
        .ctx = ctx,
        .send = send,
        .actor = actor_,
        .local_log = actor_->ClientLog(),
        .ops = ops_,
        .busy_stop = busy_stop_,
    });
    // The stream ends with this call, whichever way it ends (a fault included).
    struct CloseOnExit {
      // Declared after `context`, the guard is destroyed before it, so this reference is still
      // valid when CloseStream runs.
      ActorProcessingContext& c;
      ~CloseOnExit() { c.CloseStream(); }
    } close_on_exit{*context};

    base::Error err = handle_(*context);
    // Read once the function has returned, these two flags and err decide the outcome. For
    // example, no error with neither flag set means the function just returned, and Done() is
    // called for it.
    const bool done = context->IsDone();
    const bool detached = context->IsDetached();
    if (!err) {
      if (!done && !detached) context->Done();
      return {};
    }
    // A final state has already been sent, so the late error can only be logged; returning it
    // would report a second outcome for the same request.
    if (done) {
      actor_->Log.Errorf(
          "the handler returned an error after calling Error() or Done(), which is a forbidden "
          "behavior. Please check the handler implementation. The state that was sent is: %v, "
          "and the returned error is '%s'",
          context->CurrentState(), err);
      return {};
    }
    if (detached) {
      actor_->Log.Errorf(
          "the handler returned an error after calling Detached(), which is a forbidden "
          "behavior. Please check the handler implementation. The returned error is '%s'",
          err);
      return {};
    }
    // An error that is already an RPC error is returned as it is; any other becomes the request's
    // error state through the context.
    if (api::AsRpcError(err) != nullptr) return err;
    context->Error(err);
    return {};
  }

 private:
  const std::shared_ptr<Actor> actor_;
  const ActorProcessHandler handle_;
  const std::stop_token busy_stop_;
  const std::shared_ptr<ActorOps> ops_;
};

}  // namespace

// What the subscription's NATS handlers share with it; lives until their last run.
struct Subscription::Shared {
  std::shared_ptr<Actor> actor;
  api::SentinelClient sentinel;
  base::CancelSource leaving;  // cancelled when the actor leaves

  // Answers a survey about online status by announcing the actor as ready again, and ignores other
  // surveys. The logger is fetched before the try block because the catch blocks need it.
  void HandleSurvey(const api::SurveyRequest& survey) const {
    Logger& log = *actor->ClientLog();
    try {
      if (!survey.OnlineStatus) return;
      if (base::Error err = sentinel.ActorReady(actor->ID.String())) {
        log.Errorf("Error calling 'ActorReady': %s", err);
      }
    } catch (const std::exception& e) {
      log.Errorf("Caught error: %s\n%s", std::string(e.what()), api::CurrentStackTrace());
    } catch (...) {
      log.Errorf("Caught error: %s\n%s", std::string("unknown exception"),
                 api::CurrentStackTrace());
    }
  }
};

// Both subscriptions are made before ActorReady is called, so the actor can already receive
// requests when the sentinel learns of it. The actor's ID serves as the queue group too, which
// makes NATS deliver each request to just one of the clients hosting the actor.
base::Result<std::unique_ptr<Subscription>> Subscription::Subscribe(std::shared_ptr<Actor> actor,
                                                                    ActorProcessHandler handler,
                                                                    const ServingTiming& timing) {
  base::Result<std::shared_ptr<const ClientSession>> session = actor->Session();
  if (!session.ok()) return session.error();
  const ClientSession& s = **session;
  if (!s.conn || !s.bus->Sentinel) return natsio::ErrConnectionClosed();

  std::unique_ptr<Subscription> sub(new Subscription());
  sub->actor_ = actor;
  sub->close_grace_ = timing.close_grace;
  sub->shared_ = std::make_shared<Shared>();
  sub->shared_->actor = actor;
  // Copied, so that surveys and the later ActorLeaving use the sentinel of this session even if
  // the actor gets another one.
  sub->shared_->sentinel = *s.bus->Sentinel;
  const std::string id = actor->ID.String();

  // 1-2. One worker, no pending queue: a request waits at most max_pending_duration.
  sub->workers_ =
      std::make_shared<api::RpcWorkerPool>(base::CancelToken(), 1, 0, timing.max_pending_duration);
  auto agent = std::make_shared<api::ActorAgentHandler>();
  agent->workers = sub->workers_;
  agent->nc = s.bus->conn();
  // The stop token belongs to `leaving`, which Unsubscribe cancels first, so the contexts of
  // running requests can see the departure before the workers are closed.
  agent->server = std::make_shared<AgentServer>(actor, std::move(handler),
                                                sub->shared_->leaving.Token().stop_token());
  agent->timing = timing.rpc;

  // A failure undoes what was made so far and is returned.
  auto fail = [&sub](base::Error err) -> base::Result<std::unique_ptr<Subscription>> {
    // valid() tells how far the setup got, so one undo serves each failing step. If the survey
    // subscription fails, for instance, only the process subscription is removed.
    if (sub->process_sub_.valid()) {
      base::IgnoreError(sub->process_sub_.Unsubscribe(), "undoing a failed subscription");
    }
    if (sub->survey_sub_.valid()) {
      base::IgnoreError(sub->survey_sub_.Unsubscribe(), "undoing a failed subscription");
    }
    sub->workers_->Close(std::chrono::nanoseconds(0));
    return err;
  };

  // 3. The request subscription, shared by every client hosting the actor.
  base::Result<natsio::Subscription> process_sub = s.conn->QueueSubscribe(
      "vesk.default.actoragent." + id + ".>", id, [agent](natsio::Message msg) {
        // Nothing may escape into the NATS delivery thread.
        try {
          agent->Handler(std::move(msg));
        } catch (const std::exception& e) {
          api::RpcLogf("Caught panic: %s\n%s", std::string(e.what()), api::CurrentStackTrace());
        } catch (...) {
          api::RpcLogf("Caught panic: %s\n%s", std::string("unknown exception"),
                       api::CurrentStackTrace());
        }
      });
  if (!process_sub.ok()) return fail(process_sub.error());
  sub->process_sub_ = std::move(*process_sub);

  // 5. Surveys.
  std::shared_ptr<const Shared> shared = sub->shared_;
  // The callback holds `shared` and not `sub`, so a survey delivered late does not touch a
  // destroyed Subscription.
  base::Result<natsio::Subscription> survey_sub = shared->sentinel.SurveySubscribe(
      [shared](api::SurveyRequest survey) { shared->HandleSurvey(survey); });
  if (!survey_sub.ok()) return fail(survey_sub.error());
  sub->survey_sub_ = std::move(*survey_sub);

  // 6. Ready.
  if (base::Error err = shared->sentinel.ActorReady(id)) return fail(err);
  // Set only after everything succeeded. Until then Unsubscribe, which the destructor also calls,
  // does nothing and the cleanup is left to `fail`.
  sub->subscribed_ = true;
  return sub;
}

Subscription::~Subscription() {
  base::IgnoreError(Unsubscribe(), "a subscription dropped without Unsubscribe");
}

// Only the first call does the work; later ones, the destructor's included, return no error. The
// lock is held to the end, so a concurrent caller returns only after the teardown is over.
base::Error Subscription::Unsubscribe() {
  std::lock_guard lock(mu_);
  if (!subscribed_) return {};
  subscribed_ = false;
  Logger& log = *actor_->ClientLog();
  shared_->leaving.Cancel();
  // A failure here is logged but does not stop the teardown, as the subscriptions and workers
  // still have to go.
  if (base::Error err = shared_->sentinel.ActorLeaving(actor_->ID.String())) {
    log.Errorf("Error calling 'ActorLeaving': %s", err);
  }
  log.Noticef("ActorLeaving called");
  base::Error process_err = process_sub_.Unsubscribe();
  base::Error survey_err = survey_sub_.Unsubscribe();
  // The handlers hand over and return at once; wait for their last run to be tidy.
  static_cast<void>(process_sub_.WaitDone(kHandlerEndWait));
  static_cast<void>(survey_sub_.WaitDone(kHandlerEndWait));
  // Closed after the subscriptions, because their handlers hand requests to this pool.
  workers_->Close(close_grace_);
  // If both failed, the process subscription's error is returned and the survey's is dropped.
  return process_err ? process_err : survey_err;
}

RunningService::~RunningService() { base::IgnoreError(Shutdown(), "always none"); }

// Both members are taken out under the lock and used after it is released. A repeated or
// concurrent call therefore finds them empty, and subscribed() does not block during a slow
// teardown.
base::Error RunningService::Shutdown() {
  std::unique_ptr<Subscription> sub;
  StartupShutdown* ss = nullptr;
  {
    std::lock_guard lock(mu_);
    sub = std::move(sub_);
    ss = std::exchange(startup_shutdown_, nullptr);
  }
  if (sub) base::IgnoreError(sub->Unsubscribe(), "a stopping service ignores it");
  // Comes after Unsubscribe, so the service is not stopped while its subscription is still in
  // place.
  if (ss) base::IgnoreError(ss->Shutdown(), "a stopping service ignores it");
  return {};
}

// Turns false as soon as Shutdown has taken sub_, which is before unsubscribing has finished. It
// is also false for a service that does not process requests.
bool RunningService::subscribed() const {
  std::lock_guard lock(mu_);
  return sub_ != nullptr;
}

// Startup() comes before subscribing, so no request reaches a service that has not started. A
// service with neither capability still gives a RunningService, with nothing to stop.
base::Result<std::unique_ptr<RunningService>> StartupService(std::shared_ptr<Actor> actor,
                                                             std::shared_ptr<ActorService> svc,
                                                             const ServingTiming& timing) {
  std::unique_ptr<RunningService> running(new RunningService(svc));
  if (auto* ss = dynamic_cast<StartupShutdown*>(svc.get())) {
    if (base::Error err = ss->Startup()) return err;
    // Recorded only after Startup() succeeded, so a service that failed to start gets no
    // Shutdown() call.
    running->startup_shutdown_ = ss;
  }
  if (auto* ps = dynamic_cast<ActorProcessService*>(svc.get())) {
    // The handler keeps the service alive as long as requests may reach it.
    ActorProcessHandler handler = [svc, ps](ActorProcessingContext& c) { return ps->Process(c); };
    base::Result<std::unique_ptr<Subscription>> sub =
        Subscription::Subscribe(std::move(actor), std::move(handler), timing);
    if (!sub.ok()) {
      // sub_ is still empty here, so this only gives a service that was started its matching
      // Shutdown().
      base::IgnoreError(running->Shutdown(), "always none");
      return sub.error();
    }
    running->sub_ = std::move(*sub);
  }
  return running;
}

}  // namespace vesk
