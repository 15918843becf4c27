// Reading the RPC metrics back in tests: the process-wide registry's client vectors.

#ifndef VESK_TESTS_NATS_RPC_METRICS_PROBE_H_
#define VESK_TESTS_NATS_RPC_METRICS_PROBE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/api/rpc_metrics.h"

namespace testutils {

// nrpc_client_calls_count{service, method, encoding, result_type}; 0 when never counted.
inline double ClientCalls(std::string_view service, std::string_view method,
                          std::string_view encoding, std::string_view result) {
  return vesk::api::DefaultMetricsRegistry()
      .CounterValue("nrpc_client_calls_count", {{"service", std::string(service)},
                                                {"method", std::string(method)},
                                                {"encoding", std::string(encoding)},
                                                {"result_type", std::string(result)}})
      .value_or(0);
}

// The observations of nrpc_client_request_completion_time_seconds{service, method}.
inline uint64_t ClientObservations(std::string_view service, std::string_view method) {
  return vesk::api::DefaultMetricsRegistry()
      .SummaryCount("nrpc_client_request_completion_time_seconds",
                    {{"service", std::string(service)}, {"method", std::string(method)}})
      .value_or(0);
}

}  // namespace testutils

#endif  // VESK_TESTS_NATS_RPC_METRICS_PROBE_H_
