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

// Steps shared by run and setup: the argument count, the file, the orchestrator and Init.
// Null when the command ends here (the reason was printed or logged).
std::unique_ptr<tamsel::Tamsel> InitEnv(const CommandContext& ctx,
                                        const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << UsageText(ctx.command) << std::flush;
    return nullptr;
  }
  base::Result<LoadedOptions> loaded = loadOptions(ctx.v, ctx.overrides, args[0], ctx.logger);
  if (!loaded.ok()) return nullptr;
  // The commands never take the database lock, whatever the file says.
  loaded->options.NoDBLock = true;
  std::unique_ptr<tamsel::Tamsel> t =
      tamsel::NewTamsel(std::move(loaded->basename), std::move(loaded->options));
  if (base::Error err = t->Init()) {
    ctx.logger->Errorf("Could not init env: %s", err);
    return nullptr;
  }
  return t;
}

}  // namespace

void veskTamselSetup(const CommandContext& ctx, const std::vector<std::string>& args) {
  std::unique_ptr<tamsel::Tamsel> t = InitEnv(ctx, args);
  if (t) (void)t->Close();
}

void veskTamselRun(const CommandContext& ctx, const std::vector<std::string>& args) {
  std::unique_ptr<tamsel::Tamsel> t = InitEnv(ctx, args);
  if (!t) return;

  base::Event done;
  base::Result<std::unique_ptr<SignalWatcher>> watcher = SignalWatcher::Start(done);
  if (!watcher.ok()) {
    ctx.logger->Errorf("Could not watch signals: %s", watcher.error());
    (void)t->Close();
    return;
  }

  if (ctx.v.GetBool("auto-startup")) {
    if (base::Error err = t->Startup()) {
      ctx.logger->Errorf("Error calling startup: %s", err);
      (void)t->Close();
      return;
    }
  }

  TamselTarget target(*t);
  std::unique_ptr<InputReader> reader;
  if (!ctx.v.GetBool("batch")) {
    PromptOptions prompt;
    prompt.show_prompt = !ctx.v.GetBool("no-prompt");
    base::Result<std::unique_ptr<InputReader>> started =
        InputReader::Start(target, ctx.logger, done, prompt);
    if (!started.ok()) {
      ctx.logger->Errorf("Could not start the prompt: %s", started.error());
      (void)t->Close();
      return;
    }
    reader = std::move(started).value();
  }

  done.Wait();
  reader.reset();
  watcher->reset();
  (void)t->Close();
}

}  // namespace cmd
