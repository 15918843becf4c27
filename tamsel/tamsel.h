// Tamsel: the environment orchestrator. One object turns one configuration document (Options)
// into a running bus environment, and tears it down again.
//
//   auto t = tamsel::NewTamsel("demo", std::move(options));
//   if (base::Error err = t->Init()) { log->Errorf("Could not init env: %s", err); return; }
//   t->Startup();          // start the autostart clients and gateways
//   ...
//   t->Close();            // stop everything; the work directory stays
//
// Init runs the set-up steps in this order and stops at the first failure:
//   1. SetupDB              resolve the database connection string, take the database lock
//                           unless NoDBLock, drop the daemon's tables (failed drops are only
//                           logged)
//   2. CreateEnv            the work directory, veskd.yaml, veskctl/veskctl.yaml, the runners
//   3. SetupFiles           copy the configured files into the work directory
//   4. SetupInternalActors  the test actors (test_actors.h): an Emitter and a Consumer,
//                           registered as "tamsel.emitter" then "tamsel.consumer"
//   5. SetupServer          veskd init, key, the two certificate authorities, then serve
//   6. SetupCtl             veskctl key and registration, accepted by the daemon
//   7. setupClients         every client and gateway: its file, its runner, its Setup
//   8. setupPipelines       every pipeline saved and given its status
// On a failure, and on an exception thrown by a step, Close runs before Init returns the
// step's error unchanged (or lets the exception go on). Interrupt() (from another thread) stops
// the chain: the one-shot command in flight is stopped and Init fails at its next step.
//
// Programs. Clients and gateways share one table by account name (a later entry replaces an
// earlier one). Startup starts those marked autostart (by priority, all 0 here) and records
// them; Shutdown stops the recorded ones in reverse order. StartClient/StopClient act on one
// program without recording it; Close stops those too, so nothing outlives the orchestrator.
//
// Names that become paths (client and gateway account names, pipeline names, `files` targets)
// may not leave the work directory: a name holding "/" or ".." is refused and Init fails.
//
// Logging. Everything is logged through Options::Logger (GetLogger() returns it), behind a mask
// that hides every configured API key, also in what the children print.
//
// Executables. BinPath(name) is the `binarypaths` entry for the name, else
// $VESK_WORKSPACE/bin/<name> when that variable is set, else the bare name looked up on $PATH.
// The configuration and the environment thus choose which programs run: this is a test tool.
//
// Thread-safety. The operations (Init, Startup, Shutdown, StartClient, StopClient, Close,
// StartVeskd, StopVeskd) take one guard and run one at a time, so a prompt thread and a closing
// main thread can share one Tamsel; a second caller waits until the first is done. The lookups
// (WorkDir, ClientConfig, GetClient, ProgramPid, RunningPrograms) and SetCurrentTest only take a
// short lock on the orchestrator's state and never wait for an operation: the state lock is
// never held across a child's wait, a sleep, the network, a logger call or a join. The set-up
// steps are private; Init calls them, and tests reach them through TamselTestPeer
// (tamsel_test_peer.h).
//
// Process-wide state: the actor-service registry (vesk/actor_service.h), into which the
// orchestrator puts names and from which Close removes exactly the names it put there; and
// DefaultBinaryPaths().
//
// Ownership. A Tamsel owns its child processes, runners and database lock. Destroying it
// without Close kills (SIGKILL) and reaps every child still running and removes its registry
// names; Close is the orderly way.

#ifndef VESK_TAMSEL_TAMSEL_H_
#define VESK_TAMSEL_TAMSEL_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/port_lock.h"
#include "tamsel/client_runner.h"
#include "tamsel/cmd_runner.h"
#include "tamsel/http_runner.h"
#include "tamsel/one_shot_group.h"
#include "tamsel/options.h"
#include "tamsel/program.h"
#include "tamsel/served_child.h"
#include "tamsel/test_actors.h"
#include "vesk/actor_service.h"
#include "vesk/client.h"
#include "vesk/logger/logger.h"
#include "vesk/logger/test_handle.h"

