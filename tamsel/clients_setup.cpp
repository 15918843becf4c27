// Tamsel's preparation of the clients and HTTP gateways: their files, runners and Setup.

#include "base/files.h"
#include "base/format.h"
#include "tamsel/masking_logger.h"
#include "tamsel/names.h"
#include "tamsel/tamsel.h"

namespace tamsel {
namespace {

const std::string* KeyText(const SettingsEntry& e) { return e.key.AsString(); }

}  // namespace

base::Error Tamsel::setupClients() {
  for (RawSettings& entry : options_.Clients) {
    ClientSettings settings;
    if (base::Error err = writeClientConf(entry, settings)) return err;
    if (base::Error err = setupClient(settings)) return err;
  }
  for (RawSettings& entry : options_.HTTP) {
    HTTPSettings settings;
    if (base::Error err = writeHTTPConf(entry, settings)) return err;
    if (base::Error err = setupHTTP(settings)) return err;
  }
  return base::Error();
}

base::Error Tamsel::writeClientConf(RawSettings& entry, ClientSettings& settings) {
  settings = ClientSettings{};
  // The document's own entry: the substitution and the removal of the orchestrator's keys stay
  // in the document.
  if (base::Error err = applyVars(entry, options_.Vars)) return err;

  // The orchestrator's own keys are taken, and removed from the file, only with their type.
  std::vector<bool> drop(entry.size(), false);
  for (size_t i = 0; i < entry.size(); ++i) {
    const SettingsEntry& e = entry.entries()[i];
    const std::string* key = KeyText(e);
    if (key == nullptr) continue;
    const auto* text = e.value.AsString();
    const auto* flag = e.value.AsBool();
    if (*key == "apikey" && text != nullptr) {
      settings.apikey = *text;
      drop[i] = true;
    } else if (*key == "register" && flag != nullptr) {
      settings.do_register = *flag;
      drop[i] = true;
    } else if (*key == "autostart" && flag != nullptr) {
      settings.autostart = *flag;
      drop[i] = true;
    } else if (*key == "inprocess" && flag != nullptr) {
      settings.in_process = *flag;
      drop[i] = true;
    } else if (*key == "custom-vesk-client" && text != nullptr) {
      settings.custom_vesk_client = *text;
      drop[i] = true;
    } else if (*key == "account-name" && text != nullptr) {
      settings.name = *text;
    }
  }
  // From here on no log line shows the key.
  secrets_->Add(settings.apikey);
  std::vector<SettingsEntry> kept;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(entry.entries()[i]));
  }
  entry.entries() = std::move(kept);

  if (base::Error err = CheckPathName("Client account-name", settings.name)) return err;
  base::Result<base::Dir> dir =
      work_dir_.MakeDirAll("client-" + settings.name, 0700, base::Dir::kExactMode);
  if (!dir.ok()) return dir.error();
  // A second substitution, over values already substituted above: a variable whose value is
  // itself "$NAME" is replaced once more here.
  base::Result<std::string> yaml = marshalSettings(entry, options_.Vars);
  if (!yaml.ok()) return yaml.error();
  return dir->WriteFile(ClientRunner::kConfigFile, *yaml, 0600);
}

base::Error Tamsel::writeHTTPConf(RawSettings& entry, HTTPSettings& settings) {
  settings = HTTPSettings{};
  if (base::Error err = applyVars(entry, options_.Vars)) return err;
  for (const SettingsEntry& e : entry) {
    const std::string* key = KeyText(e);
    if (key == nullptr) continue;
    if (*key == "account-name" && e.value.AsString() != nullptr) {
      settings.name = *e.value.AsString();
    } else if (*key == "autostart" && e.value.AsBool() != nullptr) {
      settings.autostart = *e.value.AsBool();
    }
  }
  if (base::Error err = CheckPathName("HTTP account-name", settings.name)) return err;
  base::Result<base::Dir> dir =
      work_dir_.MakeDirAll("http-" + settings.name, 0700, base::Dir::kExactMode);
  if (!dir.ok()) return dir.error();
  // A second substitution, as for the clients.
  base::Result<std::string> yaml = marshalSettings(entry, options_.Vars);
  if (!yaml.ok()) return yaml.error();
  return dir->WriteFile(HTTPRunner::kConfigFile, *yaml, 0600);
}

base::Error Tamsel::setupClient(const ClientSettings& settings) {
  auto runner =
      std::make_shared<ClientRunner>(wd("client-" + settings.name), BinPath("vesk-client"), log_,
                                     settings, timing_.programs, one_shots_, timing_.in_process);
  AddProgram(settings.name, runner);
  return runner->Setup(VeskCtl);
}

base::Error Tamsel::setupHTTP(const HTTPSettings& settings) {
  auto runner = std::make_shared<HTTPRunner>(wd("http-" + settings.name), BinPath("vesk-http"),
                                             log_, settings, timing_.programs, one_shots_);
  AddProgram(settings.name, runner);
  return runner->Setup(VeskCtl);
}

}  // namespace tamsel
