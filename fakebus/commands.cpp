#include "fakebus/commands.h"

#include <array>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "config/yaml_reader.h"

namespace fakebus {
namespace {

namespace fs = std::filesystem;

constexpr Command kVeskdCommands[] = {
    {"init [--debug]"},
    {"key generate", Action::kCreateFile, "veskd.key"},
    {"cert generate server-ca", Action::kServerCa},
    {"cert generate client-ca", Action::kClientCa},
    {"account accept <account>", Action::kAcceptAccount},
    {"serve", Action::kServe},
};

constexpr Command kVeskctlCommands[] = {
    {"key generate", Action::kCreateFile, "veskctl.key"},
    {"register"},
    {"account accept <account>", Action::kAcceptAccount},
    {"account set-apikey <account> <key>"},
    {"actor accept <actor>", Action::kAcceptActor},
    {"pipeline save <name> <version> <file>"},
    {"pipeline status <name> <version> --active|--inactive"},
};

constexpr Command kClientCommands[] = {
    {"register"},
    {"serve", Action::kServe},
};

constexpr std::array kPrograms = {
    Program{"veskd", true, kVeskdCommands},
    Program{"veskctl", false, kVeskctlCommands},
    Program{"vesk-client", false, kClientCommands},
    Program{"vesk-http", false, kClientCommands},
};

std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    size_t end = text.find(' ');
    parts.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return parts;
}

// True when `word` is one of the '|'-separated `choices`.
bool IsOneOf(std::string_view word, std::string_view choices) {
  size_t bar;
  while ((bar = choices.find('|')) != std::string_view::npos) {
    if (word == choices.substr(0, bar)) return true;
    choices.remove_prefix(bar + 1);
  }
  return word == choices;
}

// Matches `words` against one pattern; on success, returns the <x> words by name.
std::optional<std::map<std::string, std::string, std::less<>>> Match(
    std::string_view pattern, std::span<const std::string> words) {
  std::map<std::string, std::string, std::less<>> values;
  size_t next = 0;
  for (std::string_view token : SplitAtBlanks(pattern)) {
    bool have_word = next < words.size();
    if (token.front() == '[') {
      if (have_word && words[next] == token.substr(1, token.size() - 2)) ++next;
    } else if (token.front() == '<') {
      if (!have_word) return std::nullopt;
      values.emplace(token.substr(1, token.size() - 2), words[next++]);
    } else {
      if (!have_word || !IsOneOf(words[next], token)) return std::nullopt;
      ++next;
    }
  }
  if (next != words.size()) return std::nullopt;
  return values;
}

base::Error CheckYamlFile(std::string_view what, const std::string& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec) return base::Error::New(base::Format("%s '%s': %s", what, path, ec.message()));
  if (!fs::is_regular_file(status)) {
    return base::Error::New(base::Format("%s '%s' is not a regular file", what, path));
  }
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return text.error();
  base::Result<config::YamlValue> document = config::ParseYaml(*text, path);
  if (!document.ok()) {
    return base::Error::New(
        base::Format("%s '%s' is not valid YAML: %s", what, path, document.error().Text()));
  }
  return {};
}

}  // namespace

const Program* FindProgram(std::string_view name) {
  for (const Program& program : kPrograms) {
    if (program.name == name) return &program;
  }
  return nullptr;
}

std::string ProgramNames() {
  std::string names;
  for (const Program& program : kPrograms) {
    if (!names.empty()) names += ", ";
    names += program.name;
  }
  return names;
}

base::Result<Invocation> ParseCommandLine(const Program& program,
                                          std::span<const std::string> args) {
  Invocation invocation;
  invocation.program = &program;
  bool have_config = false;
  bool have_cert_dir = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool is_config = arg == "--config";
    bool is_cert_dir = program.has_cert_dir && arg == "--cert-dir";
    if (!is_config && !is_cert_dir) {
      invocation.words.push_back(arg);
      continue;
    }
    bool& seen = is_config ? have_config : have_cert_dir;
    if (seen) return base::Error::New(base::Format("%s given twice", arg));
    if (i + 1 == args.size()) return base::Error::New(base::Format("%s needs a value", arg));
    seen = true;
    (is_config ? invocation.config : invocation.cert_dir) = args[++i];
  }
  if (!have_config) return base::Error::New("missing --config <file>");
  if (program.has_cert_dir && !have_cert_dir) {
    return base::Error::New("missing --cert-dir <directory>");
  }
  for (const Command& command : program.commands) {
    if (auto values = Match(command.pattern, invocation.words)) {
      invocation.command = &command;
      invocation.values = std::move(*values);
      return invocation;
    }
  }
  return base::Error::New(base::Format("unknown command '%s'", JoinWords(invocation.words)));
}

base::Error CheckFiles(const Invocation& invocation) {
  if (base::Error err = CheckYamlFile("config file", invocation.config)) return err;
  if (invocation.program->has_cert_dir) {
    std::error_code ec;
    if (!fs::is_directory(invocation.cert_dir, ec)) {
      return base::Error::New(
          base::Format("cert directory '%s' is not a directory", invocation.cert_dir));
    }
  }
  if (auto file = invocation.values.find("file"); file != invocation.values.end()) {
    return CheckYamlFile("pipeline file", file->second);
  }
  return {};
}

std::string JoinWords(std::span<const std::string> words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::string Usage(const Program& program) {
  std::string usage;
  for (const Command& command : program.commands) {
    if (!usage.empty()) usage += '\n';
    usage += base::Format("  --config <file>%s %s", program.has_cert_dir ? " --cert-dir <dir>" : "",
                          command.pattern);
  }
  return usage;
}

}  // namespace fakebus
