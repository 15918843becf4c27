#include "cmd/vesk-tamsel/cmd/root.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "cmd/vesk-tamsel/cmd/bound_flag.h"
#include "cmd/vesk-tamsel/cmd/commands.h"
#include "config/config.h"
#include "version/version.h"
#include "vesk/logging.h"

namespace cmd {
namespace {

constexpr const char* kRootShort = "Vesk tamsel tests utility";
constexpr const char* kRootLong =
    "Vesk tamsel tests utility\n\nvesk-tamsel is a utility for setting up a full vesk "
    "environment from\na single configuration file.";
constexpr const char* kRunShort = "Run a tamsel";
constexpr const char* kRunLong = "Run a tamsel and interact on stdin/stdout";
constexpr const char* kSetupShort = "Setup a tamsel directory";

// CLI11 keeps one description per command. Ours have a short one, listed in the parent's
// help, and some a long one, shown on the command's own help; a subcommand's help also lists
// the flags it inherits from the root.
class HelpFormatter : public CLI::Formatter {
 public:
  void SetLong(const CLI::App* app, std::string text) { long_[app] = std::move(text); }

  std::string make_description(const CLI::App* app) const override {
    auto it = long_.find(app);
    return it == long_.end() ? CLI::Formatter::make_description(app) : it->second + "\n";
  }

  std::string make_footer(const CLI::App* app) const override {
    std::string out;
    if (const CLI::App* parent = app->get_parent()) {
      std::vector<const CLI::Option*> inherited = parent->get_options(
          [](const CLI::Option* o) { return o->nonpositional() && o->get_name() != "--help"; });
      if (!inherited.empty()) {
        out = make_group("Global Options", false, inherited);
        if (!out.empty() && out.front() == '\n') out.erase(0, 1);  // make_help put one before
        out += "\n";
      }
    }
    return out + CLI::Formatter::make_footer(app);
  }

 private:
  std::map<const CLI::App*, std::string> long_;
};

// The process's whole command shell: the commands, the variables the parser fills, the
// configuration loader and the command's logger.
class Shell {
 public:
  Shell();
  int Execute(std::vector<std::string> args);

 private:
  template <class T>
  void Bind(const std::string& key, const CLI::Option* option, const T* value) {
    auto flag = std::make_unique<BoundFlag<T>>(option, value);
    v_.BindFlag(key, *flag);
    flags_.push_back(std::move(flag));
  }
  void initConfig();
  CommandContext Context(const CLI::App& command) const;
  // The help command: the help of the command named in `args`, else the root's, on standard
  // output.
  void Help(const std::vector<std::string>& args) const;

  // Members in construction order: the loader and the variables before the commands that
  // refer to them.
  config::Config v_;
  std::vector<std::unique_ptr<config::Flag>> flags_;
  std::shared_ptr<vesk::Logger> logger_;

  version::Flags version_;
  bool debug_ = false;
  bool trace_ = false;
  std::string dsn_;
  std::string target_;
  std::vector<std::string> vars_;
  bool no_prompt_ = false;
  bool batch_ = false;
  bool auto_startup_ = false;
  std::vector<std::string> run_args_;
  std::vector<std::string> setup_args_;
  std::vector<std::string> help_args_;

