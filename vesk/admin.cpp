/*
 * Carries out administrative operations on actors, envelopes, pipelines, processes, accounts and
 * logs by calling the control services. Nearly every operation takes the same path: get a service
 * handle through Service(), fill a request, make the call, then return its error or move the data
 * out of the reply. The control facade is asked for anew on each operation and kept alive by the
 * handle for as long as the call runs. Operations that receive several replies hand each one to a
 * callback or gather them in an output argument. A few, such as ActorFind and AccountAccept, are
 * built on other operations here.
 */
#include "vesk/admin.h"

#include <utility>

#include "vesk/tools/csr.h"

namespace vesk {

namespace control = api::control;

// Built on first use and then shared. C++ makes that initialization thread-safe, and it does not
// depend on the order in which other static objects are built. The errors below follow the same
// pattern.
const base::Error& ErrNotConnected() {
  static const base::Error e =
      base::Error::New("No control connection: the client has not connected yet");
  return e;
}

const base::Error& ErrNotFound() {
  static const base::Error e = base::Error::New("Not found");
  return e;
}

const base::Error& ErrEmptySearch() {
  static const base::Error e = base::Error::New("Empty search text");
  return e;
}

const base::Error& ErrNoActorInReply() {
  static const base::Error e = base::Error::New("The reply holds no actor");
  return e;
}

const base::Error& ErrInvalidGraph() {
  static const base::Error e = base::Error::New("Invalid graph");
  return e;
}

// Puts each message on a line of its own: {"a", "b"} gives the heading, then "* a", then "* b".
// The first bullet belongs to the heading, so an empty list still ends with "* ".
std::string ValidationMessagesList::Text() const {
  std::string text = "Graph Validation error: \n* ";
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i != 0) text += "\n* ";
    text += messages[i];
  }
  return text;
}

// Gives the error both a readable text and the list itself as detail, so a caller can get at the
// single messages without parsing the text.
base::Error ValidationError(std::vector<std::string> messages) {
  auto list = std::make_shared<ValidationMessagesList>();
  list->messages = std::move(messages);
  // Computed in a statement of its own, before the list is moved: the order in which function
  // arguments are evaluated is not fixed, so calling Text() next to the move could use an emptied
  // pointer.
  std::string text = list->Text();
  return base::Error::WithDetail(std::move(text), std::move(list));
}

// Picks one service out of the facade by a pointer to its optional member. A missing source, a
// null facade and an empty optional all give ErrNotConnected(), so the operations need only one
// check before they use the handle.
template <class S>
base::Result<std::shared_ptr<const S>> Admin::Service(
    std::optional<S> control::Client::*member) const {
  // Holding the facade in a local shared_ptr keeps it alive between the test of the member and the
  // return of the handle.
  std::shared_ptr<const control::Client> facade = control_ ? control_() : nullptr;
  if (facade == nullptr || !((*facade).*member)) return ErrNotConnected();
  // Shares the facade's ownership: the facade lives until the call ends.
  return std::shared_ptr<const S>(facade, &*((*facade).*member));
}

// ---- actors ----

base::Result<std::vector<api::Actor>> Admin::ActorCreate(
    const std::vector<api::Actor>& actors) const {
  auto actor = Service(&control::Client::Actor);
  if (!actor.ok()) return actor.error();
  control::ActorRequest req;
  req.ActorList = actors;
  base::Result<control::ActorReply> rep = (*actor)->Create(req);
  if (!rep.ok()) return rep.error();
  return std::vector<api::Actor>(std::move(rep->ActorList));
}

// The given records are sent as the query. ActorFind relies on this and passes a single record
// with either the identifier or the name set.
base::Result<std::vector<api::Actor>> Admin::ActorList(const std::vector<api::Actor>& query) const {
  auto actor = Service(&control::Client::Actor);
  if (!actor.ok()) return actor.error();
  control::ActorRequest req;
  req.ActorList = query;
  base::Result<control::ActorReply> rep = (*actor)->Query(req);
  if (!rep.ok()) return rep.error();
  return std::vector<api::Actor>(std::move(rep->ActorList));
}

