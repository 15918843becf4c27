#include "vesk/api/rpc_pool.h"

#include <optional>
#include <utility>

#include "vesk/api/rpc_call.h"

namespace vesk::api {

RpcWorkerPool::RpcWorkerPool(const base::CancelToken& ctx, int size, size_t max_pending,
                             std::chrono::nanoseconds max_pending_duration)
    : ctx_(ctx),
      pending_(std::make_shared<Queue>(max_pending + 1)),
      max_pending_(max_pending),
      max_pending_duration_(max_pending_duration) {
  scheduler_ = std::jthread(
      [this, pending = pending_](std::stop_token stop) { Schedule(std::move(stop), pending); });
  for (int i = 0; i < size; ++i) {
    workers_done_.push_back(std::make_unique<base::Event>());
    base::Event* done = workers_done_.back().get();
    workers_.emplace_back([this, done](std::stop_token stop) { Work(std::move(stop), *done); });
  }
}

RpcWorkerPool::~RpcWorkerPool() { Close(std::chrono::nanoseconds(0)); }

base::Error RpcWorkerPool::Submit(const std::shared_ptr<RpcRequest>& request) {
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_ != nullptr && waiting_ <= max_pending_ &&
        pending_->TrySend(request) == base::ChannelStatus::kOk) {
      ++waiting_;
      taken = true;
    }
  }
  if (!taken) return request->RejectBusy("too many pending requests");
  request->StartStreamKeepAlive();
  return {};
}

void RpcWorkerPool::Schedule(std::stop_token stop, std::shared_ptr<Queue> pending) {
  using Clock = RpcRequest::Clock;
  for (;;) {
    std::optional<std::shared_ptr<RpcRequest>> next = pending->Receive(stop);
    if (!next) break;
    std::shared_ptr<RpcRequest> request = std::move(*next);
    std::chrono::nanoseconds wait;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wait = max_pending_duration_;
    }
    const Clock::time_point deadline =
        request->created_at() + std::chrono::duration_cast<Clock::duration>(wait);
    const Clock::time_point now = Clock::now();
    if (now < deadline) {
      request->StartStreamKeepAlive();
      // Close ends this wait by closing the hand-over once no worker is left.
      const base::ChannelStatus st = handover_.SendFor(request, deadline - now);
      if (st == base::ChannelStatus::kOk) continue;  // the worker took it off the count
      Forget();
      if (st == base::ChannelStatus::kClosed) {
        base::IgnoreError(request->RejectBusy("Worker pool shutting down"),
                          "the reply's own failure is logged where it is published");
        continue;
      }
    } else {
      Forget();
    }
    base::IgnoreError(request->RejectBusy("No worker available"),
                      "the reply's own failure is logged where it is published");
  }
  scheduler_done_.Close();
}

void RpcWorkerPool::Work(std::stop_token stop, base::Event& done) {
  while (!stop.stop_requested()) {
    std::optional<std::shared_ptr<RpcRequest>> next = handover_.Receive(stop);
    if (!next) break;
    // Off the count before it runs, so that its caller's next request, sent once the reply is
    // out, finds the count down even if the scheduler has not run since the hand-over.
    Forget();
    if (stop.stop_requested()) {
      // Taken as the pool began to close: it was not running yet.
      base::IgnoreError((*next)->RejectBusy("Worker pool shutting down"),
                        "the reply's own failure is logged where it is published");
      break;
    }
    (*next)->RunRequest();
  }
  done.Close();
}

void RpcWorkerPool::Forget() {
  std::lock_guard<std::mutex> lock(mu_);
  --waiting_;
}

void RpcWorkerPool::Close(std::chrono::nanoseconds grace) {
  std::lock_guard<std::mutex> close_lock(close_mu_);
  const auto close_started = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // Size to 0: every worker finishes the request it runs, then ends.
  for (std::jthread& w : workers_) w.request_stop();
  for (size_t i = 0; i < workers_.size(); ++i) {
    while (!workers_done_[i]->WaitFor(kCloseWaitLogPeriod)) {
      int running = 0;
      for (const auto& d : workers_done_) running += d->IsClosed() ? 0 : 1;
      RpcLogf("nrpc: worker pool closing: still waiting for %d running request(s)", running);
    }
    workers_[i].join();
  }
  // What still waits is refused.
  std::shared_ptr<Queue> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending = std::move(pending_);
  }
  pending->Close();
  for (std::optional<std::shared_ptr<RpcRequest>> r;
       pending->TryReceive(r) == base::ChannelStatus::kOk;) {
    base::IgnoreError((*r)->RejectBusy("Worker pool shutting down"),
                      "the reply's own failure is logged where it is published");
  }
  // The scheduler refuses what it holds, as no worker is left to take it.
  handover_.Close();
  scheduler_.request_stop();
  const auto grace_end =
      close_started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
  if (!scheduler_done_.WaitUntil(grace_end)) ctx_.Cancel();
  scheduler_.join();
}

}  // namespace vesk::api
