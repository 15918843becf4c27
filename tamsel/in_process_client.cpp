/*
 * Runs a bus client as an object inside this process, behind the same ClientPart interface that a
 * runner uses for other kinds of client. Prepare builds the client from its configuration file,
 * Register takes it through acceptance by way of the administration tool, and Start and Stop
 * switch its services on and off. All of them work on the one client_ that Prepare stores, so
 * Prepare has to succeed first. Release or the destructor ends the connection.
 */
#include "tamsel/in_process_client.h"

#include <arpa/inet.h>

#include <utility>

#include "base/format.h"
#include "config/config.h"
#include "vesk/client_config.h"

namespace tamsel {
namespace {

using Status = vesk::api::Registration_Status;

base::Error WrongStatus(Status got, std::string_view wanted) {
  return base::Error::New(
      base::Format("Invalid return from Register: %s (should be '%s')", got, wanted));
}

class InProcessPart final : public ClientPart {
 public:
  InProcessPart(std::string dirname, std::string config_path, std::shared_ptr<vesk::Logger> logger,
                const ClientSettings& settings, vesk::ClientTiming timing)
      : dirname_(std::move(dirname)),
        config_path_(std::move(config_path)),
        logger_(std::move(logger)),
        name_(settings.name),
        timing_(std::move(timing)) {}

  // Covers a part that is dropped without Release. After a Release client_ is still set, so
  // Shutdown and Close run a second time here.
  ~InProcessPart() override {
    if (client_) {
      client_->Shutdown();
      client_->Close();
    }
  }

  base::Error Prepare() override {
    // A fresh loader; the flags are never parsed, so only their defaults count.
    config::Config conf;
    vesk::FlagSet flags;
    vesk::DefineAndBindFlags(conf, flags);
    conf.SetConfigFile(config_path_);
    if (base::Error err = conf.ReadInConfig()) return err;
    base::Result<vesk::COptions> options =
        vesk::COptionsFromConfig(conf, vesk::api::Account_Type::ACTOR, dirname_, logger_);
    if (!options.ok()) return options.error();

    // A copy, because the trust setting depends on the URL in the file and timing_ is const. The
    // URL has to be read before the options are moved into Create.
    vesk::ClientTiming timing = timing_;
    // Trust on first use, over loopback only (see the header).
    if (IsLoopbackUrl(options->ConnOptions.Url)) timing.system_roots_file = std::string();
    base::Result<std::shared_ptr<vesk::Client>> client =
        vesk::Client::Create(std::move(*options), logger_, timing);
    if (!client.ok()) return client.error();
    if (base::Error err = (*client)->CreateKey(false)) return err;
    if (base::Error err = (*client)->CreateCSR("localhost", "", name_, false)) return err;
    // client_ is published only once the key and the request exist. A failure earlier in Prepare
    // leaves it null, which Start and Release test for, and InProcessClient() never hands out a
    // half-prepared client.
    std::lock_guard<std::mutex> lock(mu_);
    client_ = std::move(*client);
    return base::Error();
  }

  // Uses client_ without a test, so it may only follow a successful Prepare. Each failing step
  // returns at once; acceptances already made by ctl are not undone.
  base::Error Register(const CmdRunner& ctl) override {
    if (base::Error err = client_->Connect()) return err;
    base::Result<Status> status = client_->Register();
    if (!status.ok()) return status.error();
    if (*status != Status::PENDING) return WrongStatus(*status, "pending");

    if (base::Error err = ctl.Run({"account", "accept", client_->ID().String()})) return err;
    // The actors as the registration's reply listed them.
    for (const vesk::ActorOptions& actor : client_->ActorOptions()) {
      if (base::Error err = ctl.Run({"actor", "accept", actor.Actor.Name})) return err;
    }

    status = client_->Register();
    if (!status.ok()) return status.error();
    if (*status != Status::ACCEPTED) return WrongStatus(*status, "accepted");

    client_->Close();
    return client_->Connect();
  }

  base::Error Start() override {
    if (!client_) return base::Error::New(base::Format("Client '%s' was not set up", name_));
    // The set-up connection goes before Startup opens the client's own.
    client_->Close();
    if (base::Error err = client_->Startup(true)) return err;
    // Set only after Startup succeeded, so a failed start leaves Running() false.
    running_ = true;
    return base::Error();
  }

  // Keeps client_, so InProcessClient() still returns it afterwards and Release can close it.
  base::Error Stop() override {
    client_->Shutdown();
    running_ = false;
    return base::Error();
  }

  // May be called when Prepare failed or never ran; there is nothing to close then.
  void Release() override {
    if (!client_) return;
    client_->Shutdown();
    running_ = false;
    client_->Close();
  }

  bool Running() const override { return running_; }
  // There is no child process whose end could be noticed, and so no process id either.
  bool NoticeEnded() override { return false; }
  pid_t Pid() const override { return 0; }
  std::shared_ptr<vesk::Client> InProcessClient() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return client_;
  }

 private:
  const std::string dirname_;
  const std::string config_path_;
  const std::shared_ptr<vesk::Logger> logger_;
  const std::string name_;
  const vesk::ClientTiming timing_;

  mutable std::mutex mu_;                 // guards client_ for InProcessClient()
  std::shared_ptr<vesk::Client> client_;  // set once, by Prepare
  bool running_ = false;
};

}  // namespace

bool IsLoopbackUrl(std::string_view url) {
  std::string host = vesk::client_rules::UrlHost(url);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
  }
  return false;
}

std::unique_ptr<ClientPart> MakeInProcessPart(std::string dirname, std::string config_path,
                                              std::shared_ptr<vesk::Logger> logger,
                                              const ClientSettings& settings,
                                              vesk::ClientTiming timing) {
  return std::make_unique<InProcessPart>(std::move(dirname), std::move(config_path),
                                         std::move(logger), settings, std::move(timing));
}

}  // namespace tamsel