base::Error Admin::ActorDelete(const std::vector<api::UUID>& ids) const {
  auto actor = Service(&control::Client::Actor);
  if (!actor.ok()) return actor.error();
  control::ActorRequest req;
  // One record for each identifier, with only the ID set. With no identifiers the request is still
  // sent, holding an empty list.
  std::vector<api::Actor> list(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) list[i].ID = ids[i];
  req.ActorList = std::move(list);
  // Success carries no data for the caller: the contents of the reply are dropped and only its
  // error is returned.
  return (*actor)->Delete(req).error();
}

// Expects exactly one match. No match is ErrNotFound(), and several are an error as well, so a
// caller never acts on an arbitrary one of them.
base::Result<api::Actor> Admin::ActorFind(std::string_view text) const {
  api::Actor query;
  // A text that parses as an identifier is searched for by identifier only. An actor whose name
  // has that form is therefore not found by its name here.
  if (base::Result<api::UUID> id = api::UUIDFromString(text); id.ok()) {
    query.ID = *id;
  } else {
    query.Name = std::string(text);
  }
  base::Result<std::vector<api::Actor>> found = ActorList({query});
  if (!found.ok()) return found.error();
  if (found->empty()) return ErrNotFound();
  if (found->size() > 1) {
    return base::Error::New("received multiple actors for " + std::string(text));
  }
  return std::move(found->front());
}

// Sends a record with only the identifier and the new status set and returns the first actor of
// the reply. ActorAccept and ActorReject differ only in the status they pass.
base::Result<api::Actor> Admin::ActorUpdate(const api::UUID& id, api::Actor_Status status) const {
  auto actor = Service(&control::Client::Actor);
  if (!actor.ok()) return actor.error();
  api::Actor record;
  record.ID = id;
  record.Status = status;
  control::ActorRequest req;
  req.ActorList = std::vector<api::Actor>{record};
  base::Result<control::ActorReply> rep = (*actor)->Update(req);
  if (!rep.ok()) return rep.error();
  // Has to come before front(), which is undefined on an empty vector. A call that succeeded but
  // returned no actor thus becomes an error of its own.
  if (rep->ActorList.empty()) return ErrNoActorInReply();
  return std::move(rep->ActorList.front());
}

base::Result<api::Actor> Admin::ActorAccept(const api::UUID& id) const {
  return ActorUpdate(id, api::Actor_Status::ENABLED);
}

base::Result<api::Actor> Admin::ActorReject(const api::UUID& id) const {
  return ActorUpdate(id, api::Actor_Status::REJECTED);
}

// ---- envelopes ----

base::Error Admin::EnvelopePurge(const base::CancelToken& ctx,
                                 const std::function<void(uint32_t)>& progress) const {
  auto envelope = Service(&control::Client::Envelope);
  if (!envelope.ok()) return envelope.error();
  // The lambda refers to `progress` by reference, so it is valid only while this function runs.
  return (*envelope)->Purge(ctx, [&](const base::CancelToken&, control::TaskProgress p) {
    // The callback is optional; calling an empty std::function would throw. Only the current
    // progress is passed on, while ProcessPurge passes the maximum too.
    if (progress) progress(p.Progression);
  });
}

// ---- pipelines ----

base::Result<std::vector<api::PipelineInfo>> Admin::PipelineQuery(std::string_view name) const {
  auto pipeline = Service(&control::Client::Pipeline);
  if (!pipeline.ok()) return pipeline.error();
  control::PipelineQueryRequest req;
  req.Name = std::string(name);
  base::Result<control::PipelineQueryReply> rep = (*pipeline)->Query(req);
  if (!rep.ok()) return rep.error();
  return std::vector<api::PipelineInfo>(std::move(rep->PipelineList));
}

// A rejected graph is reported in two parts: the return value is ErrInvalidGraph() and the reasons
// are in `out`. If the call itself fails, `out` stays empty, so a caller can tell the two failures
// apart by the error.
base::Error Admin::PipelineSave(const api::PipelineInfo& info, std::string_view graph,
                                PipelineSaveResult& out) const {
  // Clears the result before anything can fail, so values from an earlier save do not survive an
  // early return.
  out = PipelineSaveResult{};
  auto pipeline = Service(&control::Client::Pipeline);
  if (!pipeline.ok()) return pipeline.error();
  control::PipelineSaveRequest req;
  req.Info = info;
  req.Graph = std::string(graph);
  base::Result<control::PipelineSaveReply> rep = (*pipeline)->Save(req);
  if (!rep.ok()) return rep.error();
  // Filled before the validity check, because the validation messages matter most when the graph
  // is invalid.
  out.Info = std::move(rep->Info);
  out.Graph = std::move(rep->Graph);
  out.ValidationMessages = std::move(rep->ValidationMessages);
  if (!rep->IsValid) return ErrInvalidGraph();
  return {};
}

