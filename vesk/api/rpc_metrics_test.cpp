// The RPC metrics: the registry's rules, the bus services' vectors, label checks.

#include "vesk/api/rpc_metrics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk::api {
namespace {

// The default registry is process-wide and may hold other families, so the first test filters what
// it gathers by this set, then compares the set with the names it found.
const std::set<std::string> kNames = {"nrpc_client_request_completion_time_seconds",
                                      "nrpc_server_handler_execution_time_seconds",
                                      "nrpc_client_calls_count", "nrpc_server_requests_count"};

// Runs on the process-wide registry, so the "probe" children it makes stay there for later tests.
// The final value of 1.0 holds as long as nothing else in the process counts a call with the same
// four labels.
TEST(RpcMetricsTest, EveryBusServiceHasItsFourVectors) {
  (void)BusMetrics(BusService::kDirector);
  // Each vector shows in the registry once it has a child; give every one of them one.
  std::set<std::string> services;
  // The cast relies on the BusService values running from 0 without gaps up to kBusServiceCount -
  // 1.
  for (int i = 0; i < kBusServiceCount; ++i) {
    const ServiceMetrics& m = BusMetrics(static_cast<BusService>(i));
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the
    // observation was recorded.
    ASSERT_FALSE(m.client_rct.Observe({"probe"}, 0.5));
    ASSERT_FALSE(m.server_het.Observe({"probe"}, 0.5));
    ASSERT_FALSE(m.client_calls.Inc({"probe", "protobuf", "success"}));
    ASSERT_FALSE(m.server_requests.Inc({"probe", "protobuf", "success"}));
    services.insert(m.client_rct.service());
  }
  EXPECT_EQ(services, (std::set<std::string>{"Director", "EnvelopeStorage", "ClientAPI", "WhoAmI",
                                             "ProcessState", "ActorAgent", "Broker", "CoreEvents",
                                             "SvcRegistration", "Sentinel"}));
  std::set<std::string> names;
  for (const auto& family : DefaultMetricsRegistry().Gather()) {
    if (kNames.count(family.name) == 0) continue;
    names.insert(family.name);
    // All services share one family per name, so the services are told apart by the "service"
    // label of each child.
    std::set<std::string> seen;
    for (const auto& metric : family.metric) {
      for (const auto& label : metric.label) {
        if (label.name == "service") seen.insert(label.value);
      }
    }
    for (const std::string& s : services) EXPECT_EQ(seen.count(s), 1u) << family.name << " " << s;
  }
  EXPECT_EQ(names, kNames);
  // The lookup needs the full label set, "service" included. The loop above counted once for
  // Broker, so its child stands at exactly 1.
  EXPECT_EQ(DefaultMetricsRegistry().CounterValue("nrpc_client_calls_count",
                                                  {{"service", "Broker"},
                                                   {"method", "probe"},
                                                   {"encoding", "protobuf"},
                                                   {"result_type", "success"}}),
            1.0);
}

// Uses a registry of its own, so that the made-up services do not reach the process-wide one.
TEST(RpcMetricsTest, RegistrationRules) {
  MetricsRegistry registry;
  ServiceMetrics a("A");
  ASSERT_FALSE(a.RegisterIn(registry));
  // This vector also matches itself by name and service; the expected text shows that the check
  // for the same object wins over that rule.
  EXPECT_EQ(registry.Register(a.client_calls).Text(),
            "duplicate metrics collector registration attempted");

  // A different object with an equal name and service, so here the name-and-service rule is the
  // one that refuses.
  ServiceMetrics again("A");
  EXPECT_EQ(registry.Register(again.client_calls).Text(),
            "metrics: nrpc_client_calls_count{service=\"A\"} is already registered");

  // The next three vectors use service B, which has no vector yet, so the name-and-service rule
  // cannot be what refuses them.
  MetricVec other_help(MetricKind::kCounter, "nrpc_client_calls_count", "Other help.", "B",
                       {"method", "encoding", "result_type"});
  MetricVec other_labels(MetricKind::kCounter, "nrpc_client_calls_count",
                         "The count of calls made by the client.", "B", {"method"});
  MetricVec other_kind(MetricKind::kSummary, "nrpc_client_calls_count",
                       "The count of calls made by the client.", "B",
                       {"method", "encoding", "result_type"});
  for (MetricVec* v : {&other_help, &other_labels, &other_kind}) {
    EXPECT_EQ(registry.Register(*v).Text(),
              "metrics: nrpc_client_calls_count is already registered with another help text, "
              "kind or label names");
  }
  // Another service under the same names is the normal case.
  ServiceMetrics b("B");
  // This also shows that a refusal changes nothing: had one of the three refused vectors left B
  // behind under this name, B's own calls vector would now be refused.
  EXPECT_FALSE(b.RegisterIn(registry));
}

TEST(RpcMetricsTest, ObservationsAndRefusedLabels) {
  MetricsRegistry registry;
  ServiceMetrics m("S");
  ServiceMetrics unregistered("U");
  ASSERT_FALSE(m.RegisterIn(registry));

  // 1.5 s and 0.5 s give the summary a count of 2 and a sum of 2.0, which is checked below in
  // seconds.
  m.ObserveCall("Call", std::chrono::milliseconds(1500));
  m.ObserveCall("Call", std::chrono::milliseconds(500));
  m.CountCall("Call", "json", "call_fail");
  m.CountCall("Call", "json", "call_fail");

  EXPECT_EQ(registry.CounterValue("nrpc_client_calls_count", {{"service", "S"},
                                                              {"method", "Call"},
                                                              {"encoding", "json"},
                                                              {"result_type", "call_fail"}}),
            2.0);
  for (const auto& family : registry.Gather()) {
    if (family.name != "nrpc_client_request_completion_time_seconds") continue;
    ASSERT_EQ(family.metric.size(), 1u);
    const auto& summary = family.metric[0].summary;
    EXPECT_EQ(summary.sample_count, 2u);
    EXPECT_DOUBLE_EQ(summary.sample_sum, 2.0);
    ASSERT_EQ(summary.quantile.size(), 3u);
    EXPECT_DOUBLE_EQ(summary.quantile[0].quantile, 0.9);
    EXPECT_DOUBLE_EQ(summary.quantile[1].quantile, 0.95);
    EXPECT_DOUBLE_EQ(summary.quantile[2].quantile, 0.99);
  }

  // The bytes ff and fe never occur in UTF-8. The error text shows them escaped, so the message
  // itself stays printable.
  EXPECT_EQ(m.server_requests.Inc({"process", "\xff\xfe", "success"}).Text(),
            "label value \"\\xff\\xfe\" is not valid UTF-8");
  // One value for a vector of three labels: the number of values must match.
  EXPECT_TRUE(m.server_requests.Inc({"only one"}));
  // One value does fit the single label of this vector, so it is the kind that gets the call
  // refused.
  EXPECT_TRUE(m.client_rct.Inc({"x"}));  // not a counter
  // Three values fit the three labels; what is missing is the registration, which supplies the
  // family.
  EXPECT_TRUE(unregistered.client_calls.Inc({"a", "b", "c"}));
  // Nothing has touched server_het yet in this registry, so the values "0" to "999" fill it to
  // exactly kMaxChildren and the next new value is the first one too many.
  for (size_t i = 0; i < MetricVec::kMaxChildren; ++i) {
    ASSERT_FALSE(m.server_het.Observe({std::to_string(i)}, 1)) << i;
  }
  EXPECT_EQ(m.server_het.Observe({"one more"}, 1).Text(),
            "metrics: nrpc_server_handler_execution_time_seconds{service=\"S\"}: too many label "
            "sets");
  EXPECT_FALSE(m.server_het.Observe({"7"}, 1));  // a known label set is still fine
}

TEST(RpcMetricsTest, SecondsOfADuration) {
  // 2 whole seconds plus 500,000,000 ns / 1e9 gives 2.5.
  EXPECT_DOUBLE_EQ(Seconds(std::chrono::nanoseconds(2'500'000'000)), 2.5);
  EXPECT_DOUBLE_EQ(Seconds(std::chrono::nanoseconds(1)), 1e-9);
  EXPECT_DOUBLE_EQ(Seconds(std::chrono::nanoseconds(0)), 0.0);
}

}  // namespace
}  // namespace vesk::api