  std::shared_ptr<HelpFormatter> formatter_ = std::make_shared<HelpFormatter>();
  CLI::App root_{kRootShort, "vesk-tamsel"};
  CLI::App* run_ = nullptr;
  CLI::App* setup_ = nullptr;
  CLI::App* help_ = nullptr;
  CLI::Option* dsn_opt_ = nullptr;
  CLI::Option* target_opt_ = nullptr;
};

Shell::Shell() {
  root_.formatter(formatter_);
  formatter_->SetLong(&root_, kRootLong);
  // Root flags are inherited: given after `run` or `setup`, they still reach the root.
  root_.fallthrough();

  version::InitFlags(root_, version_);
  Bind("logging.debug", root_.add_flag("-d,--debug", debug_, "Enable debug mode"), &debug_);
  Bind("logging.trace", root_.add_flag("--trace", trace_, "Enable trace mode"), &trace_);
  dsn_opt_ = root_.add_option("--dsn", dsn_, "Postgres dsn");
  target_opt_ =
      root_.add_option("--target", target_, "Target directory (default to a directory in /tmp)");
  Bind("target", target_opt_, &target_);
  Bind("var",
       root_.add_option("--var", vars_, "Configuration variable value (KEY=value)")
           ->delimiter(',')
           // One value per occurrence: the file name after "--var A=1" is no variable.
           ->allow_extra_args(false),
       &vars_);

  run_ = root_.add_subcommand("run", kRunShort);
  run_->formatter(formatter_);
  formatter_->SetLong(run_, kRunLong);
  run_->add_option("file", run_args_, "The environment's configuration file");
  Bind("no-prompt", run_->add_flag("--no-prompt", no_prompt_, "Disable the '>' prompt"),
       &no_prompt_);
  Bind("batch", run_->add_flag("--batch", batch_, "Enable the non-interactive mode"), &batch_);
  Bind("auto-startup", run_->add_flag("--auto-startup", auto_startup_, "Auto startup the clients"),
       &auto_startup_);

  setup_ = root_.add_subcommand("setup", kSetupShort);
  setup_->formatter(formatter_);
  setup_->add_option("file", setup_args_, "The environment's configuration file");

  // The parser's help command, beside its help flag.
  help_ = root_.add_subcommand("help", "Help about any command");
  help_->formatter(formatter_);
  // At most one command: the word after `help` names a command instead of running it.
  root_.require_subcommand(0, 1);
  help_->add_option("command", help_args_, "The command to explain");
}

void Shell::Help(const std::vector<std::string>& args) const {
  if (!args.empty()) {
    for (const CLI::App* command : root_.get_subcommands({})) {
      if (command->get_name() == args.front()) {
        std::cout << command->help(root_.get_name()) << std::flush;
        return;
      }
    }
    std::cout << "Unknown help topic '" << args.front() << "'\n";
  }
  // Not root_.help(): that gives the help of the command parsed, which is `help` itself.
  std::cout << formatter_->make_help(&root_, root_.get_name(), CLI::AppFormatMode::Normal)
            << std::flush;
}

// The configuration hook: runs after parsing, before the chosen command.
void Shell::initConfig() {
  v_.SetEnvPrefix("VESK_TAMSEL");
  v_.AutomaticEnv();
  vesk::LoggerOptions options;
  options.Debug = v_.GetBool("logging.debug");
  options.Trace = v_.GetBool("logging.trace");
  logger_ = vesk::GetLogger(options);
}

CommandContext Shell::Context(const CLI::App& command) const {
  CommandLineOverrides overrides;
  if (dsn_opt_->count() > 0) overrides.dsn = dsn_;
  if (target_opt_->count() > 0) overrides.target = target_;
  return CommandContext{command, v_, std::move(overrides), logger_};
}

// CLI11 reads "--dsn=" as "--dsn" without a value and takes the next argument instead. An
// empty value is a value here ("--dsn=" empties the file's dsn), so such an argument becomes
// the flag followed by an empty argument.
std::vector<std::string> SplitEmptyValues(std::vector<std::string> args) {
  static const char* const kValued[] = {"--dsn=", "--target=", "--var="};
  std::vector<std::string> out;
  bool options_end = false;
  for (std::string& arg : args) {
    if (arg == "--") options_end = true;
    bool split =
        !options_end && std::find(std::begin(kValued), std::end(kValued), arg) != std::end(kValued);
    if (split) {
      arg.pop_back();
      out.push_back(std::move(arg));
      out.emplace_back();
    } else {
      out.push_back(std::move(arg));
    }
  }
  return out;
}

int Shell::Execute(std::vector<std::string> args) {
  args = SplitEmptyValues(std::move(args));
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    root_.parse(args);
  } catch (const CLI::ParseError& e) {
    // Help requests are "errors" with status 0: CLI11 prints the help on standard output.
    if (root_.exit(e) == 0) return 0;
    std::cout << e.what() << '\n' << std::flush;
    return 255;
  }
  initConfig();
  if (run_->parsed()) {
    veskTamselRun(Context(*run_), run_args_);
  } else if (setup_->parsed()) {
    veskTamselSetup(Context(*setup_), setup_args_);
  } else if (help_->parsed()) {
    Help(help_args_);
  } else {
    version::Cmd(root_, version_, {});
  }
  return 0;
}

}  // namespace

int Execute(std::vector<std::string> args) {
  Shell shell;
  return shell.Execute(std::move(args));
}

int Execute(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Execute(std::move(args));
}

}  // namespace cmd
