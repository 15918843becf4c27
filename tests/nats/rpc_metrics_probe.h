// Reading the RPC metrics back in tests: the process-wide registry's client and server vectors.

#ifndef VESK_TESTS_NATS_RPC_METRICS_PROBE_H_
#define VESK_TESTS_NATS_RPC_METRICS_PROBE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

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

// nrpc_server_requests_count{service, method, encoding, result_type}; 0 when never counted.
inline double ServerRequests(std::string_view service, std::string_view method,
                             std::string_view encoding, std::string_view result) {
  return vesk::api::DefaultMetricsRegistry()
      .CounterValue("nrpc_server_requests_count", {{"service", std::string(service)},
                                                   {"method", std::string(method)},
                                                   {"encoding", std::string(encoding)},
                                                   {"result_type", std::string(result)}})
      .value_or(0);
}

// The observations of nrpc_server_handler_execution_time_seconds{service, method}.
inline uint64_t ServerObservations(std::string_view service, std::string_view method) {
  return vesk::api::DefaultMetricsRegistry()
      .SummaryCount("nrpc_server_handler_execution_time_seconds",
                    {{"service", std::string(service)}, {"method", std::string(method)}})
      .value_or(0);
}

// Polls `value()` until it equals `want` or 2 s pass, and returns the last value: the serving
// side counts and observes a request after its final reply is out, so a caller that has its
// reply may look before the count is there.
template <class F, class T>
T SettledValue(F value, T want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  T got = value();
  while (got != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    got = value();
  }
  return got;
}

}  // namespace testutils

#endif  // VESK_TESTS_NATS_RPC_METRICS_PROBE_H_
