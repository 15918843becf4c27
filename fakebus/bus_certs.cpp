#include "fakebus/bus_certs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"

namespace fakebus {
namespace {

namespace fs = std::filesystem;
using vesk::tools::CertAuthority;

std::string Join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// Writes `content` to `path` (mode 0600) through a temporary file renamed into place.
base::Error WriteSecret(const std::string& path, std::string_view content) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  base::UniqueFd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::Error::New(base::Format("%s: %s", tmp, base::ErrnoText(errno)));
  if (int err = base::WriteAll(fd.get(), content); err != 0) {
    ::unlink(tmp.c_str());
    return base::Error::New(base::Format("%s: %s", tmp, base::ErrnoText(err)));
  }
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Error::New(base::Format("%s: %s", path, base::ErrnoText(err)));
  }
  return {};
}

// Writes each (name, content) into `dir`; the paths.
base::Result<std::vector<std::string>> WriteAllSecrets(
    const std::string& dir, const std::vector<std::pair<std::string_view, std::string>>& files) {
  std::vector<std::string> paths;
  for (const auto& [name, content] : files) {
    paths.push_back(Join(dir, name));
    if (base::Error err = WriteSecret(paths.back(), content)) return err;
  }
  return paths;
}

// A value of the nats-server's configuration language, in double quotes.
base::Result<std::string> ConfString(const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return base::Error::New(
          base::Format("cannot name %q in the nats-server's configuration", text));
    }
  }
  return "\"" + text + "\"";
}

base::Result<std::shared_ptr<const CertAuthority>> LoadCa(const std::string& dir,
                                                          std::string_view cert_name,
                                                          std::string_view key_name) {
  base::Result<std::string> cert = base::ReadFile(Join(dir, cert_name));
  if (!cert.ok()) return cert.error();
  base::Result<std::string> key = base::ReadFile(Join(dir, key_name));
  if (!key.ok()) return key.error();
  base::Result<CertAuthority> ca = CertAuthority::FromPem(*cert, *key);
  if (!ca.ok()) return base::Error::New(Join(dir, cert_name) + ": " + ca.error().Text());
  return std::make_shared<const CertAuthority>(std::move(*ca));
}

}  // namespace

base::Result<std::vector<std::string>> GenerateServerCa(const std::string& cert_dir) {
  std::error_code ec;
  const std::string dir = fs::absolute(cert_dir, ec).lexically_normal().string();
  if (ec) return base::Error::New(cert_dir + ": " + ec.message());
  base::Result<std::string> cert_path = ConfString(Join(dir, kNatsServerCert));
  if (!cert_path.ok()) return cert_path.error();
  base::Result<std::string> key_path = ConfString(Join(dir, kNatsServerKey));
  if (!key_path.ok()) return key_path.error();

  base::Result<CertAuthority> ca = CertAuthority::Create("fakebus veskd server CA");
  if (!ca.ok()) return ca.error();
  base::Result<std::string> ca_key = ca->key_pem();
  if (!ca_key.ok()) return ca_key.error();
  base::Result<vesk::tools::IssuedCert> server =
      ca->Issue("nats-server", "localhost,127.0.0.1", /*server=*/true);
  if (!server.ok()) return server.error();
  // A generous handshake time: the stand-in runs on loaded test machines.
  std::string conf = base::Format(
      "# nats-server settings of the fakebus veskd stand-in (cert generate server-ca)\n"
      "tls {\n  cert_file: %s\n  key_file: %s\n  timeout: 10\n}\n",
      *cert_path, *key_path);
  return WriteAllSecrets(dir, {{kServerCaCert, ca->cert_pem()},
                               {kServerCaKey, *ca_key},
                               {kNatsServerCert, server->cert_pem},
                               {kNatsServerKey, server->key_pem},
                               {kNatsServerConf, conf}});
}

base::Result<std::vector<std::string>> GenerateClientCa(const std::string& cert_dir) {
  base::Result<CertAuthority> ca = CertAuthority::Create("fakebus veskd client CA");
  if (!ca.ok()) return ca.error();
  base::Result<std::string> ca_key = ca->key_pem();
  if (!ca_key.ok()) return ca_key.error();
  return WriteAllSecrets(cert_dir, {{kClientCaCert, ca->cert_pem()}, {kClientCaKey, *ca_key}});
}

base::Result<BusCerts> LoadBusCerts(const std::string& cert_dir) {
  BusCerts certs;
  base::Result<std::shared_ptr<const CertAuthority>> server =
      LoadCa(cert_dir, kServerCaCert, kServerCaKey);
  if (!server.ok()) return server.error();
  base::Result<std::shared_ptr<const CertAuthority>> client =
      LoadCa(cert_dir, kClientCaCert, kClientCaKey);
  if (!client.ok()) return client.error();
  for (std::string_view name : {kNatsServerCert, kNatsServerKey, kNatsServerConf}) {
    std::error_code ec;
    if (!fs::is_regular_file(Join(cert_dir, name), ec)) {
      return base::Error::New(Join(cert_dir, name) + ": missing (run cert generate server-ca)");
    }
  }
  certs.server_ca = std::move(*server);
  certs.client_ca = std::move(*client);
  certs.nats_conf = Join(cert_dir, kNatsServerConf);
  return certs;
}

}  // namespace fakebus
