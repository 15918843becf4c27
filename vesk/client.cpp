/*
 * Implements the bus client: it opens the connection, learns which account it speaks for,
 * registers, and runs the actor services. State lives in Core, where one mutex guards the options
 * and the current ClientSession. A session is replaced as a whole: ConnectWith builds the next
 * one, swaps it in and then closes the old connection, so readers take a shared_ptr and work on
 * without the lock. Startup connects, starts the services and hands over to a Supervisor, which
 * repeats those steps through SupervisorOps; Shutdown undoes this in reverse. Network calls and
 * saver calls are made outside the Core mutex.
 */
#include "vesk/client.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "natsio/status.h"
#include "vesk/actor_service.h"
#include "vesk/api/control/client.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/file_persistent_store.h"
#include "vesk/logging.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/nats_adapters.h"
#include "vesk/tools/openssl.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

constexpr std::string_view kProtocolVersion = "3.0";

// Process-wide name and version of the program, shared by its clients. ConnectWith reads them
// while it prepares a connection, so a change shows on the next connection and not on one already
// open.
struct ClientIdentityTexts {
  std::mutex mu;
  std::string name;
  std::string version;
};

ClientIdentityTexts& IdentityTexts() {
  static ClientIdentityTexts texts;
  return texts;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or an empty
// path does not.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The roots of `der_roots` as one PEM text; "Cannot parse root ca: %s" for one that does not
// parse.
base::Result<std::string> RootsPem(const std::vector<std::string>& der_roots) {
  std::string pem;
  for (const std::string& der : der_roots) {
    // d2i_X509 advances the pointer it is given, so it gets a copy. The parse serves as a check;
    // the PEM text is encoded from the original bytes. An empty list gives an empty text, and one
    // bad root fails the whole call.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    tools::OpenSslPtr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
      return base::Error::New(
          base::Format("Cannot parse root ca: %s", tools::TakeOpenSslError("invalid certificate")));
    }
    pem += tools::EncodePEM("CERTIFICATE", der);
  }
  return pem;
}

// Whether the DER certificate `der` certifies `key`.
base::Error CheckCertificateKey(const std::string& der, const tools::PrivateKey& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  tools::OpenSslPtr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // The order of the tests keeps a null certificate or key away from X509_check_private_key. An
  // unreadable certificate, a missing key and a mismatch end in the same error.
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    tools::TakeOpenSslError("");
    return base::Error::New("The signed certificate does not match the private key");
  }
  return base::Error();
}

// Builds the two facades of a session, bus and control, on one connection with a common inbox
// prefix derived from `identity`. A zero `nats_timeout` leaves the facades' own default in place.
// The connection is moved into the session last because both wrappers are made from it first.
std::shared_ptr<ClientSession> MakeSession(uint64_t generation,
                                           std::shared_ptr<natsio::Connection> conn,
                                           std::string_view identity, bool authenticated,
                                           std::chrono::nanoseconds nats_timeout,
                                           const api::RpcTiming& rpc) {
  auto session = std::make_shared<ClientSession>();
  session->generation = generation;
  session->authenticated = authenticated;
  const std::string prefix = tools::InboxPrefixFor(identity);
  auto bus = std::make_shared<api::Client>(
      std::make_shared<tools::CustomInboxPrefixConn>(conn, prefix, rpc), rpc);
  auto control = std::make_shared<api::control::Client>(
      std::make_shared<tools::CustomInboxPrefixConn>(conn, prefix, rpc), rpc);
  if (nats_timeout.count() != 0) {
    bus->SetTimeout(nats_timeout);
    control->SetTimeout(nats_timeout);
  }
  session->conn = std::move(conn);
  session->bus = std::move(bus);
  session->control = std::move(control);
  return session;
}

}  // namespace

void SetClientIdentity(std::string name, std::string version) {
  ClientIdentityTexts& texts = IdentityTexts();
  std::lock_guard lock(texts.mu);
  texts.name = std::move(name);
  texts.version = std::move(version);
}

// ---- rules ----

