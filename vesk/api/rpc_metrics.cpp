/*
 * Keeps call counters and timing summaries for the bus services in a Prometheus registry. A
 * MetricVec is unusable until MetricsRegistry::Register accepts it and stores a family pointer in
 * it; before that, updates return an error. Each update then passes through Child, which finds or
 * creates the time series for its label values. Services share one family per metric name and
 * differ by the "service" label. BusMetrics builds and registers the sets of all services on first
 * use, and the lookup methods read values back from a fresh snapshot.
 */
#include "vesk/api/rpc_metrics.h"

#include <prometheus/client_metric.h>

#include <array>
#include <stdexcept>

#include "base/format.h"
#include "vesk/api/detail/json.h"

namespace vesk::api {
namespace {

// Each pair is a quantile and its allowed rank error: {0.9, 0.01} may be answered by a value
// ranked between 0.89 and 0.91.
const prometheus::Summary::Quantiles& Objectives() {
  static const prometheus::Summary::Quantiles q = {{0.9, 0.01}, {0.95, 0.01}, {0.99, 0.001}};
  return q;
}
// With five age buckets the summary rotates every two minutes, so its quantiles describe roughly
// the last ten minutes.
constexpr std::chrono::milliseconds kMaxAge = std::chrono::minutes(10);
constexpr int kAgeBuckets = 5;

bool HasLabels(const prometheus::ClientMetric& m,
               const std::map<std::string, std::string>& labels) {
  // Equal sizes plus a match for each label make this an exact comparison in any order. The
  // "service" label counts too, so callers must include it.
  if (m.label.size() != labels.size()) return false;
  for (const auto& l : m.label) {
    auto it = labels.find(l.name);
    if (it == labels.end() || it->second != l.value) return false;
  }
  return true;
}

}  // namespace

// ---- MetricVec ----

MetricVec::MetricVec(MetricKind kind, std::string name, std::string help, std::string service,
                     std::vector<std::string> label_names)
    : kind_(kind),
      name_(std::move(name)),
      help_(std::move(help)),
      service_(std::move(service)),
      label_names_(std::move(label_names)) {}

// Values are positional and must follow the order of label_names_. The returned pointer is
// untyped; its real type follows kind_, which Inc and Observe check before they cast.
base::Result<void*> MetricVec::Child(std::initializer_list<std::string_view> values) const {
  if (values.size() != label_names_.size()) {
    return base::Error::New(base::Format("metrics: %s: %d label values for %d labels", name_,
                                         static_cast<int>(values.size()),
                                         static_cast<int>(label_names_.size())));
  }
  // The separator keeps different splits apart: without it, {"ab", "c"} and {"a", "bc"} would
  // share the key "abc" and so one time series.
  std::string key;
  for (std::string_view v : values) {
    if (!detail::json::ValidUTF8(v)) {
      return base::Error::New(base::Format("label value %q is not valid UTF-8", v));
    }
    key.append(v);
    key.push_back('\xff');  // never part of valid UTF-8
  }
  // Held through lookup and insertion, so two threads that bring the same new labels end up with
  // one child. Register sets family_ under this same mutex.
  std::lock_guard<std::mutex> lock(mu_);
  if (family_ == nullptr) {
    return base::Error::New(
        base::Format("metrics: %s{service=%q} is not registered", name_, service_));
  }
  // Looked up before the limit is tested, so known label sets keep working once the vector is
  // full.
  if (auto it = children_.find(key); it != children_.end()) return it->second;
  if (children_.size() >= kMaxChildren) {
    return base::Error::New(
        base::Format("metrics: %s{service=%q}: too many label sets", name_, service_));
  }
  prometheus::Labels labels{{"service", service_}};
  size_t i = 0;
  for (std::string_view v : values) labels.emplace(label_names_[i++], std::string(v));
  void* child = nullptr;
  if (kind_ == MetricKind::kCounter) {
    child = &static_cast<prometheus::Family<prometheus::Counter>*>(family_)->Add(labels);
  } else {
    child = &static_cast<prometheus::Family<prometheus::Summary>*>(family_)->Add(
        labels, Objectives(), kMaxAge, kAgeBuckets);
  }
  // The family owns the metric and keeps its address stable; the map only borrows the pointer.
  children_.emplace(std::move(key), child);
  return child;
}

base::Error MetricVec::Inc(std::initializer_list<std::string_view> values) const {
  if (kind_ != MetricKind::kCounter)
    return base::Error::New("metrics: " + name_ + " is no counter");
  base::Result<void*> child = Child(values);
  if (!child.ok()) return child.error();
  static_cast<prometheus::Counter*>(*child)->Increment();
  return {};
}

base::Error MetricVec::Observe(std::initializer_list<std::string_view> values, double value) const {
  if (kind_ != MetricKind::kSummary)
    return base::Error::New("metrics: " + name_ + " is no summary");
  base::Result<void*> child = Child(values);
  if (!child.ok()) return child.error();
  static_cast<prometheus::Summary*>(*child)->Observe(value);
  return {};
}

// ---- MetricsRegistry ----

MetricsRegistry::MetricsRegistry() : registry_(std::make_unique<prometheus::Registry>()) {}

// All checks come before the first change, so a refused vector leaves the registry as it was. An
// accepted one is remembered by its address.
base::Error MetricsRegistry::Register(MetricVec& v) {
  std::lock_guard<std::mutex> lock(mu_);
  if (vectors_.count(&v) != 0) {
    return base::Error::New("duplicate metrics collector registration attempted");
  }
  auto it = names_.find(v.name());
  if (it != names_.end()) {
    NameInfo& info = it->second;
    // Vectors of one name share a family, and Child casts that family according to the vector's
    // own kind, so a differing kind must not get through.
    if (info.kind != v.kind() || info.help != v.help() || info.label_names != v.label_names()) {
      return base::Error::New("metrics: " + v.name() +
                              " is already registered with another help text, kind or label "
                              "names");
    }
    if (info.services.count(v.service()) != 0) {
      return base::Error::New(
          base::Format("metrics: %s{service=%q} is already registered", v.name(), v.service()));
    }
  } else {
    void* family = nullptr;
    if (v.kind() == MetricKind::kCounter) {
      family = &prometheus::BuildCounter().Name(v.name()).Help(v.help()).Register(*registry_);
    } else {
      family = &prometheus::BuildSummary().Name(v.name()).Help(v.help()).Register(*registry_);
    }
    it = names_.emplace(v.name(), NameInfo{v.kind(), v.help(), v.label_names(), family, {}}).first;
  }
  it->second.services.insert(v.service());
  vectors_.insert(&v);
  // The order is registry mutex, then vector mutex. Child takes only the latter, so the two cannot
  // deadlock.
  std::lock_guard<std::mutex> vlock(v.mu_);
  v.family_ = it->second.family;
  return {};
}

std::vector<prometheus::MetricFamily> MetricsRegistry::Gather() const {
  return registry_->Collect();
}

// The result points into `storage`, which is overwritten here and must outlive any use of the
// pointer.
const prometheus::ClientMetric* MetricsRegistry::Find(
    std::string_view name, const std::map<std::string, std::string>& labels,
    std::vector<prometheus::MetricFamily>& storage) const {
  storage = Gather();
  for (const auto& family : storage) {
    if (family.name != name) continue;
    for (const auto& m : family.metric) {
      if (HasLabels(m, labels)) return &m;
    }
  }
  return nullptr;
}

std::optional<double> MetricsRegistry::CounterValue(
    std::string_view name, const std::map<std::string, std::string>& labels) const {
  std::vector<prometheus::MetricFamily> storage;
  const prometheus::ClientMetric* m = Find(name, labels, storage);
  // A series exists only after its first update, so no value means "never counted", which differs
  // from zero.
  if (m == nullptr) return std::nullopt;
  return m->counter.value;
}

std::optional<uint64_t> MetricsRegistry::SummaryCount(
    std::string_view name, const std::map<std::string, std::string>& labels) const {
  std::vector<prometheus::MetricFamily> storage;
  const prometheus::ClientMetric* m = Find(name, labels, storage);
  if (m == nullptr) return std::nullopt;
  return m->summary.sample_count;
}

MetricsRegistry& DefaultMetricsRegistry() {
  static MetricsRegistry registry;
  return registry;
}

// ---- ServiceMetrics ----

ServiceMetrics::ServiceMetrics(const std::string& service)
    : client_rct(MetricKind::kSummary, "nrpc_client_request_completion_time_seconds",
                 "The request completion time for calls, measured client-side.", service,
                 {"method"}),
      server_het(MetricKind::kSummary, "nrpc_server_handler_execution_time_seconds",
                 "The handler execution time for calls, measured server-side.", service,
                 {"method"}),
      client_calls(MetricKind::kCounter, "nrpc_client_calls_count",
                   "The count of calls made by the client.", service,
                   {"method", "encoding", "result_type"}),
      server_requests(MetricKind::kCounter, "nrpc_server_requests_count",
                      "The count of requests handled by the server.", service,
                      {"method", "encoding", "result_type"}) {}

// Stops at the first refusal; vectors registered before it stay registered.
base::Error ServiceMetrics::RegisterIn(MetricsRegistry& registry) {
  for (MetricVec* v : {&client_rct, &server_het, &client_calls, &server_requests}) {
    if (base::Error err = registry.Register(*v)) return err;
  }
  return {};
}

void ServiceMetrics::CountCall(std::string_view method, std::string_view encoding,
                               std::string_view result) const {
  // A refused label value is not recorded; the call itself is unaffected.
  (void)client_calls.Inc({method, encoding, result});
}

// As in CountCall, a refused observation is dropped and never reaches the caller.
void ServiceMetrics::ObserveCall(std::string_view method, std::chrono::nanoseconds elapsed) const {
  (void)client_rct.Observe({method}, Seconds(elapsed));
}

// The names are indexed by enum value, so their order must follow the enumerators of BusService. A
// value out of range throws std::out_of_range.
std::string_view BusServiceName(BusService s) {
  static constexpr std::array<std::string_view, kBusServiceCount> kNames = {
      "Director",   "EnvelopeStorage", "ClientAPI",  "WhoAmI",          "ProcessState",
      "ActorAgent", "Broker",          "CoreEvents", "SvcRegistration", "Sentinel"};
  return kNames.at(static_cast<size_t>(s));
}

std::vector<std::unique_ptr<ServiceMetrics>> MakeRegisteredServiceMetrics(
    std::span<const std::string_view> services) {
  // Held by pointer so that growing the list never moves a set, since the registry keeps the
  // addresses of its vectors.
  std::vector<std::unique_ptr<ServiceMetrics>> v;
  for (std::string_view name : services) {
    v.push_back(std::make_unique<ServiceMetrics>(std::string(name)));
  }
  for (auto& m : v) {
    if (base::Error err = m->RegisterIn(DefaultMetricsRegistry())) {
      throw std::logic_error(err.Text());
    }
  }
  return v;
}

const ServiceMetrics& BusMetrics(BusService s) {
  // The static initializer runs once even with concurrent first callers; a failed registration
  // surfaces here as std::logic_error.
  static const std::vector<std::unique_ptr<ServiceMetrics>> all = [] {
    std::array<std::string_view, kBusServiceCount> names;
    for (int i = 0; i < kBusServiceCount; ++i)
      names[i] = BusServiceName(static_cast<BusService>(i));
    return MakeRegisteredServiceMetrics(names);
  }();
  return *all.at(static_cast<size_t>(s));
}

// Whole seconds and remainder are converted separately, because a large nanosecond count exceeds
// what a double holds exactly. For 1,500,000,000 ns this gives 1 + 0.5 = 1.5.
double Seconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace vesk::api