namespace tamsel {

class MaskingLogger;
class SecretTexts;

// The environment variable BinPath looks at: $VESK_WORKSPACE/bin/<name>.
inline constexpr const char* kWorkspaceEnv = "VESK_WORKSPACE";
// The environment variable holding the fallback database connection string.
inline constexpr const char* kPostgresDsnEnv = "VESK_TEST_POSTGRES_DSN";

// Delays and the lock port, injectable so that tests need not wait for the real ones.
struct TamselTiming {
  std::chrono::nanoseconds veskd_ready = std::chrono::milliseconds(250);  // after serve starts
  std::chrono::nanoseconds veskd_quit_after = std::chrono::seconds(3);    // SIGINT to SIGQUIT
  std::chrono::nanoseconds veskd_kill_after = std::chrono::seconds(1);    // SIGQUIT to kill
  ProgramStopTiming programs;                                             // clients, gateways
  vesk::ClientTiming in_process;  // the in-process clients' (their first connection's trust
                                  // is the runner's choice: in_process_client.h)
  int db_lock_port = 1764;        // the database lock
};

// Process-wide default binary paths, merged into every new Tamsel's BinaryPaths (an entry of
// the configuration wins). Empty unless a program fills it. Thread-safe.
StringMap DefaultBinaryPaths();
void SetDefaultBinaryPaths(StringMap paths);

class Tamsel {
 public:
  // Use NewTamsel. `basename` is the configuration file's name without its extension.
  Tamsel(std::string basename, Options options, TamselTiming timing);
  ~Tamsel();
  Tamsel(const Tamsel&) = delete;
  Tamsel& operator=(const Tamsel&) = delete;

  // ---- set-up ----

  // The set-up chain (see above). Meant to run once.
  base::Error Init();

  // Interrupts the set-up; for another thread than Init's (the command's signal watcher). The
  // one-shot command in flight is stopped (SIGINT, a kill 1 s later), no further one starts,
  // and Init stops at its next step with the error "interrupted" (or the failed command's),
  // after it has closed what it started. Returns once the command in flight has ended; never
  // waits for an operation. After Init it changes nothing that Init does not.
  void Interrupt();

  // Registers `constructor` under `name` in the process-wide actor-service registry on behalf
  // of this orchestrator. A name already registered throws std::logic_error with
  // "ActorService '<name>' already registered"; the name is then not counted as this
  // orchestrator's, so its Close leaves the other owner's registration alone.
  void RegisterActorService(const std::string& name, vesk::NewActorServiceFunc constructor);

  // ---- run time ----

  // Starts every autostart program, by ascending priority; stops at the first failure (the
  // programs started before it stay running and recorded).
  base::Error Startup();
  // Stops the recorded programs in reverse start order, ignoring their errors. Always succeeds.
  base::Error Shutdown();
  // Starts the daemon's serve (output relayed as "veskd"), logs "veskd started" and waits the
  // readiness delay.
  base::Error StartVeskd();
  // Stops the daemon: SIGINT; after 3 s "Veskd still running (deadlocked ?). Attempting a
  // SIGQUIT" and SIGQUIT; after 1 s more "Veskd still running. Killing it" and a kill. An end
  // other than exit status 0 is returned and the daemon stays recorded.
  base::Error StopVeskd();
  // Shutdown, stop programs started with StartClient, StopVeskd, release the database lock,
  // remove the registry names, and tell an attached failed test where the files are. Always
  // succeeds; the work directory stays.
  base::Error Close();

  // Start or stop one program directly ("No such client: %s" for an unknown name).
  base::Error StartClient(const std::string& name);
  base::Error StopClient(const std::string& name);

  // ---- lookups ----

  // The client's configuration file; "No such client: %s" for an unknown name or a gateway.
  base::Result<std::string> ClientConfig(const std::string& name) const;
  // The in-process bus client of a client program; null for external clients, gateways,
  // unknown names, and before the client's set-up made it.
  std::shared_ptr<vesk::Client> GetClient(const std::string& name) const;
  // The program's running child pid, or 0.
  pid_t ProgramPid(const std::string& name) const;
  // The names of the programs Startup started, in start order.
  std::vector<std::string> RunningPrograms() const;

  // The executable for program `name` (see above).
  std::string BinPath(const std::string& name) const;

  std::shared_ptr<vesk::Logger> GetLogger() const { return options_.Logger; }
  // The work directory; empty before the set-up made it.
  std::string WorkDir() const;

  // Attaches `test` (may be null) and returns a function that undoes it. The test is attached
  // to the logger as well (Logger::SetTest: the test logger of testutils/ reports to it). The
  // handle must outlive its attachment.
  std::function<void()> SetCurrentTest(vesk::TestHandle* test);

  // The test actors; null before the set-up made them. They live as long as the orchestrator
  // (or the registry entry leading to them) and serve every actor of their type.
  std::shared_ptr<tamsel::Emitter> Emitter() const;
  std::shared_ptr<tamsel::Consumer> Consumer() const;

