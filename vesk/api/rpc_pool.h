// RpcWorkerPool: a bounded set of workers that run incoming requests (RpcRequest).
//
//   auto pool = std::make_shared<RpcWorkerPool>(ctx, /*size=*/1, /*max_pending=*/0, 1s);
//   if (base::Error err = pool->Submit(request)) ...   // on the NATS delivery thread
//   pool->Close(1s);                                   // before the subscription goes
//
// Submit never waits: it takes the request when fewer than max_pending + 1 requests wait for a
// worker (max_pending in the pending queue, one held by the scheduler; with 0, a request is
// taken unless the scheduler holds another, even while the scheduler is on its way back from
// the last hand-over). A request not taken is refused at once with an Error SERVERTOOBUSY "too many
// pending requests" (Submit returns the error of that reply, if even it could not be sent); a
// request taken has its keep-alive started. The scheduler offers each pending request to the
// workers until its deadline (receipt + max_pending_duration), else refuses it with "No worker
// available". A worker runs one request at a time (RpcRequest::RunRequest).
//
// Close(grace) lets every worker finish the request it runs, however long that takes (the
// grace period does not shorten it; a line is logged every few seconds while it waits, so that
// a handler that ignores cancellation shows), then refuses what is still pending with "Worker
// pool shutting down", cancels the pool's token if the scheduler has not ended within the grace
// period, and joins it. A request refused by the pool gets its reply and nothing more: its
// handler never runs and its after-reply hook is never called. Submit after Close refuses with
// "too many pending requests", as a full queue does.
//
// Threads: one scheduler and `size` workers, owned by the pool and joined by Close (or the
// destructor, which closes with no grace). Submit, Close and Context may be called from any
// thread; Close must not be called from a worker (it would wait for itself).

#ifndef VESK_API_RPC_POOL_H_
#define VESK_API_RPC_POOL_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/channel.h"
#include "base/error.h"
#include "base/event.h"
#include "vesk/api/rpc_serve.h"

namespace vesk::api {

class RpcWorkerPool {
 public:
  // How often Close says that it still waits for running requests.
  static constexpr std::chrono::seconds kCloseWaitLogPeriod{5};

  RpcWorkerPool(const base::CancelToken& ctx, int size, size_t max_pending,
                std::chrono::nanoseconds max_pending_duration);
  RpcWorkerPool(const RpcWorkerPool&) = delete;
  RpcWorkerPool& operator=(const RpcWorkerPool&) = delete;
  ~RpcWorkerPool();

  // The token requests run under: cancelled when Close's grace period runs out, or with the
  // parent's.
  base::CancelToken Context() const { return ctx_.Token(); }

  base::Error Submit(const std::shared_ptr<RpcRequest>& request);
  // Idempotent; see the header comment.
  void Close(std::chrono::nanoseconds grace);

 private:
  using Queue = base::Channel<std::shared_ptr<RpcRequest>>;

  void Schedule(std::stop_token stop, std::shared_ptr<Queue> pending);
  void Work(std::stop_token stop, base::Event& done);
  // A request taken by Submit leaves the count: handed to a worker or refused.
  void Forget();

  base::CancelSource ctx_;
  Queue handover_{0};

  mutable std::mutex mu_;           // pending_, waiting_, max_pending_duration_, closed_
  std::shared_ptr<Queue> pending_;  // capacity max_pending_ + 1
  const size_t max_pending_;
  size_t waiting_ = 0;  // taken by Submit, not yet taken by a worker or refused
  std::chrono::nanoseconds max_pending_duration_;
  bool closed_ = false;

  std::mutex close_mu_;  // one Close at a time
  std::jthread scheduler_;
  base::Event scheduler_done_;
  std::vector<std::jthread> workers_;
  std::vector<std::unique_ptr<base::Event>> workers_done_;
};

}  // namespace vesk::api

#endif  // VESK_API_RPC_POOL_H_
