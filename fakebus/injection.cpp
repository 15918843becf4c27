/*
 * Turns the three variables into two lists of calls and a map of serve modes, then answers lookups
 * against them. Parse cuts each value up with Split and stops at the first bad entry, so the
 * caller gets either a complete Injections or an error. FAKEBUS_FAIL and FAKEBUS_HANG share
 * ParseCalls and Match and differ only in the list that is filled and searched.
 */
#include "fakebus/injection.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "fakebus/commands.h"

namespace fakebus {
namespace {

constexpr std::pair<std::string_view, ServeMode> kServeModes[] = {
    {"ignore-int", ServeMode::kIgnoreInt},
    {"ignore-int-quit", ServeMode::kIgnoreIntQuit},
    {"fail-on-int", ServeMode::kFailOnInt},
};

// Splits at every `separator`, dropping empty pieces and the blanks around each piece.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    size_t end = text.find(separator);
    std::string_view piece = text.substr(0, end);
    // After the last piece there is no separator: npos + 1 wraps to 0, and substr(0) would keep
    // the same text and loop forever, so the text is emptied instead.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t first = piece.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    // A non-blank was found, so find_last_not_of finds one too. For " ab ", first is 1 and the
    // last is 2, which gives length 2 + 1 - 1 = 2.
    piece = piece.substr(first, piece.find_last_not_of(' ') + 1 - first);
    pieces.emplace_back(piece);
  }
  return pieces;
}

base::Error UnknownProgram(std::string_view variable, std::string_view entry) {
  return base::Error::New(
      base::Format("%s: entry '%s' names no program (%s)", variable, entry, ProgramNames()));
}

}  // namespace

base::Error Injections::ParseCalls(std::string_view variable, const char* value,
                                   std::vector<Call>& calls) {
  for (std::string& entry : Split(value ? value : "", ';')) {
    std::vector<std::string> words = Split(entry, ' ');
    // front() exists: Split drops blank entries, so each entry here yields at least one word.
    if (!FindProgram(words.front())) return UnknownProgram(variable, entry);
    std::string program = std::move(words.front());
    words.erase(words.begin());
    // For an entry such as "vesk-http" words is empty by now, and Match then accepts every call of
    // that program.
    calls.push_back({std::move(program), std::move(words), std::move(entry)});
  }
  return base::Error();
}

base::Result<Injections> Injections::Parse(const char* fail, const char* serve, const char* hang) {
  Injections injections;
  if (base::Error err = ParseCalls("FAKEBUS_FAIL", fail, injections.failures_)) return err;
  if (base::Error err = ParseCalls("FAKEBUS_HANG", hang, injections.hangs_)) return err;
  for (const std::string& entry : Split(serve ? serve : "", ';')) {
    size_t equals = entry.find('=');
    std::string_view program = std::string_view(entry).substr(0, equals);
    // Without '=' the whole entry was taken as the program, so for a bare "veskd" it is the npos
    // test that refuses it.
    if (equals == std::string::npos || !FindProgram(program)) {
      return UnknownProgram("FAKEBUS_SERVE", entry);
    }
    std::string_view mode_name = std::string_view(entry).substr(equals + 1);
    const auto* mode = std::find_if(std::begin(kServeModes), std::end(kServeModes),
                                    [&](const auto& m) { return m.first == mode_name; });
    if (mode == std::end(kServeModes)) {
      return base::Error::New(base::Format(
          "FAKEBUS_SERVE: entry '%s': unknown mode (ignore-int, ignore-int-quit, fail-on-int)",
          entry));
    }
    // emplace returns false for a key already present, so a second mode is refused even when it
    // repeats the first.
    if (!injections.serve_modes_.emplace(program, mode->second).second) {
      return base::Error::New(base::Format("FAKEBUS_SERVE: more than one mode for %s", program));
    }
  }
  return injections;
}

base::Result<Injections> Injections::FromEnvironment() {
  return Parse(std::getenv("FAKEBUS_FAIL"), std::getenv("FAKEBUS_SERVE"),
               std::getenv("FAKEBUS_HANG"));
}

std::string Injections::Match(const std::vector<Call>& calls, std::string_view program,
                              std::span<const std::string> words) {
  for (const Call& call : calls) {
    // The size test must come first, because std::equal reads as many of the call's words as the
    // entry has: "register now" against {"register"} stops at 2 <= 1. The earliest matching entry
    // wins.
    if (call.program == program && call.words.size() <= words.size() &&
        std::equal(call.words.begin(), call.words.end(), words.begin())) {
      return call.text;
    }
  }
  return {};
}

std::string Injections::FailureFor(std::string_view program,
                                   std::span<const std::string> words) const {
  return Match(failures_, program, words);
}

std::string Injections::HangFor(std::string_view program,
                                std::span<const std::string> words) const {
  return Match(hangs_, program, words);
}

ServeMode Injections::ServeModeFor(std::string_view program) const {
  auto it = serve_modes_.find(program);
  return it == serve_modes_.end() ? ServeMode::kNormal : it->second;
}

}  // namespace fakebus