  // Runners of the daemon's and the administration tool's one-shot commands; set by the
  // set-up. Read them only once Init has returned.
  CmdRunner VeskCtl;
  CmdRunner Veskd;

 private:
  friend class TamselTestPeer;
  using NamedProgram = std::pair<std::string, std::shared_ptr<Program>>;

  // The set-up steps, in Init's order. Each runs under the operation guard.
  base::Error SetupDB();
  base::Error CreateEnv();
  base::Error SetupFiles();
  // Makes the Emitter and the Consumer and registers them ("tamsel.emitter" first). Throws
  // like RegisterActorService when a name is taken (another orchestrator lives).
  void SetupInternalActors();
  base::Error SetupServer();
  base::Error SetupCtl();
  base::Error setupClients();
  base::Error setupPipelines();

  // The connection string: Options::Dsn when not empty; else veskd's database.dsn when it is a
  // string (even empty; another type fails with "veskd dsn configuration type should be
  // string"); else $VESK_TEST_POSTGRES_DSN when set (even empty); else the error "Need a
  // VESK_TEST_POSTGRES_DSN environment variable". Never substituted.
  base::Result<std::string> getDsn() const;
  // Drops the daemon's tables; failed drops are only logged. Fails only when the database
  // handle cannot be made.
  base::Error resetDatabase(const std::string& dsn);

  // Substitutes and strips a client entry (in place), writes client-<name>/vesk-client.yaml
  // and returns the orchestrator's settings of it.
  base::Error writeClientConf(RawSettings& entry, ClientSettings& settings);
  // Substitutes a gateway entry (in place) and writes http-<name>/vesk-http.yaml.
  base::Error writeHTTPConf(RawSettings& entry, HTTPSettings& settings);
  // Builds the runner, files it under its name and runs its Setup.
  base::Error setupClient(const ClientSettings& settings);
  base::Error setupHTTP(const HTTPSettings& settings);
  // Files `program` under `name` in the program table (replacing an entry of that name).
  void AddProgram(const std::string& name, std::shared_ptr<Program> program);

  // The operations' bodies, run under the operation guard (held by the caller).
  base::Error DoStartup();
  void DoShutdown();
  base::Error DoStartVeskd();
  base::Error DoStopVeskd();
  void DoClose();
  // The program of that name, or null; takes the state lock.
  std::shared_ptr<Program> FindProgram(const std::string& name) const;

  std::string wd(std::string_view rel) const { return dirname_ + "/" + std::string(rel); }

  const std::string basename_;
  const TamselTiming timing_;
  const std::shared_ptr<SecretTexts> secrets_;
  const std::shared_ptr<OneShotGroup> one_shots_;  // every one-shot command goes through it

  // Serialises the operations (see Thread-safety). Held across children's waits and sleeps;
  // never taken while state_mu_ is held.
  std::mutex op_mu_;
  // Guards the fields marked "state" below. Held only for short sections that neither wait,
  // sleep, log nor join. A state field is written under both op_mu_ and state_mu_, so an
  // operation reads it without state_mu_ and a lookup with state_mu_ alone.
  mutable std::mutex state_mu_;

  // Under op_mu_ (the set-up steps read and extend it).
  Options options_;
  const std::shared_ptr<vesk::Logger> log_;  // options_.Logger behind the API-key mask
  std::string dsn_;
  std::unique_ptr<base::PortLock> dblock_;
  std::vector<std::string> actor_services_;
  std::unique_ptr<ServedChild> veskd_;
  std::shared_ptr<tamsel::Emitter> emitter_;    // state
  std::shared_ptr<tamsel::Consumer> consumer_;  // state

  base::Dir work_dir_;  // the work directory, held open from CreateEnv on

  // State.
  std::string dirname_;
  std::map<std::string, std::shared_ptr<Program>> programs_;
  std::vector<NamedProgram> running_programs_;  // started by Startup, in start order
  vesk::TestHandle* t_ = nullptr;               // written under state_mu_ alone
};

// A new orchestrator for `options`: BinaryPaths gets every DefaultBinaryPaths() entry it does
// not hold yet; a missing Logger becomes a console logger. Nothing is created on disk.
std::unique_ptr<Tamsel> NewTamsel(std::string basename, Options options, TamselTiming timing = {});

}  // namespace tamsel

#endif  // VESK_TAMSEL_TAMSEL_H_
