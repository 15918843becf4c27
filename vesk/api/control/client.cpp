/*
 * Sends the control services' calls over the bus. Each client method supplies four things: its
 * service, a metric label, a subject token and the request. The templates in the unnamed namespace
 * add the subject and the service's metrics and hand everything to the shared helpers in `detail`.
 * The service clients hold no logic of their own, so subjects, labels and message types are what a
 * change here can get wrong. `Client` makes the seven service clients from one set of defaults,
 * and its setters later change those defaults and the clients together.
 */
#include "vesk/api/control/client.h"

#include <array>
#include <vector>

namespace vesk::api::control {
namespace {

// Joins package, service and token: AccountClient's "list" becomes
// "vesk.default.control.account.list". The Result is not opened here; callers pass it on as it is,
// so a failure to build the subject is left to the `detail` helpers. The encoding plays no part at
// this step.
base::Result<std::string> Subject(const StubBase& s, std::string_view token) {
  return BuildSubject({s.PkgSubject, s.Subject, token});
}

// `Rep` comes first because it appears only in the return type and cannot be deduced: callers name
// it and leave `Req` to the argument.
template <Message Rep, Message Req>
base::Result<Rep> Unary(const StubBase& s, ControlService service, std::string_view method,
                        std::string_view token, const Req& req) {
  return detail::StubUnaryReply<Rep>(s, ControlMetrics(service), method, Subject(s, token), req);
}

// A unary call whose reply is the empty Void: only the error matters.
template <Message Req>
base::Error UnaryVoid(const StubBase& s, ControlService service, std::string_view method,
                      std::string_view token, const Req& req) {
  // Lives only for this call: the reply needs somewhere to go, and it is dropped on return.
  nrpc::Void rep;
  return detail::StubUnary(s, ControlMetrics(service), method, Subject(s, token), req, rep);
}

// Both types are deduced, `Rep` from the callback, so the argument has to be a StreamCallback
// already. A bare lambda would not compile here.
template <Message Req, Message Rep>
base::Error Stream(const StubBase& s, ControlService service, std::string_view method,
                   std::string_view token, const base::CancelToken& ctx, const Req& req,
                   const StreamCallback<Rep>& callback) {
  return detail::StubStream(s, ControlMetrics(service), method, ctx, Subject(s, token), req,
                            callback);
}

constexpr auto kAccount = ControlService::kAccount;
constexpr auto kActor = ControlService::kActor;
constexpr auto kProcess = ControlService::kProcess;

}  // namespace

std::string_view ControlServiceName(ControlService s) {
  // Indexed by the enum's value, so the order must match ControlService: kPMProcess is 5 and picks
  // "PMProcess". A list that is too short still compiles and leaves empty names at the end.
  static constexpr std::array<std::string_view, kControlServiceCount> kNames = {
      "Account", "Actor", "Envelope", "Pipeline", "Logs", "PMProcess", "Process"};
  // `at` throws std::out_of_range for a value outside 0 to 6, such as a bad cast.
  return kNames.at(static_cast<size_t>(s));
}

const ServiceMetrics& ControlMetrics(ControlService s) {
  // A local static is initialised once even when several threads make the first call together; the
  // others wait. Whichever service is asked for first, the vectors of all seven are built.
  static const std::vector<std::unique_ptr<ServiceMetrics>> all = [] {
    std::array<std::string_view, kControlServiceCount> names;
    for (int i = 0; i < kControlServiceCount; ++i) {
      // Slot i holds the name of service i, and the lookup below uses the same index, so the
      // result has to keep the order of `names`.
      names[i] = ControlServiceName(static_cast<ControlService>(i));
    }
    return MakeRegisteredServiceMetrics(names);
  }();
  return *all.at(static_cast<size_t>(s));
}

// ---- Account ----

base::Result<AccountListReply> AccountClient::List(const AccountListRequest& req) const {
  return Unary<AccountListReply>(*this, kAccount, "List", "list", req);
}

base::Result<api::Account> AccountClient::Update(const AccountUpdateRequest& req) const {
  return Unary<api::Account>(*this, kAccount, "Update", "update", req);
}

base::Error AccountClient::Delete(const AccountIDRequest& req) const {
  return UnaryVoid(*this, kAccount, "Delete", "delete", req);
}

// The label follows the method's name, but the token is spelled separately and follows no single
// pattern: "renew_apikey" has an underscore, "resetcert" has none. It cannot be derived from the
// label.
base::Result<api::Account> AccountClient::RenewAPIKey(const AccountIDRequest& req) const {
  return Unary<api::Account>(*this, kAccount, "RenewAPIKey", "renew_apikey", req);
}

base::Result<api::Account> AccountClient::GetAPIKey(const AccountIDRequest& req) const {
  return Unary<api::Account>(*this, kAccount, "GetAPIKey", "get_apikey", req);
}

base::Result<api::Account> AccountClient::SetAPIKey(const AccountUpdateRequest& req) const {
  return Unary<api::Account>(*this, kAccount, "SetAPIKey", "set_apikey", req);
}

base::Error AccountClient::ResetCert(const AccountIDRequest& req) const {
  return UnaryVoid(*this, kAccount, "ResetCert", "resetcert", req);
}

// ---- Actor ----

base::Result<ActorReply> ActorClient::Create(const ActorRequest& req) const {
  return Unary<ActorReply>(*this, kActor, "Create", "create", req);
}

base::Result<ActorReply> ActorClient::Update(const ActorRequest& req) const {
  return Unary<ActorReply>(*this, kActor, "Update", "update", req);
}

// Unlike AccountClient::Delete, this hands the caller a reply and not just an error.
base::Result<ActorReply> ActorClient::Delete(const ActorRequest& req) const {
  return Unary<ActorReply>(*this, kActor, "Delete", "delete", req);
}

base::Result<ActorReply> ActorClient::Query(const ActorRequest& req) const {
  return Unary<ActorReply>(*this, kActor, "Query", "query", req);
}

// ---- Envelope, Logs ----

base::Error EnvelopeClient::Purge(const base::CancelToken& ctx,
                                  const StreamCallback<TaskProgress>& callback) const {
  // The temporary Void lives until Stream returns, so the reference to it holds for the whole
  // call.
  return Stream(*this, ControlService::kEnvelope, "Purge", "purge", ctx, nrpc::Void{}, callback);
}

base::Error LogsClient::Purge(const base::CancelToken& ctx, const LogsPurgeRequest& req,
                              const StreamCallback<LogsPurgeReply>& callback) const {
  return Stream(*this, ControlService::kLogs, "Purge", "purge", ctx, req, callback);
}

// ---- Pipeline ----

base::Result<PipelineQueryReply> PipelineClient::Query(const PipelineQueryRequest& req) const {
  return Unary<PipelineQueryReply>(*this, ControlService::kPipeline, "Query", "query", req);
}

base::Result<PipelineSaveReply> PipelineClient::Save(const PipelineSaveRequest& req) const {
  return Unary<PipelineSaveReply>(*this, ControlService::kPipeline, "Save", "save", req);
}

base::Result<PipelineSetStatusReply> PipelineClient::SetStatus(const PipelineInfo& req) const {
  return Unary<PipelineSetStatusReply>(*this, ControlService::kPipeline, "SetStatus", "setstatus",
                                       req);
}

base::Result<StringReply> PipelineClient::GetGraph(const PipelineInfo& req) const {
  return Unary<StringReply>(*this, ControlService::kPipeline, "GetGraph", "getgraph", req);
}

// ---- PMProcess ----

base::Error PMProcessClient::Query(const base::CancelToken& ctx, const PMProcessQueryRequest& req,
                                   const StreamCallback<PMProcessQueryReply>& callback) const {
  return Stream(*this, ControlService::kPMProcess, "Query", "query", ctx, req, callback);
}

// Shares its token with PipelineClient::SetStatus; the service part keeps the subjects apart,
// "pm.setstatus" against "pipeline.setstatus". The subject says "pm" while the metrics say
// "PMProcess".
base::Error PMProcessClient::SetStatus(const PMProcessSetStatusRequest& req) const {
  return UnaryVoid(*this, ControlService::kPMProcess, "SetStatus", "setstatus", req);
}

// ---- Process ----

base::Error ProcessClient::Query(const base::CancelToken& ctx, const ProcessQueryRequest& req,
                                 const StreamCallback<ProcessQueryReply>& callback) const {
  return Stream(*this, kProcess, "Query", "query", ctx, req, callback);
}

base::Error ProcessClient::Control(const ProcessControlRequest& req) const {
  return UnaryVoid(*this, kProcess, "Control", "control", req);
}

base::Result<ProcessExportReply> ProcessClient::Export(const ProcessExportRequest& req) const {
  return Unary<ProcessExportReply>(*this, kProcess, "Export", "export", req);
}

// Takes the same request as Export, but the reply arrives through the callback as a series of
// OctetStreamList messages.
base::Error ProcessClient::ExportStream(const base::CancelToken& ctx,
                                        const ProcessExportRequest& req,
                                        const StreamCallback<OctetStreamList>& callback) const {
  return Stream(*this, kProcess, "ExportStream", "exportstream", ctx, req, callback);
}

base::Error ProcessClient::Purge(const base::CancelToken& ctx, const ProcessPurgeRequest& req,
                                 const StreamCallback<TaskProgress>& callback) const {
  return Stream(*this, kProcess, "Purge", "purge", ctx, req, callback);
}

// ---- the facade ----

Client::Client(std::shared_ptr<BusConn> nc, const RpcTiming& timing)
    : defaults_{
          .nc = std::move(nc), .pkg_subject = std::string(kControlPkgSubject), .timing = timing} {
  // The clients are made in the body because `defaults_` is declared after them: in the
  // initialiser list they would be set up before it exists. The strings are the service part of
  // each subject, not the metric label.
  Account = defaults_.Make<AccountClient>("account");
  Actor = defaults_.Make<ActorClient>("actor");
  Envelope = defaults_.Make<EnvelopeClient>("envelope");
  Pipeline = defaults_.Make<PipelineClient>("pipeline");
  Logs = defaults_.Make<LogsClient>("logs");
  PMProcess = defaults_.Make<PMProcessClient>("pm");
  Process = defaults_.Make<ProcessClient>("process");
}

void Client::SetEncoding(std::string_view encoding) {
  // Stubs() ties references, so the lambda changes the facade's own optionals and not copies. A
  // new service client must be added to Stubs() too, or both setters would miss it.
  std::apply([&](auto&... stubs) { defaults_.SetEncoding(encoding, stubs...); }, Stubs());
}

void Client::SetTimeout(std::chrono::nanoseconds timeout) {
  std::apply([&](auto&... stubs) { defaults_.SetTimeout(timeout, stubs...); }, Stubs());
}

}  // namespace vesk::api::control
