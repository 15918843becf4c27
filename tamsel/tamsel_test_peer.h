// TamselTestPeer: how tests reach the private set-up steps of a Tamsel (tamsel.h).
//
// Each step runs under the orchestrator's operation guard, as Init runs it. Only tests include
// this header.

#ifndef VESK_TAMSEL_TAMSEL_TEST_PEER_H_
#define VESK_TAMSEL_TAMSEL_TEST_PEER_H_

#include <mutex>
#include <string>

#include "tamsel/tamsel.h"

namespace tamsel {

class TamselTestPeer {
 public:
  explicit TamselTestPeer(Tamsel& t) : t_(t) {}

  base::Error SetupDB() {
    return Step([&] { return t_.SetupDB(); });
  }
  base::Error CreateEnv() {
    return Step([&] { return t_.CreateEnv(); });
  }
  base::Error SetupFiles() {
    return Step([&] { return t_.SetupFiles(); });
  }
  void SetupInternalActors() {
    std::lock_guard<std::mutex> op(t_.op_mu_);
    t_.SetupInternalActors();
  }
  base::Error setupClients() {
    return Step([&] { return t_.setupClients(); });
  }
  base::Result<std::string> getDsn() const { return t_.getDsn(); }
  base::Error writeClientConf(RawSettings& entry, ClientSettings& settings) {
    return Step([&] { return t_.writeClientConf(entry, settings); });
  }
  base::Error writeHTTPConf(RawSettings& entry, HTTPSettings& settings) {
    return Step([&] { return t_.writeHTTPConf(entry, settings); });
  }

  // The document as the set-up steps have changed it; tests may change it before a step.
  Options& options() { return t_.options_; }

 private:
  template <class F>
  base::Error Step(F&& step) {
    std::lock_guard<std::mutex> op(t_.op_mu_);
    return step();
  }

  Tamsel& t_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_TAMSEL_TEST_PEER_H_
