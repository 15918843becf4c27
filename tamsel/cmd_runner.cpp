/*
 * Runs a program with the caller's words appended and shapes its output for the caller. The public
 * methods all go through Execute, which builds the argument list, waits for the child and wraps a
 * failure; they differ in what they log and what they take from the output. Nothing is kept
 * between calls. Secret words reach the child as they are and are masked only when words are
 * joined for a log line or an error.
 */
#include "tamsel/cmd_runner.h"

#include <cstdio>

#include "base/format.h"
#include "base/process.h"
#include "tamsel/must.h"

namespace tamsel {
namespace {

// Splits at every "\n"; "a\n" gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  // The pieces are views into the caller's buffer, so that buffer must outlive them.
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t nl = text.find('\n');
    // Without a further break nl is npos and substr takes the whole rest, so even an empty text
    // gives one (empty) piece.
    pieces.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return pieces;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::string JoinWords(const Words& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i].secret ? std::string(base::kSecretMask) : words[i].text;
  }
  return out;
}

namespace {

// Runs the command to its end. On failure, logs the error line and returns the error.
RunOutput Execute(const CmdRunner& r, const Words& words, bool log_failure) {
  std::vector<std::string> argv = r.Args;
  for (const Word& w : words) argv.push_back(w.text);
  base::Process child(r.Command, std::move(argv));
  child.SetDir(r.Dir);
  base::CombinedOutput run = RunOneShot(r.OneShots.get(), child);
  if (!run.error) return {std::move(run.output), base::Error()};

  const std::string joined = JoinWords(words);
  // The output is an argument, not the format, so a "100%" in it is logged unchanged.
  if (log_failure && r.Log) r.Log->Errorf("'%s': %s", joined, run.output);
  return {std::move(run.output),
          base::Error::Wrap(base::Format("Could not run '%s': %s", joined, run.error), run.error)};
}

}  // namespace

base::Error CmdRunner::Run(const Words& words) const {
  RunOutput run = Execute(*this, words, true);
  if (run.error) return run.error;
  if (Log) Log->Noticef("%s: %s", JoinWords(words), run.output);
  return base::Error();
}

RunOutput CmdRunner::RunReadOutput(const Words& words) const { return Execute(*this, words, true); }

base::Result<std::string> CmdRunner::RunReadLastLine(const Words& words) const {
  RunOutput run = Execute(*this, words, true);
  if (run.error) return run.error;
  std::vector<std::string_view> pieces = SplitLines(run.output);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->empty()) return std::string(*it);
  }
  return std::string();
}

Submatches CmdRunner::RunReadAndFindSubmatch(const std::regex& re, const Words& words) const {
  // Not logged on failure, because the output is printed below in either case.
  RunOutput run = Execute(*this, words, false);
  std::string shown = run.output + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);

  Submatches result;
  std::vector<std::string_view> pieces = SplitLines(run.output);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    std::match_results<std::string_view::const_iterator> m;
    // One search per line: with "id=(\d+)" a line "id=1 id=2" adds a single entry, for 1.
    if (!std::regex_search(it->begin(), it->end(), m, re)) continue;
    std::vector<std::string> groups;
    for (size_t g = 1; g < m.size(); ++g) groups.push_back(m[g].matched ? m[g].str() : "");
    result.matches.push_back(std::move(groups));
  }
  result.error = run.error;
  return result;
}

void CmdRunner::MustRun(const Words& words) const {
  if (base::Error err = Run(words)) Raise(std::move(err));
}

}  // namespace tamsel
