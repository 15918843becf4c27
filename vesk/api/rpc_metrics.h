// The RPC metrics: four vectors per service, in a process-wide registry that nothing exports.
//
// Per service (the "service" label's value):
//   nrpc_client_request_completion_time_seconds  summary {method}       calls, client-side
//   nrpc_server_handler_execution_time_seconds   summary {method}       handlers, server-side
//   nrpc_client_calls_count                      counter {method, encoding, result_type}
//   nrpc_server_requests_count                   counter {method, encoding, result_type}
// Summaries track the 0.9, 0.95 and 0.99 quantiles (allowed errors 0.01, 0.01, 0.001) over a
// 10-minute window kept in 5 age buckets.
//
// The metrics live in prometheus-cpp's core. Its registry keeps one family per metric name,
// so every service's vector of a name shares that family and "service" is a label of each
// child; what a scrape would show is the same as one family per service with "service" as a
// constant label. MetricsRegistry adds the registration rules of the system on top: a vector
// registered twice, a second vector with the same name and service, or a name registered again
// with another help text, kind or label names is refused.
//
// Observing never fails the caller and never ends the process: a label value that is not valid
// UTF-8, or one more distinct label set than a vector keeps (kMaxChildren), is refused with an
// error and nothing is recorded (label values can come from request subjects, which peers
// choose).
//
// BusMetrics() builds and registers the forty vectors of the ten bus services, in the
// documented order, on first use; vesk::api::Init() calls it at start-up. The control services
// (vesk/api/control/client.h) make theirs the same way, under the same names, with service
// values of their own. A refused registration there throws std::logic_error (the process cannot
// start).
//
// Thread-safety: everything may be used from any thread at once.

#ifndef VESK_API_RPC_METRICS_H_
#define VESK_API_RPC_METRICS_H_

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace vesk::api {

enum class MetricKind { kCounter, kSummary };

// One metric vector of one service.
class MetricVec {
 public:
  static constexpr size_t kMaxChildren = 1000;

  MetricVec(MetricKind kind, std::string name, std::string help, std::string service,
            std::vector<std::string> label_names);
  MetricVec(const MetricVec&) = delete;
  MetricVec& operator=(const MetricVec&) = delete;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::string& service() const { return service_; }
  MetricKind kind() const { return kind_; }
  const std::vector<std::string>& label_names() const { return label_names_; }

  // Adds one to the child for `values` (a counter vector, registered; one value per label).
  base::Error Inc(std::initializer_list<std::string_view> values) const;
  // Observes `value` in the child for `values` (a summary vector, registered).
  base::Error Observe(std::initializer_list<std::string_view> values, double value) const;

 private:
  friend class MetricsRegistry;
  // The child's metric (Counter or Summary), made on first use.
  base::Result<void*> Child(std::initializer_list<std::string_view> values) const;

  const MetricKind kind_;
  const std::string name_;
  const std::string help_;
  const std::string service_;
  const std::vector<std::string> label_names_;

  mutable std::mutex mu_;
  void* family_ = nullptr;  // prometheus::Family<Counter or Summary>, set by Register
  mutable std::unordered_map<std::string, void*> children_;
};

class MetricsRegistry {
 public:
  MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Registers `v`, which must outlive the registry. Refusals (nothing changes):
  //   "duplicate metrics collector registration attempted"   the same vector again
  //   "metrics: <name>{service="<s>"} is already registered"  same name and service
  //   "metrics: <name> is already registered with another help text, kind or label names"
  base::Error Register(MetricVec& v);

  // Everything recorded, as prometheus-cpp collects it (for tests and diagnostics).
  std::vector<prometheus::MetricFamily> Gather() const;
  // The value of the counter child with exactly these labels ("service" included), if any.
  std::optional<double> CounterValue(std::string_view name,
                                     const std::map<std::string, std::string>& labels) const;
  // The observation count of the summary child with exactly these labels, if any.
  std::optional<uint64_t> SummaryCount(std::string_view name,
                                       const std::map<std::string, std::string>& labels) const;

 private:
  struct NameInfo {
    MetricKind kind;
    std::string help;
    std::vector<std::string> label_names;
    void* family;
    std::set<std::string> services;
  };

  const prometheus::ClientMetric* Find(std::string_view name,
                                       const std::map<std::string, std::string>& labels,
                                       std::vector<prometheus::MetricFamily>& storage) const;

  std::unique_ptr<prometheus::Registry> registry_;
  mutable std::mutex mu_;
  std::map<std::string, NameInfo, std::less<>> names_;
  std::set<const MetricVec*> vectors_;
};

// The process-wide registry.
MetricsRegistry& DefaultMetricsRegistry();

// Outcomes ("result_type").
inline constexpr std::string_view kResultSuccess = "success";
inline constexpr std::string_view kResultCallFail = "call_fail";
inline constexpr std::string_view kResultError = "error";
inline constexpr std::string_view kResultHandlerFail = "handler_fail";
inline constexpr std::string_view kResultSendReplyFail = "sendreply_fail";
inline constexpr std::string_view kResultUnmarshalFail = "unmarshal_fail";
inline constexpr std::string_view kResultNameFail = "name_fail";

// The four vectors of one service.
struct ServiceMetrics {
  explicit ServiceMetrics(const std::string& service);

  // Registers the four vectors in order: completion time, handler time, calls, requests.
  base::Error RegisterIn(MetricsRegistry& registry);

  // The calling side's records; refusals are dropped (see above).
  void CountCall(std::string_view method, std::string_view encoding, std::string_view result) const;
  void ObserveCall(std::string_view method, std::chrono::nanoseconds elapsed) const;

  MetricVec client_rct;       // nrpc_client_request_completion_time_seconds
  MetricVec server_het;       // nrpc_server_handler_execution_time_seconds
  MetricVec client_calls;     // nrpc_client_calls_count
  MetricVec server_requests;  // nrpc_server_requests_count
};

// Makes the four vectors of each service named, in order, then registers them service by service
// in DefaultMetricsRegistry(); a refused registration throws std::logic_error with the
// registry's message.
std::vector<std::unique_ptr<ServiceMetrics>> MakeRegisteredServiceMetrics(
    std::span<const std::string_view> services);

// The ten bus services, in the order their vectors are built and registered.
enum class BusService {
  kDirector,
  kEnvelopeStorage,
  kClientAPI,
  kWhoAmI,
  kProcessState,
  kActorAgent,
  kBroker,
  kCoreEvents,
  kSvcRegistration,
  kSentinel,
};
inline constexpr int kBusServiceCount = 10;

// The "service" label value of `s` ("Director", ..., "Sentinel").
std::string_view BusServiceName(BusService s);

// The vectors of a bus service, registered in DefaultMetricsRegistry().
const ServiceMetrics& BusMetrics(BusService s);

// A duration in seconds: whole seconds plus the remaining nanoseconds / 1e9.
double Seconds(std::chrono::nanoseconds d);

}  // namespace vesk::api

#endif  // VESK_API_RPC_METRICS_H_
