// Tamsel: construction, the set-up chain, lookups and test hooks. The run time is in
// tamsel_runtime.cpp, the set-up steps in work_dir.cpp, daemon_setup.cpp and clients_setup.cpp.

#include "tamsel/tamsel.h"

#include <cstdlib>
#include <functional>

#include "base/files.h"
#include "base/format.h"
#include "tamsel/masking_logger.h"
#include "vesk/logging.h"

namespace tamsel {
namespace {

struct DefaultPaths {
  std::mutex mu;
  StringMap paths;
};

DefaultPaths& Defaults() {
  // Built on first use, so a static initialiser elsewhere can call SetDefaultBinaryPaths before
  // main.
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

// Members are initialised in declaration order, and log_ reads both secrets_ and options_.Logger,
// so those two must stay declared before it. WithLogger has filled in a missing logger by then.
Tamsel::Tamsel(std::string basename, Options options, TamselTiming timing)
    : basename_(std::move(basename)),
      timing_(timing),
      secrets_(std::make_shared<SecretTexts>()),
      one_shots_(std::make_shared<OneShotGroup>()),
      options_(WithLogger(std::move(options))),
      log_(std::make_shared<MaskingLogger>(secrets_, options_.Logger)) {}

// After DoClose the name list is empty and this loop does nothing, so a name that another
// orchestrator has registered since then is left alone.
Tamsel::~Tamsel() {
  // The children are killed and reaped by their owners' destructors; the registry is
  // process-wide and must not keep names of an orchestrator that is gone.
  for (const std::string& name : actor_services_) vesk::UnregisterActorService(name);
}

base::Error Tamsel::Init() {
  std::lock_guard<std::mutex> op(op_mu_);
  // Closes what the steps started when Init fails or a step throws.
  struct CloseUnlessDone {
    Tamsel& t;
    bool done = false;
    ~CloseUnlessDone() {
      // Calls DoClose, not Close: op_mu_ is held and not recursive, so Close would deadlock. The
      // guard is declared after the lock and is therefore destroyed first, which keeps the
      // clean-up inside the operation.
      if (!done) t.DoClose();
    }
  } guard{*this};

  const std::function<base::Error()> steps[] = {
      [this] { return SetupDB(); },
      [this] { return CreateEnv(); },
      [this] { return SetupFiles(); },
      [this] {
        SetupInternalActors();
        return base::Error();
      },
      [this] { return SetupServer(); },
      [this] { return SetupCtl(); },
      [this] { return setupClients(); },
      [this] { return setupPipelines(); },
  };
  base::Error err;
  for (const auto& step : steps) {
    // The flag is checked before each step, not after. An interrupt during SetupFiles that lets it
    // succeed makes Init fail before SetupInternalActors, while one during setupPipelines that
    // still succeeds leaves Init successful.
    err = one_shots_->Interrupted() ? ErrInterrupted() : step();
    if (err) break;
  }
  guard.done = !err;
  return err;
}

// Takes no op_mu_, because Init holds it for the whole chain and the interrupt would otherwise
// arrive only after the set-up.
void Tamsel::Interrupt() { one_shots_->Interrupt(); }

void Tamsel::SetupInternalActors() {
  auto emitter = std::make_shared<tamsel::Emitter>(log_);
  auto consumer = std::make_shared<tamsel::Consumer>(log_);
  {
    std::lock_guard<std::mutex> state(state_mu_);
    emitter_ = emitter;
    consumer_ = consumer;
  }
  // The constructors capture the shared pointers and not this, so a registry entry keeps its actor
  // alive by itself. If the second registration throws, the first name is already in
  // actor_services_ and Init's guard removes it.
  RegisterActorService("tamsel.emitter",
                       [emitter](vesk::Actor& actor) { return emitter->Service(actor); });
  RegisterActorService("tamsel.consumer",
                       [consumer](vesk::Actor& actor) { return consumer->Service(actor); });
}

std::shared_ptr<tamsel::Emitter> Tamsel::Emitter() const {
  std::lock_guard<std::mutex> state(state_mu_);
  return emitter_;
}

std::shared_ptr<tamsel::Consumer> Tamsel::Consumer() const {
  std::lock_guard<std::mutex> state(state_mu_);
  return consumer_;
}

// Does not lock op_mu_ itself: SetupInternalActors calls it while Init holds that mutex, and
// locking again would deadlock.
void Tamsel::RegisterActorService(const std::string& name, vesk::NewActorServiceFunc constructor) {
  // Throws for a name already registered; counted as ours only once it is stored.
  vesk::RegisterActorService(name, std::move(constructor));
  actor_services_.push_back(name);
}

std::string Tamsel::BinPath(const std::string& name) const {
  if (auto it = options_.BinaryPaths.find(name); it != options_.BinaryPaths.end()) {
    return it->second;
  }
  const char* workspace = std::getenv(kWorkspaceEnv);
  // An empty variable counts as unset, otherwise the result would be a path under a bare "bin".
  // With VESK_WORKSPACE=/w, "veskd" gives /w/bin/veskd.
  if (workspace != nullptr && *workspace != '\0') {
    return base::JoinPath(base::JoinPath(workspace, "bin"), name);
  }
  return name;
}

// Returns a shared pointer, so the program stays alive for the caller after the lock is released,
// even if AddProgram replaces the entry meanwhile.
std::shared_ptr<Program> Tamsel::FindProgram(const std::string& name) const {
  std::lock_guard<std::mutex> state(state_mu_);
  auto it = programs_.find(name);
  return it == programs_.end() ? nullptr : it->second;
}

void Tamsel::AddProgram(const std::string& name, std::shared_ptr<Program> program) {
  std::lock_guard<std::mutex> state(state_mu_);
  programs_[name] = std::move(program);
}

base::Error Tamsel::StartClient(const std::string& name) {
  std::lock_guard<std::mutex> op(op_mu_);
  // FindProgram releases state_mu_ before Start runs, so lookups are not blocked by a slow start.
  // The order is op_mu_ first, then state_mu_; reversing it anywhere risks a deadlock.
  std::shared_ptr<Program> program = FindProgram(name);
  if (!program) return base::Error::New(base::Format("No such client: %s", name));
  return program->Start();
}

base::Error Tamsel::StopClient(const std::string& name) {
  std::lock_guard<std::mutex> op(op_mu_);
  std::shared_ptr<Program> program = FindProgram(name);
  if (!program) return base::Error::New(base::Format("No such client: %s", name));
  // running_programs_ is not touched, so a program recorded by Startup is still listed by
  // RunningPrograms after this, and DoShutdown calls Stop on it once more.
  return program->Stop();
}

base::Result<std::string> Tamsel::ClientConfig(const std::string& name) const {
  std::shared_ptr<Program> program = FindProgram(name);
  // dynamic_cast of a null pointer gives null, so an unknown name and a program that is no
  // ClientRunner end in the same error.
  if (auto* client = dynamic_cast<ClientRunner*>(program.get())) return client->configPath();
  return base::Error::New(base::Format("No such client: %s", name));
}

std::shared_ptr<vesk::Client> Tamsel::GetClient(const std::string& name) const {
  std::shared_ptr<Program> program = FindProgram(name);
  auto* client = dynamic_cast<ClientRunner*>(program.get());
  return client ? client->InProcessClient() : nullptr;
}

pid_t Tamsel::ProgramPid(const std::string& name) const {
  std::shared_ptr<Program> program = FindProgram(name);
  return program ? program->Pid() : 0;
}

std::vector<std::string> Tamsel::RunningPrograms() const {
  std::lock_guard<std::mutex> state(state_mu_);
  std::vector<std::string> names;
  for (const auto& [name, program] : running_programs_) names.push_back(name);
  return names;
}

std::string Tamsel::WorkDir() const {
  std::lock_guard<std::mutex> state(state_mu_);
  return dirname_;
}

std::function<void()> Tamsel::SetCurrentTest(vesk::TestHandle* test) {
  // The logger is called before state_mu_ is taken, since no logger call may happen under that
  // lock.
  std::function<void()> undo_logger = options_.Logger->SetTest(test);
  vesk::TestHandle* previous;
  {
    std::lock_guard<std::mutex> state(state_mu_);
    previous = std::exchange(t_, test);
  }
  // Each undo restores what its own call replaced, so nested attachments must be undone in
  // reverse: after A then B, undoing B brings back A, and undoing A brings back null. The function
  // captures this and must not be called once the orchestrator is destroyed.
  return [this, undo_logger, previous] {
    undo_logger();
    std::lock_guard<std::mutex> state(state_mu_);
    t_ = previous;
  };
}

}  // namespace tamsel
