/*
 * Runs a bus client either as a child process or inside this process, behind one ClientPart
 * interface. MakePart chooses the form from the settings when the runner is made, and ClientRunner
 * then forwards to it. The runner itself adds the checks on the running state and the API key
 * step. ExternalPart registers by running one-shot commands and reading back the client's own
 * file, and leaves process handling to ExternalProgram.
 */
#include "tamsel/client_runner.h"

#include "base/format.h"
#include "tamsel/client_account.h"
#include "tamsel/in_process_client.h"

namespace tamsel {
namespace {

constexpr ExternalTexts kClientTexts = {"vesk-client", "Client", "client-"};

// Splits at every single blank: "a  b" gives "a", "", "b".
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    size_t blank = text.find(' ');
    words.emplace_back(text.substr(0, blank));
    // Tested after the word is stored, so the last word is kept and the result is never empty: an
    // empty text gives one empty word.
    if (blank == std::string_view::npos) return words;
    text.remove_prefix(blank + 1);
  }
}

// The client as the external program vesk-client, or a custom command line.
class ExternalPart final : public ClientPart {
 public:
  ExternalPart(std::string dirname, std::string bin, std::shared_ptr<vesk::Logger> logger,
               const ClientSettings& settings, ProgramStopTiming timing,
               std::shared_ptr<OneShotGroup> one_shots)
      : logger_(logger),
        custom_command_(settings.custom_vesk_client),
        program_(std::move(dirname), std::string(ClientRunner::kConfigFile), std::move(bin),
                 std::move(logger), settings.name, timing, kClientTexts, std::move(one_shots)) {}

  base::Error Prepare() override { return base::Error(); }

  base::Error Register(const CmdRunner& ctl) override {
    // The order matters: the accept commands take their names from the client's file, and they run
    // only if this first registration succeeded. Any failure returns at once and skips the
    // remaining steps, including the second registration.
    if (base::Error err = program_.Run({"register"})) return err;
    base::Result<ClientAccount> account = ReadClientAccount(program_.configPath(), *logger_);
    if (!account.ok()) return account.error();
    logger_->Noticef("Accepting account %s", account->name);
    if (base::Error err = ctl.Run({"account", "accept", account->name})) return err;
    for (const std::string& actor : account->actors) {
      logger_->Noticef("Accepting %s", actor);
      if (base::Error err = ctl.Run({"actor", "accept", actor})) return err;
    }
    return program_.Run({"register"});
  }

  base::Error Start() override {
    if (custom_command_.empty())
      return program_.Start(program_.bin(), program_.buildArgs({"serve"}));
    std::vector<std::string> words = SplitBlanks(custom_command_);
    // Skipping the first word is valid because SplitBlanks returns at least one. Empty words are
    // passed on as empty arguments: "run  -v" starts run with "", "-v", "--config" and the path.
    std::vector<std::string> args(words.begin() + 1, words.end());
    args.push_back("--config");
    args.push_back(program_.configPath());
    return program_.Start(words.front(), std::move(args));
  }

  base::Error Stop() override { return program_.Stop(); }
  bool Running() const override { return program_.Running(); }
  bool NoticeEnded() override { return program_.NoticeEnded(); }
  pid_t Pid() const override { return program_.Pid(); }
  std::shared_ptr<vesk::Client> InProcessClient() const override { return nullptr; }

 private:
  // Declared before program_ and so initialised first: the constructor copies the logger here
  // before moving it into program_.
  const std::shared_ptr<vesk::Logger> logger_;
  const std::string custom_command_;
  ExternalProgram program_;
};

std::unique_ptr<ClientPart> MakePart(std::string dirname, std::string bin,
                                     std::shared_ptr<vesk::Logger> logger,
                                     const ClientSettings& settings, ProgramStopTiming timing,
                                     std::shared_ptr<OneShotGroup> one_shots,
                                     vesk::ClientTiming client_timing) {
  if (settings.in_process) {
    // Built before the call, because dirname is moved away in it.
    std::string config_path = dirname + "/" + std::string(ClientRunner::kConfigFile);
    return MakeInProcessPart(std::move(dirname), std::move(config_path), std::move(logger),
                             settings, std::move(client_timing));
  }
  return std::make_unique<ExternalPart>(std::move(dirname), std::move(bin), std::move(logger),
                                        settings, timing, std::move(one_shots));
}

}  // namespace

// Members are initialised in the order of their declaration. part_ must stay last, since MakePart
// reads settings_ and takes dirname, from which config_path_ is made first.
ClientRunner::ClientRunner(std::string dirname, std::string vesk_client_bin,
                           std::shared_ptr<vesk::Logger> logger, ClientSettings settings,
                           ProgramStopTiming timing, std::shared_ptr<OneShotGroup> one_shots,
                           vesk::ClientTiming client_timing)
    : settings_(std::move(settings)),
      config_path_(dirname + "/" + std::string(kConfigFile)),
      part_(MakePart(std::move(dirname), std::move(vesk_client_bin), std::move(logger), settings_,
                     timing, std::move(one_shots), std::move(client_timing))) {}

base::Error ClientRunner::Setup(CmdRunner ctl) {
  if (base::Error err = part_->Prepare()) return err;
  if (!settings_.do_register) return base::Error();
  if (base::Error err = part_->Register(ctl)) return err;
  // The key is set only after a successful registration, and on the account named in the settings,
  // whereas acceptance of an external client uses the name from its file.
  if (settings_.apikey.empty()) return base::Error();
  return ctl.Run({"account", "set-apikey", settings_.name, Secret(settings_.apikey)});
}

base::Error ClientRunner::Start() {
  // A client that ended on its own still counts as Running() until NoticeEnded() reaps it. Asking
  // both lets it be started again without a Stop.
  if (part_->Running() && !part_->NoticeEnded()) {
    return base::Error::New(base::Format("Client '%s' already running", settings_.name));
  }
  return part_->Start();
}

base::Error ClientRunner::Stop() {
  if (!part_->Running()) {
    return base::Error::New(base::Format("Client '%s' is not running", settings_.name));
  }
  return part_->Stop();
}

}  // namespace tamsel
