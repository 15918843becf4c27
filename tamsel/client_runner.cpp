#include "tamsel/client_runner.h"

#include "base/format.h"
#include "tamsel/client_account.h"

namespace tamsel {
namespace {

constexpr ExternalTexts kClientTexts = {"vesk-client", "Client", "Client '%s' already running",
                                        "client-"};

// Splits at every single blank: "a  b" gives "a", "", "b".
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    size_t blank = text.find(' ');
    words.emplace_back(text.substr(0, blank));
    if (blank == std::string_view::npos) return words;
    text.remove_prefix(blank + 1);
  }
}

}  // namespace

ClientRunner::ClientRunner(std::string dirname, std::string veskClientBin,
                           std::shared_ptr<vesk::Logger> logger, ClientSettings settings,
                           ProgramStopTiming timing)
    : ExternalProgram(std::move(dirname), std::string(kConfigFile), std::move(veskClientBin),
                      std::move(logger), settings.name, timing, kClientTexts),
      settings_(std::move(settings)) {}

ProgramSettings ClientRunner::Settings() const { return {settings_.autostart, 0}; }

base::Error ClientRunner::InProcessUnsupported() const {
  return base::Error::New(base::Format(
      "Client '%s': in-process clients are not supported by this build", settings_.name));
}

base::Error ClientRunner::Setup(CmdRunner ctl) {
  // The in-process client (key, certificate request, registration over the bus) slots in here.
  if (settings_.inProcess) return InProcessUnsupported();
  if (!settings_.register_) return base::Error();

  if (base::Error err = Run({"register"})) return err;
  base::Result<ClientAccount> account = ReadClientAccount(configPath(), *logger_);
  if (!account.ok()) return account.error();
  logger_->Noticef("Accepting account %s", account->name);
  if (base::Error err = ctl.Run({"account", "accept", account->name})) return err;
  for (const std::string& actor : account->actors) {
    logger_->Noticef("Accepting %s", actor);
    if (base::Error err = ctl.Run({"actor", "accept", actor})) return err;
  }
  if (base::Error err = Run({"register"})) return err;

  if (!settings_.apikey.empty()) {
    return ctl.Run({"account", "set-apikey", settings_.name, Secret(settings_.apikey)});
  }
  return base::Error();
}

std::pair<std::string, std::vector<std::string>> ClientRunner::ServeCommand() const {
  if (settings_.customVeskClient.empty()) return {bin_, buildArgs({"serve"})};
  std::vector<std::string> words = SplitBlanks(settings_.customVeskClient);
  std::string program = words.front();
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back("--config");
  args.push_back(configPath());
  return {program, args};
}

base::Error ClientRunner::Start() {
  if (settings_.inProcess) return InProcessUnsupported();
  if (running_ && !NoticeEnded()) {
    return base::Error::New(base::Format(texts_.already_running, settings_.name));
  }
  auto [program, args] = ServeCommand();
  return StartChild(program, std::move(args));
}

base::Error ClientRunner::Stop() {
  if (!running_) {
    return base::Error::New(base::Format("Client '%s' is not running", settings_.name));
  }
  return StopChild();
}

}  // namespace tamsel
