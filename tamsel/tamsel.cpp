// Tamsel: construction, the set-up chain, lookups and test hooks. The run time is in
// tamsel_runtime.cpp, the set-up steps in work_dir.cpp, daemon_setup.cpp and clients_setup.cpp.

#include "tamsel/tamsel.h"

#include <cstdlib>

#include "base/format.h"
#include "tamsel/files.h"
#include "tamsel/masking_logger.h"
#include "testutils/test_logger.h"
#include "vesk/logging.h"

namespace tamsel {
namespace {

struct DefaultPaths {
  std::mutex mu;
  StringMap paths;
};

DefaultPaths& Defaults() {
  static DefaultPaths defaults;
  return defaults;
}

// The options with a console logger when they carry none.
Options WithLogger(Options options) {
  if (!options.Logger) options.Logger = vesk::GetLogger(vesk::LoggerOptions{});
  return options;
}

}  // namespace

StringMap DefaultBinaryPaths() {
  std::lock_guard<std::mutex> lock(Defaults().mu);
  return Defaults().paths;
}

void SetDefaultBinaryPaths(StringMap paths) {
  std::lock_guard<std::mutex> lock(Defaults().mu);
  Defaults().paths = std::move(paths);
}

std::unique_ptr<Tamsel> NewTamsel(std::string basename, Options options, TamselTiming timing) {
  for (auto& [name, path] : DefaultBinaryPaths()) options.BinaryPaths.emplace(name, path);
  return std::make_unique<Tamsel>(std::move(basename), std::move(options), timing);
}

Tamsel::Tamsel(std::string basename, Options options, TamselTiming timing)
    : basename_(std::move(basename)),
      options_(WithLogger(std::move(options))),
      timing_(timing),
      secrets_(std::make_shared<SecretTexts>()),
      log_(std::make_shared<MaskingLogger>(secrets_, options_.Logger)) {}

Tamsel::~Tamsel() {
  // The children are killed and reaped by their owners' destructors; the registry is
  // process-wide and must not keep names of an orchestrator that is gone.
  for (const std::string& name : actorServices_) vesk::UnregisterActorService(name);
}

base::Error Tamsel::Init() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  // Closes what the steps started when Init fails or a step throws.
  struct CloseUnlessDone {
    Tamsel& t;
    bool done = false;
    ~CloseUnlessDone() {
      if (!done) t.closeLocked();
    }
  } guard{*this};

  base::Error err = [this]() -> base::Error {
    if (base::Error e = SetupDB()) return e;
    if (base::Error e = CreateEnv()) return e;
    if (base::Error e = SetupFiles()) return e;
    SetupInternalActors();
    if (base::Error e = SetupServer()) return e;
    if (base::Error e = SetupCtl()) return e;
    if (base::Error e = setupClients()) return e;
    return setupPipelines();
  }();
  guard.done = !err;
  return err;
}

void Tamsel::SetupInternalActors() {
  // The emitter and consumer test actors ("tamsel.emitter", "tamsel.consumer") are registered
  // here once the in-process client exists; until then there is nothing to register.
}

void Tamsel::RegisterActorService(const std::string& name, vesk::NewActorServiceFunc constructor) {
  // Throws for a name already registered; counted as ours only once it is stored.
  vesk::RegisterActorService(name, std::move(constructor));
  actorServices_.push_back(name);
}

std::string Tamsel::BinPath(const std::string& name) const {
  if (auto it = options_.BinaryPaths.find(name); it != options_.BinaryPaths.end()) {
    return it->second;
  }
  const char* workspace = std::getenv(kWorkspaceEnv);
  if (workspace != nullptr && *workspace != '\0') {
    return JoinPath(JoinPath(workspace, "bin"), name);
  }
  return name;
}

base::Error Tamsel::StartClient(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto it = programs_.find(name);
  if (it == programs_.end()) return base::Error::New(base::Format("No such client: %s", name));
  return it->second->Start();
}

base::Error Tamsel::StopClient(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto it = programs_.find(name);
  if (it == programs_.end()) return base::Error::New(base::Format("No such client: %s", name));
  return it->second->Stop();
}

base::Result<std::string> Tamsel::ClientConfig(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto it = programs_.find(name);
  if (it != programs_.end()) {
    if (auto* client = dynamic_cast<ClientRunner*>(it->second.get())) return client->configPath();
  }
  return base::Error::New(base::Format("No such client: %s", name));
}

vesk::Client* Tamsel::GetClient(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto it = programs_.find(name);
  if (it == programs_.end()) return nullptr;
  auto* client = dynamic_cast<ClientRunner*>(it->second.get());
  return client ? client->InProcessClient() : nullptr;
}

pid_t Tamsel::ProgramPid(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto it = programs_.find(name);
  if (it == programs_.end()) return 0;
  auto* external = dynamic_cast<ExternalProgram*>(it->second.get());
  return external ? external->pid() : 0;
}

std::vector<std::string> Tamsel::RunningPrograms() const {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  std::vector<std::string> names;
  for (const auto& [name, program] : runningPrograms_) names.push_back(name);
  return names;
}

std::function<void()> Tamsel::SetCurrentTest(testutils::TestHandle* test) {
  std::function<void()> undo_logger = [] {};
  if (auto* tl = dynamic_cast<testutils::TestLogger*>(options_.Logger.get())) {
    undo_logger = tl->SetTest(test);
  }
  testutils::TestHandle* previous;
  {
    std::lock_guard<std::mutex> lock(test_mu_);
    previous = t_;
    t_ = test;
  }
  return [this, undo_logger, previous] {
    undo_logger();
    std::lock_guard<std::mutex> lock(test_mu_);
    t_ = previous;
  };
}

}  // namespace tamsel