// Unlike PipelineSave, an invalid graph comes back as a ValidationError that carries the messages
// itself, since `out` has no place for them.
base::Error Admin::PipelineSetStatus(const api::PipelineInfo& info, api::PipelineInfo& out) const {
  out = api::PipelineInfo{};
  auto pipeline = Service(&control::Client::Pipeline);
  if (!pipeline.ok()) return pipeline.error();
  base::Result<control::PipelineSetStatusReply> rep = (*pipeline)->SetStatus(info);
  if (!rep.ok()) return rep.error();
  // Set even when the change is refused for an invalid graph, so the caller still gets the
  // pipeline record from the reply.
  out = std::move(rep->Info);
  if (!rep->IsValid) return ValidationError(std::move(rep->ValidationMessages));
  return {};
}

base::Result<std::string> Admin::PipelineGet(const api::PipelineInfo& info) const {
  auto pipeline = Service(&control::Client::Pipeline);
  if (!pipeline.ok()) return pipeline.error();
  base::Result<api::StringReply> rep = (*pipeline)->GetGraph(info);
  if (!rep.ok()) return rep.error();
  return std::move(rep->Value);
}

// ---- processes ----

base::Error Admin::ProcessQuery(
    const base::CancelToken& ctx, const api::ProcessFilter& filter,
    const std::function<void(std::vector<api::Process>)>& callback) const {
  auto process = Service(&control::Client::Process);
  if (!process.ok()) return process.error();
  control::ProcessQueryRequest req;
  req.Filter = filter;
  // Runs the callback once for each reply, so a long result arrives in parts and nothing is
  // gathered here. The callback must hold a function, as it is called without a test, and it is
  // not called if no reply comes.
  return (*process)->Query(ctx, req, [&](const base::CancelToken&, control::ProcessQueryReply r) {
    callback(std::vector<api::Process>(std::move(r.ProcessList)));
  });
}

// Sends one command for one process. The result tells only whether the call succeeded, not what
// state the process is in afterwards.
base::Error Admin::ProcessControl(const api::UUID& id,
                                  control::ProcessControlRequest_Command command) const {
  auto process = Service(&control::Client::Process);
  if (!process.ok()) return process.error();
  control::ProcessControlRequest req;
  req.ProcessID = id;
  req.Command = command;
  return (*process)->Control(req);
}

base::Result<std::vector<std::string>> Admin::ProcessExport(
    const std::vector<api::UUID>& ids) const {
  auto process = Service(&control::Client::Process);
  if (!process.ok()) return process.error();
  control::ProcessExportRequest req;  // every flag false, no size limit, level NOTICE
  req.ProcessIDs = ids;
  base::Result<control::ProcessExportReply> rep = (*process)->Export(req);
  if (!rep.ok()) return rep.error();
  return std::vector<std::string>(std::move(rep->ProcessList));
}

base::Error Admin::ProcessPurge(const base::CancelToken& ctx, const std::vector<api::UUID>& ids,
                                const std::function<void(uint32_t, uint32_t)>& progress) const {
  auto process = Service(&control::Client::Process);
  if (!process.ok()) return process.error();
  control::ProcessPurgeRequest req;
  req.ProcessIDs = ids;
  // Passes both the progress and its maximum, so the caller can work out a share: 30 of 120 is a
  // quarter. An empty callback is allowed.
  return (*process)->Purge(ctx, req, [&](const base::CancelToken&, control::TaskProgress p) {
    if (progress) progress(p.Progression, p.MaxProgression);
  });
}

// ---- accounts ----

base::Result<std::vector<api::Account>> Admin::AccountList() const {
  auto account = Service(&control::Client::Account);
  if (!account.ok()) return account.error();
  base::Result<control::AccountListReply> rep = (*account)->List(control::AccountListRequest{});
  if (!rep.ok()) return rep.error();
  return std::vector<api::Account>(std::move(rep->AccountList));
}

