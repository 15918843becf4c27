// CmdRunner: runs one-shot commands of one program and reports what they did.
//
// The orchestrator drives the bus programs through their command lines. A CmdRunner holds what
// is fixed for one program (its working directory, its path, its base arguments and the logger
// its runs are reported to); each call adds its own words and runs the child to its end:
//
//   tamsel::CmdRunner ctl{dir, veskctl_path, {"--config", config_path}, log};
//   if (base::Error err = ctl.Run({"account", "accept", name})) return err;
//
// Every run: argument list = Args, then the words; working directory Dir; the environment of
// this process; standard input the null device; standard output and standard error collected
// together, in the order the child wrote them, and read while the child runs (a child with
// much output never blocks). A run fails when the child cannot start, exits with a non-zero
// status or is ended by a signal; the failure is then reported as
//   log:   Errorf("'%s': %s", joined words, output)
//   error: "Could not run '%s': %s" (joined words, "exit status 2" / "signal: killed" / the
//          start failure), which wraps the process layer's error (its ExitError detail
//          included).
// Only the call's words appear in logs and errors, never Command or Args. A word made with
// Secret() goes to the child unchanged but is shown as base::kSecretMask wherever words are quoted.
//
// CmdRunner is a plain value: copy it freely. Calls block until the child has ended; they share
// nothing and may run on several threads at once (the Logger must accept concurrent calls).

#ifndef VESK_TAMSEL_CMD_RUNNER_H_
#define VESK_TAMSEL_CMD_RUNNER_H_

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_mask.h"
#include "tamsel/one_shot_group.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// One word of a command line.
struct Word {
  Word(std::string t) : text(std::move(t)) {}  // NOLINT: implicit, words are mostly plain texts
  Word(std::string_view t) : text(t) {}        // NOLINT
  Word(const char* t) : text(t) {}             // NOLINT

  std::string text;
  bool secret = false;  // shown as base::kSecretMask in joined words
};

// A word that carries a secret (an API key): passed to the child, never shown.
inline Word Secret(std::string text) {
  Word w(std::move(text));
  w.secret = true;
  return w;
}

using Words = std::vector<Word>;

// The words joined with single blanks, secret words masked.
std::string JoinWords(const Words& words);

// Output and outcome of RunReadOutput.
struct RunOutput {
  std::string output;
  base::Error error;
};

// Matches and outcome of RunReadAndFindSubmatch.
struct Submatches {
  // One entry per matching line, last line first: the texts of groups 1..n.
  std::vector<std::vector<std::string>> matches;
  base::Error error;
};

struct CmdRunner {
  std::string Dir;                    // working directory of every run
  std::string Command;                // the program; a name without '/' is looked up on $PATH
  std::vector<std::string> Args;      // base arguments, before each call's words
  std::shared_ptr<vesk::Logger> Log;  // where runs are reported
  // The runs go through this group, so that an interrupt stops them (one_shot_group.h); null
  // for none.
  std::shared_ptr<OneShotGroup> OneShots;

  // Runs the command. Success logs Noticef("%s: %s", joined words, output) (the output keeps
  // its final line break); failure logs and returns as described above.
  base::Error Run(const Words& words) const;

  // As Run, but success logs nothing. The output is returned in both cases.
  RunOutput RunReadOutput(const Words& words) const;

  // Runs the command and returns the last non-empty piece of its output split at "\n" (a
  // "\r" or blanks in it stay), or the empty text. Success logs nothing; on failure the error
  // line is logged and the result is the error alone.
  base::Result<std::string> RunReadLastLine(const Words& words) const;

  // Runs the command, prints its whole output and one "\n" to standard output, and returns,
  // for every line (last line first) on which `re` finds a match, the texts of its groups (a
  // group that took no part gives the empty text). Never logs; on failure the matches found
  // are returned with the error.
  Submatches RunReadAndFindSubmatch(const std::regex& re, const Words& words) const;

  // Run, raising its error (see must.h) instead of returning it.
  void MustRun(const Words& words) const;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_CMD_RUNNER_H_
