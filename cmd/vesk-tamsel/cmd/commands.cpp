#include "cmd/vesk-tamsel/cmd/commands.h"

#include <iostream>
#include <utility>

#include "base/event.h"
#include "cmd/vesk-tamsel/cmd/prompt.h"
#include "cmd/vesk-tamsel/cmd/signal_watcher.h"
#include "tamsel/tamsel.h"

namespace cmd {
namespace {

// The command's usage text, named as it is typed ("vesk-tamsel run").
std::string UsageText(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  return command.help(parent ? parent->get_name() : "");
}

// An initialised environment, and the watcher that closes `done` on SIGINT or SIGTERM. The
// watcher interrupts the orchestrator's set-up, so it goes first.
struct Env {
  std::unique_ptr<tamsel::Tamsel> t;
  std::unique_ptr<SignalWatcher> watcher;
};

// Steps shared by run and setup: the argument count, the file, the orchestrator, the signal
// watcher and Init. False when the command ends here (the reason was printed or logged); Init
// has then closed what it started.
bool InitEnv(const CommandContext& ctx, const std::vector<std::string>& args, base::Event& done,
             Env& env) {
  if (args.size() != 1) {
    std::cerr << UsageText(ctx.command) << std::flush;
    return false;
  }
  base::Result<LoadedOptions> loaded = loadOptions(ctx.v, ctx.overrides, args[0], ctx.logger);
  if (!loaded.ok()) return false;
  // The commands never take the database lock, whatever the file says.
  loaded->options.NoDBLock = true;
  env.t = tamsel::NewTamsel(std::move(loaded->basename), std::move(loaded->options));
  // Watching before Init: an interrupt during the set-up stops it, and Init closes what it
  // had started, the one-shot command in flight included.
  base::Result<std::unique_ptr<SignalWatcher>> watcher =
      SignalWatcher::Start(done, [t = env.t.get()] { t->Interrupt(); });
  if (!watcher.ok()) {
    ctx.logger->Errorf("Could not watch signals: %s", watcher.error());
    return false;
  }
  env.watcher = std::move(watcher).value();
  if (base::Error err = env.t->Init()) {
    ctx.logger->Errorf("Could not init env: %s", err);
    return false;
  }
  return true;
}

// The command ends either way; Close stops everything it can.
void CloseEnv(tamsel::Tamsel& t) { base::IgnoreError(t.Close(), "the command ends either way"); }

}  // namespace

void veskTamselSetup(const CommandContext& ctx, const std::vector<std::string>& args) {
  base::Event done;
  Env env;
  if (InitEnv(ctx, args, done, env)) CloseEnv(*env.t);
}

void veskTamselRun(const CommandContext& ctx, const std::vector<std::string>& args) {
  base::Event done;
  Env env;
  if (!InitEnv(ctx, args, done, env)) return;
  tamsel::Tamsel& t = *env.t;

  if (ctx.v.GetBool("auto-startup") && !done.IsClosed()) {
    if (base::Error err = t.Startup()) {
      ctx.logger->Errorf("Error calling startup: %s", err);
      CloseEnv(t);
      return;
    }
  }

  TamselTarget target(t);
  std::unique_ptr<InputReader> reader;
  if (!ctx.v.GetBool("batch")) {
    PromptOptions prompt;
    prompt.show_prompt = !ctx.v.GetBool("no-prompt");
    base::Result<std::unique_ptr<InputReader>> started =
        InputReader::Start(target, ctx.logger, done, prompt);
    if (!started.ok()) {
      ctx.logger->Errorf("Could not start the prompt: %s", started.error());
      CloseEnv(t);
      return;
    }
    reader = std::move(started).value();
  }

  done.Wait();
  reader.reset();
  env.watcher.reset();
  CloseEnv(t);
}

}  // namespace cmd
