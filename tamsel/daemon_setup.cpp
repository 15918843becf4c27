// Tamsel's set-up steps that drive the daemon and the administration tool: SetupServer,
// SetupCtl and setupPipelines.

#include "base/files.h"
#include "base/format.h"
#include "tamsel/must.h"
#include "tamsel/names.h"
#include "tamsel/pipeline_key.h"
#include "tamsel/tamsel.h"

namespace tamsel {

// Runs the steps in order, each to its end, and starts the daemon only when all of them succeeded.
// The first failure is returned at once, and what earlier steps produced stays in place.
base::Error Tamsel::SetupServer() {
  const Words steps[] = {
      {"init", "--debug"},
      {"key", "generate"},
      {"cert", "generate", "server-ca"},
      {"cert", "generate", "client-ca"},
  };
  for (const Words& words : steps) {
    if (base::Error err = Veskd.Run(words)) return err;
  }
  return DoStartVeskd();
}

// The tool registers once before the daemon's program accepts the account "ctl" and once after it,
// so the order matters. Any failing step raises, which skips the rest, and catcher hands the error
// back.
base::Error Tamsel::SetupCtl() {
  return catcher([&] {
    VeskCtl.MustRun({"key", "generate"});
    VeskCtl.MustRun({"register"});
    // Raised without words: the error reads ": Could not run 'account accept ctl': ...".
    must(Veskd.Run({"account", "accept", "ctl"}));
    VeskCtl.MustRun({"register"});
  });
}

base::Error Tamsel::setupPipelines() {
  return catcher([&] {
    base::Result<base::Dir> dir = work_dir_.MakeDir("pipelines", 0700);
    if (!dir.ok()) Raise(dir.error());
    const std::map<std::string, RawSettings>* pipelines = &options_.Pipelines;
    // The older option counts only when the newer one is empty; with both filled, Graphs is
    // ignored without a notice.
    if (pipelines->empty() && !options_.Graphs.empty()) {
      log_->Noticef("Warning: 'graphs:' is deprecated, please use 'pipelines:'");
      pipelines = &options_.Graphs;
    }
    for (const auto& [key, definition] : *pipelines) {
      // Written as it stands: pipeline definitions are never substituted.
      base::Result<std::string> yaml = encodeSettings(SettingsValue(definition));
      if (!yaml.ok()) Raise(yaml.error());
      const PipelineKey k = ParsePipelineKey(key);
      // The name becomes part of a file name below, so it is checked before anything is written
      // for this pipeline.
      if (base::Error err = CheckPathName(base::Format("Pipeline '%s': the name", key), k.name)) {
        Raise(err);
      }
      if (base::Error err = dir->WriteFile(k.name + ".yaml", *yaml, 0600)) Raise(err);
      const std::string file = dir->path() + "/" + k.name + ".yaml";
      VeskCtl.MustRun({"pipeline", "save", k.name, k.version, file});
      // With any other status, or none, the pipeline is saved and its status is not touched.
      if (k.status == "active") {
        VeskCtl.MustRun({"pipeline", "status", k.name, k.version, "--active"});
      } else if (k.status == "inactive") {
        VeskCtl.MustRun({"pipeline", "status", k.name, k.version, "--inactive"});
      }
    }
  });
}

}  // namespace tamsel