// Fetches the account list and searches it here, so each lookup costs a full listing and up to one
// hash for each account. The first match wins: unlike ActorFind, a name held by two accounts is
// not an error.
base::Result<api::Account> Admin::AccountFind(std::string_view text) const {
  // Without this check an empty text would match the first account that has an empty name.
  if (text.empty()) return ErrEmptySearch();
  base::Result<std::vector<api::Account>> accounts = AccountList();
  if (!accounts.ok()) return accounts.error();
  for (api::Account& a : *accounts) {
    // Either the hash of the CSR or the name has to equal the text exactly; a part of either does
    // not match. Moving the account out is fine because the list is local and the loop ends here.
    if (tools::GetCSRHash(a.CSR, true) == text || a.Name == text) return std::move(a);
  }
  return ErrNotFound();
}

// Sends only the identifier, status and expiry. AccountAccept passes the caller's expiry through,
// and AccountReject supplies its own.
base::Result<api::Account> Admin::AccountUpdate(const api::UUID& id, api::Account_Status status,
                                                const base::TimePoint& expire) const {
  auto account = Service(&control::Client::Account);
  if (!account.ok()) return account.error();
  control::AccountUpdateRequest req;
  req.Account.ID = id;
  req.Account.Status = status;
  req.Expire = expire;
  return (*account)->Update(req);
}

base::Result<api::Account> Admin::AccountAccept(const api::UUID& id,
                                                const base::TimePoint& expire) const {
  return AccountUpdate(id, api::Account_Status::ENABLED, expire);
}

base::Result<api::Account> Admin::AccountReject(const api::UUID& id) const {
  // No rejected status exists for accounts: rejecting disables, with the zero time.
  return AccountUpdate(id, api::Account_Status::DISABLED, base::TimePoint());
}

base::Error Admin::AccountDelete(const api::UUID& id) const {
  auto account = Service(&control::Client::Account);
  if (!account.ok()) return account.error();
  control::AccountIDRequest req;
  req.AccountID = id;
  return (*account)->Delete(req);
}

// Uses the same kind of request as AccountDelete, with just the identifier, but returns the
// account from the reply.
base::Result<api::Account> Admin::AccountRenewAPIKey(const api::UUID& id) const {
  auto account = Service(&control::Client::Account);
  if (!account.ok()) return account.error();
  control::AccountIDRequest req;
  req.AccountID = id;
  return (*account)->RenewAPIKey(req);
}

// ---- process management ----

base::Error Admin::PMProcessQuery(const base::CancelToken& ctx, api::LogLevel level,
                                  bool include_closed, const std::vector<api::UUID>& ids,
                                  bool return_logs, std::vector<api::PMProcess>& out) const {
  // Comes before the service lookup, so that without a connection the caller gets an empty list
  // and not the previous one.
  out.clear();
  auto pm = Service(&control::Client::PMProcess);
  if (!pm.ok()) return pm.error();
  control::PMProcessQueryRequest req;
  req.Level = level;
  req.IncludeClosed = include_closed;
  req.ProcessIDs = ids;
  req.ReturnLogs = return_logs;
  return (*pm)->Query(ctx, req, [&](const base::CancelToken&, control::PMProcessQueryReply r) {
    // Appends across replies: one with 2 processes and one with 3 leave 5 in `out`. If the query
    // fails partway, those already received stay there next to the returned error.
    for (api::PMProcess& p : r.PMProcessList) out.push_back(std::move(p));
  });
}

// The comment is sent as given, even when it is empty.
base::Error Admin::PMProcessSetStatus(const api::UUID& id, api::PMProcess_Status status,
                                      std::string_view comment) const {
  auto pm = Service(&control::Client::PMProcess);
  if (!pm.ok()) return pm.error();
  control::PMProcessSetStatusRequest req;
  req.ProcessID = id;
  req.Status = status;
  req.Comment = std::string(comment);
  return (*pm)->SetStatus(req);
}

// ---- logs ----

base::Error Admin::LogsPurge(const base::CancelToken& ctx, const base::TimePoint& before,
                             int64_t& count) const {
  // Zero is what the caller sees when the purge fails early or sends no reply.
  count = 0;
  auto logs = Service(&control::Client::Logs);
  if (!logs.ok()) return logs.error();
  control::LogsPurgeRequest req;
  req.Before = before;
  // Each reply overwrites the count: 100 followed by 250 leaves 250. After an error partway,
  // `count` holds the last number received.
  return (*logs)->Purge(ctx, req, [&](const base::CancelToken&, control::LogsPurgeReply r) {
    count = r.Count;  // the last count, not a sum
  });
}

}  // namespace vesk
