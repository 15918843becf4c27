/*
 * Capture builds a Report on the caller's thread and pushes it to a bounded queue, whose thread
 * hands each one to Send, which serialises it, transmits it and passes the result to its outcome
 * callback. That thread reads the context and the transport without a lock, which holds only while
 * Capture, Flush and Dropped keep away from both.
 */
#include "vesk/logger/sentry_reporter.h"

#include <unistd.h>

#include <utility>

#include "base/drain_queue.h"

namespace vesk::logger {
namespace {

struct Report {
  std::string id;
  std::chrono::system_clock::time_point when;
  SentryEvent event;
  SentryReporter::Outcome outcome;
};

std::string HostName() {
  char name[256] = {};
  // The length passed is one less than the zero-filled buffer, so a name cut short still ends in a
  // null byte.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

struct SentryReporter::Impl {
  Impl(SentryDSN dsn, Options options)
      : context(std::move(options.context)),
        transport(std::move(dsn), std::move(options.client), options.send_timeout),
        queue(options.capacity, [this](Report& r, std::stop_token stop) { Send(r, stop); }) {
    // The queue exists by now, but nothing can be pushed until New returns the reporter, so Send
    // cannot be reading the context during this write.
    if (context.server_name.empty()) context.server_name = HostName();
  }

  // On the sender thread.
  void Send(Report& r, const std::stop_token& stop) {
    const base::Error err = transport.Send(SentryEventJSON(r.event, r.id, r.when, context), stop);
    if (stop.stop_requested()) return;  // abandoned at destruction: no outcome
    if (r.outcome) r.outcome(r.id, err);
  }

  SentryEventContext context;
  SentryTransport transport;       // the sender thread's alone
  base::DrainQueue<Report> queue;  // last: its thread is stopped and joined first
};

base::Result<std::unique_ptr<SentryReporter>> SentryReporter::New(std::string_view dsn,
                                                                  Options options) {
  auto parsed = SentryDSN::Parse(dsn);
  if (!parsed.ok()) return parsed.error();
  return std::unique_ptr<SentryReporter>(
      new SentryReporter(std::make_unique<Impl>(std::move(*parsed), std::move(options))));
}

SentryReporter::SentryReporter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SentryReporter::~SentryReporter() = default;

std::string SentryReporter::Capture(SentryEvent event, Outcome outcome) {
  std::string id = NewSentryEventID();
  // Kept for the refusal: a refused report is gone with the push.
  Outcome refused = outcome;
  // The identifier is copied, not moved: the refusal and the return value still need it after the
  // push.
  Report r{id, std::chrono::system_clock::now(), std::move(event), std::move(outcome)};
  if (!impl_->queue.Push(std::move(r))) {
    if (refused) refused(id, base::Error::New("Sentry report queue is full"));
  }
  return id;
}

bool SentryReporter::Flush(std::chrono::milliseconds timeout) {
  return impl_->queue.Flush(std::chrono::steady_clock::now() + timeout);
}

uint64_t SentryReporter::Dropped() const { return impl_->queue.Dropped(); }

}  // namespace vesk::logger
