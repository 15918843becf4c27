// The client side of the daemon's administration services: the facade Client, its seven service
// clients and their 24 stubs, and the services' metric vectors.
//
// The stubs are those of the bus services (vesk/api/rpc_stubs.h) with the package subject
// "vesk.default.control": same calls, same counting and timing, same errors:
//   - unary calls: an error counts (method, encoding, "call_fail") and observes nothing; a
//     success observes the elapsed seconds, then counts "success";
//   - streamed calls: a stream that cannot be opened counts "error"; once opened, whatever ended
//     it (the end of stream, a time-out, "Call canceled", the daemon's error, a reply that does
//     not decode, a wrong count), the elapsed seconds are observed and "success" counted; the
//     error still reaches the caller. "End of stream" is no error. The reply record is reset
//     before every reply in both encodings, so a field a reply leaves out is never the previous
//     reply's value.
// The `method` label is the method's name below; `encoding` the stub's Encoding at call time,
// even one the call refuses ("Invalid encoding: xml").
//
// Subjects: "vesk.default.control.<service>.<token>", ".json" appended under "json":
//   AccountClient   account  List list, Update update, Delete delete, RenewAPIKey renew_apikey,
//                            GetAPIKey get_apikey, SetAPIKey set_apikey, ResetCert resetcert
//   ActorClient     actor    Create create, Update update, Delete delete, Query query
//   EnvelopeClient  envelope Purge purge (stream)
//   PipelineClient  pipeline Query query, Save save, SetStatus setstatus, GetGraph getgraph
//   LogsClient      logs     Purge purge (stream)
//   PMProcessClient pm       Query query (stream), SetStatus setstatus
//   ProcessClient   process  Query query (stream), Control control, Export export,
//                            ExportStream exportstream (stream), Purge purge (stream)
// The "service" label of a service's metrics is "Account", "Actor", "Envelope", "Pipeline",
// "Logs", "PMProcess" or "Process". Methods whose reply is Void wait for it like any other.
//
// Stubs keep no state between calls: any number of calls may run at once on one facade. The
// facade's setters are meant for set-up, before the stubs are shared.

#ifndef VESK_API_CONTROL_CLIENT_H_
#define VESK_API_CONTROL_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/cancel.h"
#include "base/error.h"
#include "vesk/api/control/messages.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api::control {

inline constexpr std::string_view kControlPkgSubject = "vesk.default.control";

// The seven control services, in the order their vectors are built and registered.
enum class ControlService { kAccount, kActor, kEnvelope, kPipeline, kLogs, kPMProcess, kProcess };
inline constexpr int kControlServiceCount = 7;

// The "service" label value of `s`.
std::string_view ControlServiceName(ControlService s);

// The vectors of a control service, made and registered in DefaultMetricsRegistry() on first
// use (all 28 at once; Init() does it at start-up).
const ServiceMetrics& ControlMetrics(ControlService s);

struct AccountClient : StubBase {
  base::Result<AccountListReply> List(const AccountListRequest& req) const;
  base::Result<api::Account> Update(const AccountUpdateRequest& req) const;
  base::Error Delete(const AccountIDRequest& req) const;
  base::Result<api::Account> RenewAPIKey(const AccountIDRequest& req) const;
  base::Result<api::Account> GetAPIKey(const AccountIDRequest& req) const;
  base::Result<api::Account> SetAPIKey(const AccountUpdateRequest& req) const;
  base::Error ResetCert(const AccountIDRequest& req) const;
};

struct ActorClient : StubBase {
  base::Result<ActorReply> Create(const ActorRequest& req) const;
  base::Result<ActorReply> Update(const ActorRequest& req) const;
  base::Result<ActorReply> Delete(const ActorRequest& req) const;
  base::Result<ActorReply> Query(const ActorRequest& req) const;
};

struct EnvelopeClient : StubBase {
  // Sends an empty Void request.
  base::Error Purge(const base::CancelToken& ctx,
                    const StreamCallback<TaskProgress>& callback) const;
};

struct PipelineClient : StubBase {
  base::Result<PipelineQueryReply> Query(const PipelineQueryRequest& req) const;
  base::Result<PipelineSaveReply> Save(const PipelineSaveRequest& req) const;
  base::Result<PipelineSetStatusReply> SetStatus(const PipelineInfo& req) const;
  base::Result<StringReply> GetGraph(const PipelineInfo& req) const;
};

struct LogsClient : StubBase {
  base::Error Purge(const base::CancelToken& ctx, const LogsPurgeRequest& req,
                    const StreamCallback<LogsPurgeReply>& callback) const;
};

struct PMProcessClient : StubBase {
  base::Error Query(const base::CancelToken& ctx, const PMProcessQueryRequest& req,
                    const StreamCallback<PMProcessQueryReply>& callback) const;
  base::Error SetStatus(const PMProcessSetStatusRequest& req) const;
};

struct ProcessClient : StubBase {
  base::Error Query(const base::CancelToken& ctx, const ProcessQueryRequest& req,
                    const StreamCallback<ProcessQueryReply>& callback) const;
  base::Error Control(const ProcessControlRequest& req) const;
  base::Result<ProcessExportReply> Export(const ProcessExportRequest& req) const;
  base::Error ExportStream(const base::CancelToken& ctx, const ProcessExportRequest& req,
                           const StreamCallback<OctetStreamList>& callback) const;
  base::Error Purge(const base::CancelToken& ctx, const ProcessPurgeRequest& req,
                    const StreamCallback<TaskProgress>& callback) const;
};

// The facade: the seven service clients over one connection (shared, never closed here), with
// a shared encoding and time-out. A service client may be reset by its owner; the setters skip
// the ones that are absent.
class Client {
 public:
  // NewClient: encoding "protobuf", time-out 5 s, package subject "vesk.default.control".
  explicit Client(std::shared_ptr<BusConn> nc, const RpcTiming& timing = {});

  // Set the default and every service client present; the value is not checked (zero and
  // unknown encodings are stored too).
  void SetEncoding(std::string_view encoding);
  void SetTimeout(std::chrono::nanoseconds timeout);

  const std::shared_ptr<BusConn>& conn() const { return defaults_.nc; }
  const std::string& default_encoding() const { return defaults_.encoding; }
  std::chrono::nanoseconds default_timeout() const { return defaults_.timeout; }
  const std::string& pkg_subject() const { return defaults_.pkg_subject; }

  std::optional<AccountClient> Account;
  std::optional<ActorClient> Actor;
  std::optional<EnvelopeClient> Envelope;
  std::optional<PipelineClient> Pipeline;
  std::optional<LogsClient> Logs;
  std::optional<PMProcessClient> PMProcess;
  std::optional<ProcessClient> Process;

 private:
  auto Stubs() { return std::tie(Account, Actor, Envelope, Pipeline, Logs, PMProcess, Process); }

  StubDefaults defaults_;
};

inline Client NewClient(std::shared_ptr<BusConn> nc, const RpcTiming& timing = {}) {
  return Client(std::move(nc), timing);
}

}  // namespace vesk::api::control

#endif  // VESK_API_CONTROL_CLIENT_H_
