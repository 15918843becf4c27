// The client library's administration operations: accounts, actors, envelopes, pipelines,
// processes, process management and logs, each a thin wrapper over one call of the control
// facade (vesk/api/control/client.h) of the client's current connection.
//
// Admin holds no state: each operation asks its source for the current control facade (the
// client makes a new one on every connection, with encoding "protobuf" and the connection's
// time-out) and returns that call's error unchanged ("nats: timeout", "<TYPE> error: <text>",
// "Call canceled", ...). The operations add only these errors:
//   ErrNotConnected()   "No control connection: the client has not connected yet" (no facade
//                       yet, or it lacks the service)
//   ErrNotFound()       "Not found" (ActorFind, AccountFind)
//   "received multiple actors for <text>" (ActorFind)
//   ErrEmptySearch()    "Empty search text" (AccountFind with "": it would pick an arbitrary
//                       account whose request or name is empty)
//   ErrNoActorInReply() "The reply holds no actor" (ActorAccept, ActorReject)
//   ErrInvalidGraph()   "Invalid graph" (PipelineSave, with the reply's messages)
//   ValidationError()   "Graph Validation error: \n* <m1>\n* <m2>" (PipelineSetStatus), carrying
//                       the messages as a ValidationMessagesList detail
// A record returned with an error is the empty record, except where an operation says
// otherwise. Streamed operations run their callback on the calling thread, once per reply, in
// arrival order, before they return. Nothing is logged or retried.
//
// Thread-safety: as the control facade: any number of calls at once.

#ifndef VESK_VESK_ADMIN_H_
#define VESK_VESK_ADMIN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/time_point.h"
#include "vesk/api/control/client.h"

namespace vesk {

const base::Error& ErrNotConnected();
const base::Error& ErrNotFound();
const base::Error& ErrEmptySearch();
const base::Error& ErrNoActorInReply();
const base::Error& ErrInvalidGraph();

// The validation messages of a pipeline graph, as an error's detail.
struct ValidationMessagesList : base::ErrorDetail {
  std::vector<std::string> messages;
  // "Graph Validation error: " LF "* " and the messages joined by LF "* ".
  std::string Text() const;
};
// An error whose text is ValidationMessagesList::Text() and which carries the list.
base::Error ValidationError(std::vector<std::string> messages);

// What PipelineSave returns: the reply's record, graph and messages (kept with ErrInvalidGraph).
struct PipelineSaveResult {
  api::PipelineInfo Info;
  std::string Graph;
  std::vector<std::string> ValidationMessages;
};

class Admin {
 public:
  // The control facade of the current connection; null before the first one.
  using ControlSource = std::function<std::shared_ptr<const api::control::Client>()>;

  explicit Admin(ControlSource control) : control_(std::move(control)) {}

  // ---- actors ----
  base::Result<std::vector<api::Actor>> ActorCreate(const std::vector<api::Actor>& actors) const;
  // A query: one record per filter, as the daemon reads them.
  base::Result<std::vector<api::Actor>> ActorList(const std::vector<api::Actor>& query) const;
  // One Actor with only ID set per identifier, in order; an empty list is sent too.
  base::Error ActorDelete(const std::vector<api::UUID>& ids) const;
  // By identifier when `text` reads as one, else by name; exactly one match.
  base::Result<api::Actor> ActorFind(std::string_view text) const;
  // Status ENABLED (accept) or REJECTED (reject); the first actor of the reply.
  base::Result<api::Actor> ActorAccept(const api::UUID& id) const;
  base::Result<api::Actor> ActorReject(const api::UUID& id) const;

  // ---- envelopes ----
  // `progress` (may be empty) gets each reply's Progression.
  base::Error EnvelopePurge(const base::CancelToken& ctx,
                            const std::function<void(uint32_t)>& progress) const;

  // ---- pipelines ----
  base::Result<std::vector<api::PipelineInfo>> PipelineQuery(std::string_view name) const;
  // `out` gets the reply's info, graph and messages whenever the call succeeded; a reply that is
  // not valid gives ErrInvalidGraph().
  base::Error PipelineSave(const api::PipelineInfo& info, std::string_view graph,
                           PipelineSaveResult& out) const;
  // `out` gets the reply's info whenever the call succeeded; a reply that is not valid gives
  // ValidationError(its messages).
  base::Error PipelineSetStatus(const api::PipelineInfo& info, api::PipelineInfo& out) const;
  // The pipeline's graph text.
  base::Result<std::string> PipelineGet(const api::PipelineInfo& info) const;

  // ---- processes ----
  // `callback` (required) gets each reply's process list.
  base::Error ProcessQuery(const base::CancelToken& ctx, const api::ProcessFilter& filter,
                           const std::function<void(std::vector<api::Process>)>& callback) const;
  base::Error ProcessControl(const api::UUID& id,
                             api::control::ProcessControlRequest_Command command) const;
  // Every export flag false, the size limit 0, the log level NOTICE.
  base::Result<std::vector<std::string>> ProcessExport(const std::vector<api::UUID>& ids) const;
  // `progress` (may be empty) gets each reply's Progression and MaxProgression.
  base::Error ProcessPurge(const base::CancelToken& ctx, const std::vector<api::UUID>& ids,
                           const std::function<void(uint32_t, uint32_t)>& progress) const;

  // ---- accounts ----
  base::Result<std::vector<api::Account>> AccountList() const;
  // The first account, in reply order, whose request's fingerprint (tools::GetCSRHash of its
  // PEM CSR) equals `text`, or else whose name does; fingerprint before name, account by
  // account. An empty text is refused.
  base::Result<api::Account> AccountFind(std::string_view text) const;
  // Status ENABLED with `expire`; DISABLED with the zero time.
  base::Result<api::Account> AccountAccept(const api::UUID& id,
                                           const base::TimePoint& expire) const;
  base::Result<api::Account> AccountReject(const api::UUID& id) const;
  base::Error AccountDelete(const api::UUID& id) const;
  base::Result<api::Account> AccountRenewAPIKey(const api::UUID& id) const;

  // ---- process management ----
  // `out` gets every PMProcess of every reply, in arrival order, also when the stream fails.
  base::Error PMProcessQuery(const base::CancelToken& ctx, api::LogLevel level, bool include_closed,
                             const std::vector<api::UUID>& ids, bool return_logs,
                             std::vector<api::PMProcess>& out) const;
  base::Error PMProcessSetStatus(const api::UUID& id, api::PMProcess_Status status,
                                 std::string_view comment) const;

  // ---- logs ----
  // `count` gets the Count of the last reply (0 when none came), also when the stream fails.
  base::Error LogsPurge(const base::CancelToken& ctx, const base::TimePoint& before,
                        int64_t& count) const;

 private:
  // The current facade's service client (sharing the facade's ownership), or ErrNotConnected().
  template <class S>
  base::Result<std::shared_ptr<const S>> Service(
      std::optional<S> api::control::Client::*member) const;
  base::Result<api::Actor> ActorUpdate(const api::UUID& id, api::Actor_Status status) const;
  base::Result<api::Account> AccountUpdate(const api::UUID& id, api::Account_Status status,
                                           const base::TimePoint& expire) const;

  ControlSource control_;
};

}  // namespace vesk

#endif  // VESK_VESK_ADMIN_H_