namespace client_rules {

std::string ConnectionName(std::string_view name, std::string_view client_name,
                           std::string_view client_version) {
  std::string text = base::Format("%s@%s", name, kProtocolVersion);
  if (client_name.empty() && client_version.empty()) return text;
  return base::Format("%s(%s@%s)", text, client_name, client_version);
}

std::string UrlHost(std::string_view url) {
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    size_t close = url.find(']');
    return std::string(url.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

// Only a gateway account is looked up by its token. "webhook:abc" gives "abc", any other token is
// used whole, and the plain token "gateway" falls back to the account name.
std::string WhoAmIIdentifier(const COptions& options, std::string_view token) {
  if (options.Type != api::Account_Type::GATEWAY || token == "gateway") return options.Name;
  constexpr std::string_view kWebhook = "webhook:";
  if (token.starts_with(kWebhook)) return std::string(token.substr(kWebhook.size()));
  return std::string(token);
}

// Replaces the Actor part of configured entries by the daemon's entry of the same name and keeps
// their Service part; daemon actors left over are appended. With a and b configured and b1, c, b2
// from the daemon, where b1 and b2 share the name b, the result is a unchanged, b with the data of
// b2, then c.
std::vector<vesk::ActorOptions> MergeDaemonActors(std::vector<vesk::ActorOptions> configured,
                                                  const std::vector<api::Actor>& daemon) {
  std::map<std::string, const api::Actor*, std::less<>> by_name;
  std::vector<std::string> order;  // first appearance, for a stable order of the leftovers
  for (const api::Actor& a : daemon) {
    auto [it, inserted] = by_name.insert_or_assign(a.Name, &a);
    if (inserted) order.push_back(a.Name);
  }
  for (vesk::ActorOptions& options : configured) {
    auto it = by_name.find(options.Actor.Name);
    if (it == by_name.end()) continue;
    options.Actor = *it->second;
    // Erasing marks the daemon's entry as used, so the loop below does not append it again. If two
    // configured entries share a name, the first takes the daemon's data and the second stays as
    // it was.
    by_name.erase(it);
  }
  for (const std::string& name : order) {
    auto it = by_name.find(name);
    if (it != by_name.end()) configured.push_back(vesk::ActorOptions{.Actor = *it->second});
  }
  return configured;
}

// Here the reply decides which actors exist and in what order; the configured list contributes the
// Service part by name. A configured actor missing from the reply is dropped, and a new one gets
// default service options. The map points into `configured`, which must stay unchanged until the
// result is built.
std::vector<vesk::ActorOptions> RebuildFromRegistration(
    const std::vector<vesk::ActorOptions>& configured, const std::vector<api::Actor>& reply) {
  std::map<std::string, const ServiceOptions*, std::less<>> services;
  for (const vesk::ActorOptions& options : configured) {
    services.insert_or_assign(options.Actor.Name, &options.Service);
  }
  std::vector<vesk::ActorOptions> rebuilt;
  rebuilt.reserve(reply.size());
  for (const api::Actor& a : reply) {
    auto it = services.find(a.Name);
    rebuilt.push_back(vesk::ActorOptions{
        .Actor = a, .Service = it == services.end() ? ServiceOptions{} : *it->second});
  }
  return rebuilt;
}

}  // namespace client_rules

// ---- the client's shared state ----

// What the client's actors, the processing-end worker and the administration facade reach: it
// outlives the Client object (they hold it weakly), so a service still stopping while the client
// is destroyed can announce its leaving.
struct Client::Core : ActorHost, std::enable_shared_from_this<Client::Core> {
  std::shared_ptr<Logger> log;
  std::shared_ptr<logger::SentryReporter> sentry;  // null without a DSN
  ClientTiming timing;
  // Raised by every ConnectWith, including attempts that fail, so no two connections of a client
  // share a number. The first one gets 1.
  std::atomic<uint64_t> generations{0};
  // Weak because the Client owns this Core; a strong pointer would keep both alive for good. It is
  // empty until Create has built the Client.
  std::weak_ptr<Client> client;
  std::unique_ptr<ActorTable> actors;
  std::unique_ptr<ProcessingEndDelivery> delivery;

  mutable std::mutex mu;  // guards options and session
  COptions options;
  std::shared_ptr<const ClientSession> session;

  std::shared_ptr<const ClientSession> CurrentSession() const {
    std::lock_guard lock(mu);
    return session;
  }
  COptions Options() const {
    std::lock_guard lock(mu);
    return options;
  }
  // Publishes `next` (may be null) and returns the session it replaces.
  std::shared_ptr<const ClientSession> Swap(std::shared_ptr<const ClientSession> next) {
    // Handing the old session back lets the caller close its connection after the lock is
    // released.
    std::lock_guard lock(mu);
    return std::exchange(session, std::move(next));
  }

  // ActorHost
  std::shared_ptr<const ClientSession> Session() const override { return CurrentSession(); }
  SessionSource Sessions() const override {
    // The delivery worker inside Core is given this source, so capturing Core strongly would form
    // a cycle. Once Core is gone the source yields null, the same answer as for a closed client.
    return [weak = weak_from_this()]() -> std::shared_ptr<const ClientSession> {
      std::shared_ptr<const Core> core = weak.lock();
      return core ? core->CurrentSession() : nullptr;
    };
  }
  std::shared_ptr<Logger> Log() const override { return log; }
  base::Error ReportProcessingEnd(const api::UUID& actor, const api::ProcessingContext& ctx,
                                  api::ActorProcessingState_Status status,
                                  std::vector<api::LogMessage> messages) override {
    return delivery->Report(actor, ctx, status, std::move(messages));
  }
  std::shared_ptr<Client> GetClient() override { return client.lock(); }
};

// The supervisor's view of its client.
class Client::SupervisorOps : public Supervisor::Ops {
 public:
  // Keeps a plain reference, so the client must outlive the supervisor; the client's destructor
  // sees to that by calling Shutdown first. The methods called here must not lock run_mu_, since
  // Shutdown holds it across the supervisor's Stop.
  explicit SupervisorOps(Client& client) : client_(client) {}
  void SetSink(Supervisor::Sink sink) { sink_ = std::move(sink); }

  std::optional<uint64_t> CurrentGeneration() override {
    std::shared_ptr<const ClientSession> session = client_.Session();
    if (!session) return std::nullopt;
    return session->generation;
  }
  base::Error StopServices() override { return client_.StopServices(); }
  void Close() override { client_.Close(); }
  // Reuses the sink set before the first connection, so the loss of a later connection is reported
  // to the same supervisor.
  base::Error Reconnect() override { return client_.ConnectWith(sink_); }
  base::Error StartServices() override { return client_.StartServices(); }
  void ForceRetry() override { client_.core_->delivery->ForceRetry(); }

 private:
  Client& client_;
  Supervisor::Sink sink_;
};

base::Result<std::shared_ptr<Client>> Client::Create(COptions options, std::shared_ptr<Logger> log,
                                                     ClientTiming timing) {
  // One of ID and name is enough. A name, when given, must also pass as a single subject token,
  // and both checks come before the store is opened.
  if (options.ID.IsZero() && options.Name.empty()) {
    return base::Error::New("Account ID and name both missing");
  }
  if (!options.Name.empty() && api::CheckSubjectParam(options.Name)) {
    return base::Error::New(
        base::Format("Invalid account name %q: it must be a single subject token", options.Name));
  }
  if (!options.PersistentStore) {
    base::Result<std::shared_ptr<FilePersistentStore>> store = NewFilePersistentStore("pstore.db");
    if (!store.ok()) return store.error();
    options.PersistentStore = *store;
  }
  base::Result<SentryLogging> logging = WithSentry(std::move(log), options.SentryDSN);
  if (!logging.ok()) return logging.error();

  auto core = std::make_shared<Core>();
  core->log = logging->log;
  core->sentry = logging->reporter;
  core->timing = std::move(timing);
  core->actors = std::make_unique<ActorTable>(std::weak_ptr<ActorHost>(core));
  // Takes the store from `options`, so it must stand before the next statement moves `options`
  // into Core.
  core->delivery = std::make_unique<ProcessingEndDelivery>(
      core->Sessions(), core->log, options.PersistentStore, core->timing.processing_end);
  core->options = std::move(options);
  std::shared_ptr<Client> client(new Client(core));
  core->client = client;
  return client;
}

Client::Client(std::shared_ptr<Core> core)
    : core_(std::move(core)),
      admin_([weak = std::weak_ptr<Core>(core_)]() -> std::shared_ptr<const api::control::Client> {
        std::shared_ptr<Core> core = weak.lock();
        if (!core) return nullptr;
        std::shared_ptr<const ClientSession> session = core->CurrentSession();
        return session ? session->control : nullptr;
      }) {}

Client::~Client() {
  // Shutdown does nothing for a client that was not started, so Close is still needed for one that
  // merely called Connect.
  Shutdown();
  Close();
}

// ---- accessors ----

COptions Client::GetOptions() const { return core_->Options(); }

api::UUID Client::ID() const {
  std::lock_guard lock(core_->mu);
  return core_->options.ID;
}

std::string Client::Name() const {
  std::lock_guard lock(core_->mu);
  return core_->options.Name;
}

std::vector<vesk::ActorOptions> Client::ActorOptions() const {
  std::lock_guard lock(core_->mu);
  return core_->options.ActorList;
}

std::shared_ptr<PersistentStore> Client::GetPersistentStore() const {
  std::lock_guard lock(core_->mu);
  return core_->options.PersistentStore;
}

std::shared_ptr<Logger> Client::Log() const { return core_->log; }

std::shared_ptr<natsio::Connection> Client::GetConn() const {
  std::shared_ptr<const ClientSession> session = core_->CurrentSession();
  return session ? session->conn : nullptr;
}

std::shared_ptr<const ClientSession> Client::Session() const { return core_->CurrentSession(); }

SessionSource Client::Sessions() const { return core_->Sessions(); }

// ---- connection and identity ----

base::Error Client::Connect() { return ConnectWith(nullptr); }

// Opens a connection from a snapshot of the options, settles the identity, and then publishes a
// new session. A failure up to and including the opening leaves the current session in place; a
// failed WhoAmI closes the new connection and the old one and leaves the client without a session.
// `sink` receives the generation of a lost connection and may be empty.
base::Error Client::ConnectWith(std::function<void(uint64_t)> sink) {
  const COptions options = core_->Options();
  const ClientTiming& timing = core_->timing;
  Logger& log = *core_->log;
  // Drawn before the connection exists because the disconnect callback below carries it.
  const uint64_t generation = ++core_->generations;

  natsio::Options conn_options;
  conn_options.url = options.ConnOptions.Url;
  {
    ClientIdentityTexts& texts = IdentityTexts();
    std::lock_guard lock(texts.mu);
    conn_options.name = client_rules::ConnectionName(options.Name, texts.name, texts.version);
  }
  if (options.ConnOptions.Timeout.count() > 0) {
    // Rounds up, so a timeout of 200 microseconds becomes 1 ms and not 0.
    conn_options.connect_timeout =
        std::chrono::ceil<std::chrono::milliseconds>(options.ConnOptions.Timeout);
  }
  conn_options.secure = true;
  conn_options.ping_interval = timing.ping_interval;
  if (options.ConnOptions.AsyncErrorCB) {
    conn_options.on_async_error = [cb = options.ConnOptions.AsyncErrorCB](
                                      const std::string* subject, const base::Error& err) {
      // An exception from the user's callback ends here instead of travelling into the connection
      // that called it.
      try {
        cb(subject, err);
      } catch (...) {
      }
    };
  }
  if (sink) {
    // The number lets the receiver tell the loss of the current connection from a late report
    // about one that was already replaced.
    conn_options.on_disconnected = [sink = std::move(sink), generation] { sink(generation); };
  }

  const bool with_cert = !options.TLS.Certificate.empty();
  if (with_cert) {
    log.Debugf("Using TLS cert to connect");
    if (!options.TLS.PrivKey) return base::Error::New("No private key for the certificate");
    base::Result<std::string> key_der = tools::MarshalECPrivateKey(options.TLS.PrivKey);
    if (!key_der.ok()) return key_der.error();
    conn_options.cert_chain_pem = tools::EncodePEM("CERTIFICATE", options.TLS.Certificate);
    conn_options.private_key_pem = tools::EncodePEM("EC PRIVATE KEY", *key_der);
  } else {
    log.Noticef("Anonymous connection");
  }
  // Configured roots are used in place of the system file, not in addition to it, and one that
  // does not parse fails the connect.
  if (!options.TLS.RootCAs.empty()) {
    base::Result<std::string> roots = RootsPem(options.TLS.RootCAs);
    if (!roots.ok()) return roots.error();
    conn_options.ca_pem = std::move(*roots);
  } else {
    const std::string system_roots =
        timing.system_roots_file.value_or(X509_get_default_cert_file());
    if (IsRegularFile(system_roots)) {
      conn_options.ca_file = system_roots;
    } else if (!with_cert) {
      log.Noticef(
          "Warning: no trusted roots: the server's certificate is accepted without "
          "verification");
      conn_options.skip_server_verification = true;
    }
  }
  if (!conn_options.skip_server_verification) {
    conn_options.expected_hostname = client_rules::UrlHost(conn_options.url);
  }

  base::Result<std::shared_ptr<natsio::Connection>> opened =
      natsio::Connection::Connect(conn_options);
  if (!opened.ok()) return opened.error();
  std::shared_ptr<natsio::Connection> conn = *opened;

  std::string identity;
  if (with_cert) {
    // The session's inbox prefix needs the account ID, which is not known yet, so this one
    // question goes through a temporary client on a WhoAmIConn.
    api::Client who(std::make_shared<tools::WhoAmIConn>(conn, timing.rpc), timing.rpc);
    who.SetTimeout(timing.whoami_timeout);
    base::Result<api::Account> account =
        who.WhoAmI->WhoAmI(client_rules::WhoAmIIdentifier(options, conn_options.token));
    if (!account.ok()) {
      conn->Close();
      if (std::shared_ptr<const ClientSession> old = core_->Swap(nullptr)) old->conn->Close();
      return account.error();
    }
    {
      std::lock_guard lock(core_->mu);
      // The daemon's answer overrides the configured ID, name and type, and the Type test further
      // down relies on it.
      core_->options.ID = account->ID;
      core_->options.Name = account->Name;
      core_->options.Type = account->Type;
    }
    identity = account->ID.String();
  } else {
    identity = tools::AnonymousIdentity();
  }

  // The new session is published before the old connection is closed, so a caller asking for the
  // session in between finds a usable one.
  std::shared_ptr<const ClientSession> old = core_->Swap(
      MakeSession(generation, conn, identity, with_cert, options.NatsTimeout, timing.rpc));
  if (old) old->conn->Close();

  bool refresh = false;
  {
    std::lock_guard lock(core_->mu);
    refresh = !core_->options.ID.IsZero() && core_->options.Type == api::Account_Type::ACTOR;
  }
  // Has to follow the swap, because UpdateActors asks through the current session and addresses
  // the account by its ID. A failure is merely logged: the connection stands and the actor list
  // stays as it was.
  if (refresh) {
    if (base::Error err = UpdateActors()) log.Debugf("Could not refresh the actor list: %s", err);
  }
  return base::Error();
}

void Client::Close() {
  // A second call finds a null session and does nothing.
  if (std::shared_ptr<const ClientSession> old = core_->Swap(nullptr)) old->conn->Close();
}

base::Result<api::Account> Client::WhoAmI(std::string_view identifier) {
  std::shared_ptr<const ClientSession> session = core_->CurrentSession();
  if (!session) return natsio::ErrConnectionClosed();
  const ClientTiming& timing = core_->timing;
  api::Client who(std::make_shared<tools::WhoAmIConn>(session->conn, timing.rpc), timing.rpc);
  who.SetTimeout(timing.whoami_timeout);
  base::Result<api::Account> account = who.WhoAmI->WhoAmI(identifier);
  if (!account.ok()) return account.error();

  // The account data is stored even if the session was replaced during the request. The lock is
  // then held through the comparison, so session and options are read directly; CurrentSession
  // would lock the same mutex again.
  std::lock_guard lock(core_->mu);
  core_->options.ID = account->ID;
  core_->options.Name = account->Name;
  core_->options.Type = account->Type;
  // The facades answer on the account's prefix from now on (unless the session moved on).
  if (core_->session == session) {
    // The generation and connection are carried over, so the supervisor sees the same session and
    // nothing is reconnected.
    core_->session = MakeSession(session->generation, session->conn, account->ID.String(),
                                 session->authenticated, core_->options.NatsTimeout, timing.rpc);
  }
  return account;
}

base::Result<std::vector<api::Actor>> Client::ClientGetActors() {
  std::shared_ptr<const ClientSession> session = core_->CurrentSession();
  if (!session) return natsio::ErrConnectionClosed();
  base::Result<api::ClientGetActorsReply> reply =
      session->bus->NewClientAPI(ID().String()).GetActors();
  if (!reply.ok()) return reply.error();
  return std::move(reply->Actors);
}

base::Error Client::UpdateActors() {
  // The request runs before the lock is taken, since it may wait for the network and itself locks
  // the mutex through ID().
  base::Result<std::vector<api::Actor>> actors = ClientGetActors();
  if (!actors.ok()) return actors.error();
  std::lock_guard lock(core_->mu);
  core_->options.ActorList =
      client_rules::MergeDaemonActors(std::move(core_->options.ActorList), *actors);
  return base::Error();
}

// ---- TLS identity and registration ----
//
// The TLSOptions steps run on a copy, outside the lock (they call the saver); the material they
// made is then stored.

base::Error Client::CreateKey(bool force) {
  TLSOptions tls = core_->Options().TLS;
  base::Error err = tls.CreateKey(force);
  // ErrAlreadyExists means there is nothing new to store. After any other outcome the keys held by
  // the copy are stored and the error is still returned.
  if (err.Is(ErrAlreadyExists())) return err;
  std::lock_guard lock(core_->mu);
  core_->options.TLS.PrivKey = tls.PrivKey;
  core_->options.TLS.PubKey = tls.PubKey;
  return err;
}

base::Error Client::CreateCSR(std::string_view hosts, const std::string& organization,
                              const std::string& common_name, bool force) {
  TLSOptions tls = core_->Options().TLS;
  const std::string csr_before = tls.CSR;
  base::Error err = tls.CreateCSR(hosts, organization, common_name, force);
  // An unchanged CSR is the sign that the step made nothing, whatever the error says. If it did
  // change, the certificate is copied along with it, so the two stay as the step left them.
  if (tls.CSR == csr_before) return err;  // nothing made
  std::lock_guard lock(core_->mu);
  core_->options.TLS.CSR = tls.CSR;
  core_->options.TLS.Certificate = tls.Certificate;
  return err;
}

// Sends the account's data and actors, then takes over the reply in steps: ID, signed certificate,
// server root, actor list. Each step is stored before the next begins, so an error return keeps
// the earlier ones. A certificate received here is used from the next connect on; the open session
// is not changed.
base::Result<api::Registration_Status> Client::Register() {
  std::shared_ptr<const ClientSession> session = core_->CurrentSession();
  if (!session) return natsio::ErrConnectionClosed();
  const COptions options = core_->Options();

  api::RegistrationRequest req;
  // An authenticated session is already known by its ID, so it sends just its actors through
  // Update. An anonymous one introduces itself with name, type and CSR through Register.
  if (!session->authenticated) {
    req.Name = options.Name;
    req.Type = options.Type;
    req.CSR = tools::EncodePEM("CERTIFICATE REQUEST", options.TLS.CSR);
  }
  for (const vesk::ActorOptions& a : options.ActorList) req.ActorList.push_back(a.Actor);

  const api::SvcRegistrationClient& stub = *session->bus->SvcRegistration;
  base::Result<api::Registration> reply =
      session->authenticated ? stub.Update(options.ID.String(), req) : stub.Register(req);
  if (!reply.ok()) return reply.error();

  std::shared_ptr<TLSOptionsSaver> saver;
  {
    std::lock_guard lock(core_->mu);
    // Fills a missing ID but does not replace one that is already set.
    if (core_->options.ID.IsZero() && !reply->ID.IsZero()) core_->options.ID = reply->ID;
    saver = core_->options.TLS.TLSSaver;
  }
  if (!reply->SignedCertificate.empty()) {
    std::optional<tools::PemBlock> block = tools::DecodePEM(reply->SignedCertificate);
    if (!block) return base::Error::New("Could not decode PEM SignedCertificate");
    // Checked before storing, so a certificate for another key leaves the current one in place.
    if (base::Error err = CheckCertificateKey(block->bytes, options.TLS.PrivKey)) return err;
    {
      std::lock_guard lock(core_->mu);
      core_->options.TLS.Certificate = block->bytes;
    }
    if (saver) {
      if (base::Error err = saver->SetCertificate(block->bytes)) return err;
    }
  }
  if (!reply->ServerCA.empty()) {
    std::optional<tools::PemBlock> block = tools::DecodePEM(reply->ServerCA);
    if (!block) return base::Error::New("Could not decode PEM ServerCA");
    // The received root replaces the whole list of roots.
    std::vector<std::string> roots{block->bytes};
    {
      std::lock_guard lock(core_->mu);
      core_->options.TLS.RootCAs = roots;
    }
    if (saver) {
      if (base::Error err = saver->SetRootCAs(roots)) return err;
    }
  }
  {
    std::lock_guard lock(core_->mu);
    core_->options.ActorList =
        client_rules::RebuildFromRegistration(core_->options.ActorList, reply->ActorList);
  }
  return reply->RegistrationStatus;
}

// ---- services ----

base::Error Client::StartServices() {
  struct ToStart {
    std::shared_ptr<Actor> actor;
    std::shared_ptr<ActorService> service;
  };
  std::vector<ToStart> todo;
  for (const vesk::ActorOptions& options : ActorOptions()) {
    // An actor without a service type has nothing to run here and is left out.
    if (options.Service.Type.empty()) continue;
    base::Result<std::shared_ptr<Actor>> actor = core_->actors->ForService(options);
    if (!actor.ok()) return actor.error();
    std::shared_ptr<ActorService> service;
    try {
      service = MakeActorService(options.Service.Type, **actor);
    } catch (const std::exception& e) {
      return base::Error::New(
          base::Format("Error making actor service %s: %s", options.Service.Type, e.what()));
    }
    if (!service) {
      return base::Error::New(base::Format("No such actor service: %s", options.Service.Type));
    }
    todo.push_back({std::move(*actor), std::move(service)});
  }
  for (ToStart& s : todo) {
    base::Result<std::unique_ptr<RunningService>> running =
        StartupService(s.actor, std::move(s.service), core_->timing.serving);
    if (!running.ok()) {
      core_->log->Errorf("Error starting actor %s: %s", s.actor->Name, running.error());
      if (base::Error err = StopServices()) {
        core_->log->Errorf("Error shutting down actors: %s", err);
      }
      return running.error();
    }
    // Held just for the append, not while a service starts up.
    std::lock_guard lock(services_mu_);
    services_.push_back(std::move(*running));
  }
  return base::Error();
}

base::Error Client::StopServices() {
  base::Error last;
  for (;;) {
    // Each service is taken out of the list under the lock and shut down after its release, in the
    // order of starting. Looking at the list anew on every round also catches a service added in
    // the meantime.
    std::unique_ptr<RunningService> service;
    {
      std::lock_guard lock(services_mu_);
      if (services_.empty()) break;
      service = std::move(services_.front());
      services_.erase(services_.begin());
    }
    last = service->Shutdown();
    if (last) core_->log->Errorf("Error shutting down actor: %s", last);
  }
  return last;
}

// Brings the client up under run_mu_, which Shutdown takes too, so the two cannot overlap. With
// ForceStart a failed connect is not fatal: the supervisor is armed to retry and the services are
// not started here. A failure to start services is returned in any case, after closing the
// connection.
base::Error Client::Startup(bool restart_services) {
  std::lock_guard lock(run_mu_);
  if (supervisor_) return base::Error::New("The client is already running");
  // On every way out: the error lines reported so far have gone to Sentry.
  struct FlushSentry {
    // Declared after the lock guard, so it is destroyed first, and the flush, given up to 5
    // seconds, runs with run_mu_ still held.
    logger::SentryReporter* reporter;
    ~FlushSentry() {
      if (reporter != nullptr) (void)reporter->Flush(std::chrono::seconds(5));
    }
  } flush{core_->sentry.get()};

  auto ops = std::make_unique<SupervisorOps>(*this);
  // The supervisor refers to *ops, so `ops` is declared first and destroyed last on an early
  // return. Moving the unique_ptr into the member later leaves the object where it is, and the
  // reference stays valid.
  auto supervisor =
      std::make_unique<Supervisor>(*ops, core_->log, restart_services, core_->timing.retry);
  ops->SetSink(supervisor->DisconnectSink());
  if (base::Error err = ConnectWith(supervisor->DisconnectSink())) {
    if (!GetOptions().ForceStart) return err;
    supervisor->ArmRetry();
  } else if (base::Error err = StartServices()) {
    Close();
    return err;
  }
  core_->delivery->Start();
  supervisor->Start();
  supervisor_ops_ = std::move(ops);
  supervisor_ = std::move(supervisor);
  running_ = true;
  return base::Error();
}

void Client::Shutdown() {
  std::lock_guard lock(run_mu_);
  // Makes the call harmless on a client that was not started or is already shut down.
  if (!supervisor_) return;
  supervisor_->Stop();  // stops the services and closes the connection
  // The supervisor goes before the operations object it refers to.
  supervisor_.reset();
  supervisor_ops_.reset();
  // Comes after the services have stopped, because their actors report a processing end through
  // this worker.
  core_->delivery->Stop();
  running_ = false;
}

bool Client::Running() const { return running_; }

// ---- actors ----

void Client::AddActor(vesk::ActorOptions options) {
  // Changes the list and nothing else: the actor's service starts when StartServices next runs,
  // and an entry of the same name is not looked for.
  std::lock_guard lock(core_->mu);
  core_->options.ActorList.push_back(std::move(options));
}

std::optional<vesk::ActorOptions> Client::GetActorOptions(const api::UUID& id) const {
  return FindActorOptions(ActorOptions(), id);
}

std::optional<vesk::ActorOptions> Client::GetActorOptionsByName(std::string_view name) const {
  return FindActorOptionsByName(ActorOptions(), name);
}

std::shared_ptr<Actor> Client::GetActor(const api::UUID& id) {
  // An actor object that already exists is returned without a look at the options. Otherwise one
  // is made from the configured entry, and an unknown ID gives null.
  if (std::shared_ptr<Actor> actor = core_->actors->Find(id)) return actor;
  std::optional<vesk::ActorOptions> options = GetActorOptions(id);
  return options ? core_->actors->GetOrMake(*options) : nullptr;
}

std::shared_ptr<Actor> Client::GetActorByName(std::string_view name) {
  // The table is searched by ID, so a name is first resolved through the configured list; an
  // unknown name gives null.
  std::optional<vesk::ActorOptions> options = GetActorOptionsByName(name);
  return options ? core_->actors->GetOrMake(*options) : nullptr;
}

}  // namespace vesk
