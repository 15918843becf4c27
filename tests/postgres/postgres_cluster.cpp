/*
 * Creates, starts, stops and deletes a throwaway PostgreSQL server by running initdb and pg_ctl as
 * child processes. Both go through one fork-and-exec helper, which changes user where needed and
 * appends their output to a log in the cluster's directory; error messages quote the end of a log.
 * A start that fails removes the directory again. Stopping needs nothing but the ClusterInfo,
 * which can travel through a small text file, so another process than the starter can do it.
 */
#include "tests/postgres/postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/format.h"
#include "testutils/free_port.h"

namespace testutils {

namespace {

namespace fs = std::filesystem;

std::string BinDir() {
  const char* env = std::getenv("VT_POSTGRES_BIN");
  return env != nullptr && *env != '\0' ? env : "/usr/lib/postgresql/15/bin";
}

// Reads errno at the time of the call, so it has to come before anything that could overwrite it.
base::Error Errno(std::string_view what) {
  return base::Error::New(base::Format("%s: %s", what, std::strerror(errno)));
}

// Who runs the server programs: ourselves, or the user postgres when we are root.
struct RunAs {
  // When this is false, uid and gid mean nothing and are not used.
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

base::Result<RunAs> ServerUser() {
  if (geteuid() != 0) return RunAs{};
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) {
    return base::Error::New(
        "PostgreSQL cluster: initdb refuses to run as root and there is no user postgres "
        "(install the postgresql package: scripts/install-deps.sh)");
  }
  return RunAs{true, pw->pw_uid, pw->pw_gid};
}

// Runs a program to its end with stdin from /dev/null and stdout and stderr appended to
// `log`; returns its exit status (or an error when it cannot be started).
base::Result<int> Run(const RunAs& as, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& log) {
  // Built before the fork, because allocating memory in the child would not be async-signal-safe.
  // The pointers refer to the strings in `args`, and execve needs the closing null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  static char path_env[] = "PATH=/usr/bin:/bin";
  static char lc_env[] = "LC_ALL=C";
  // The whole environment of the program: PGDATA, PGPORT or a locale set for the test run does not
  // reach it.
  char* envp[] = {path_env, lc_env, nullptr};

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Opened before the change of user, so the child can write to the log even when the file belongs
  // to root.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    base::Error err = Errno("open " + log);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return err;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (as.switch_user) {
      // The order matters: after setuid the process has lost the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0) _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The copies do not inherit O_CLOEXEC and so survive execve. They must be made before
    // close_range closes the originals.
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close_range(3, ~0U, 0);  // nothing of ours (a test runner's pipes) may reach the server
    execve(argv[0], argv.data(), envp);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(in);
  close(out);
  if (pid < 0) return Errno("fork");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Errno("waitpid");
  }
  // Follows the shell's convention: a program killed by signal 9 gives 137. The child's own 126
  // and 127 arrive here as ordinary exit statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // A log of 2500 bytes gives "..." and its last 2000 bytes. A file that cannot be opened gives an
  // empty text.
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

base::Error Failed(std::string_view step, int status, const std::string& log) {
  return base::Error::New(
      base::Format("PostgreSQL cluster: %s exited with status %d:\n%s", step, status, Tail(log)));
}

}  // namespace

std::string ClusterInfo::Dsn(std::string_view dbname) const {
  return base::Format("host=127.0.0.1 port=%d user=postgres dbname=%s sslmode=disable", port,
                      dbname);
}

std::string ClusterInfo::SocketDsn(std::string_view dbname) const {
  // libpq takes a host that begins with a slash as a socket directory, and the port selects the
  // socket file in it.
  return base::Format("host=%s port=%d user=postgres dbname=%s", socket_dir, port, dbname);
}

base::Result<ClusterInfo> StartCluster() {
  base::Result<RunAs> as = ServerUser();
  if (!as.ok()) return as.error();

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt-pg-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards. The directory
  // is open to its owner only.
  if (mkdtemp(pattern.data()) == nullptr) return Errno("mkdtemp " + pattern);
  ClusterInfo info;
  info.dir = pattern;
  info.socket_dir = pattern;
  // The error is passed in ready-made, so a log has been quoted before the directory holding it is
  // deleted.
  const auto fail = [&](base::Error err) {
    std::error_code ec;
    fs::remove_all(info.dir, ec);
    return err;
  };
  // Must come before initdb, as the user postgres could not enter a directory that is private to
  // root.
  if (as->switch_user && chown(info.dir.c_str(), as->uid, as->gid) != 0) {
    return fail(Errno("chown " + info.dir));
  }

  const std::string bin = BinDir();
  const std::string data = info.dir + "/data";
  const std::string setup_log = info.dir + "/setup.log";
  base::Result<int> status = Run(*as,
                                 {bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust",
                                  "--encoding=UTF8", "--locale=C", "--no-sync"},
                                 info.dir, setup_log);
  if (!status.ok()) return fail(status.error());
  if (*status != 0) return fail(Failed("initdb", *status, setup_log));

  // At most three attempts, numbered 0 to 2. Only a non-zero status of pg_ctl leads to another
  // one; the other failures return at once.
  for (int attempt = 0;; ++attempt) {
    // Another process may take the port before the server does: starting then fails and is
    // retried with another port.
    info.port = testutils::FreePort();
    if (info.port == 0) return fail(base::Error::New("no free loopback port"));
    {
      // Read last, so each attempt's settings win over the earlier ones.
      std::ofstream conf(data + "/postgresql.conf", std::ios::app);
      // The enclosing block closes the file, and so flushes it, before pg_ctl starts the server
      // that reads it.
      conf << "\nlisten_addresses = '127.0.0.1'\n"
           << "port = " << info.port << "\n"
           << "unix_socket_directories = '" << info.socket_dir << "'\n"
           << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
           << "max_connections = 200\nshared_buffers = 16MB\n";
      if (!conf) return fail(base::Error::New("PostgreSQL cluster: cannot write postgresql.conf"));
    }
    status = Run(
        *as,
        {bin + "/pg_ctl", "-D", data, "-l", info.dir + "/server.log", "-w", "-t", "60", "start"},
        info.dir, setup_log);
    if (!status.ok()) return fail(status.error());
    if (*status == 0) return info;
    if (attempt == 2) return fail(Failed("pg_ctl start", *status, info.dir + "/server.log"));
  }
}

base::Error StopCluster(const ClusterInfo& info) {
  base::Result<RunAs> as = ServerUser();
  if (!as.ok()) return as.error();
  base::Error err;
  // The server keeps this file while it runs. Without it there is nothing to stop, and only the
  // directory is removed.
  if (fs::exists(info.dir + "/data/postmaster.pid")) {
    const std::string log = info.dir + "/setup.log";
    base::Result<int> status =
        Run(*as, {BinDir() + "/pg_ctl", "-D", info.dir + "/data", "-m", "fast", "-w", "stop"},
            info.dir, log);
    if (!status.ok())
      err = status.error();
    else if (*status != 0)
      err = Failed("pg_ctl stop", *status, log);
  }
  std::error_code ec;
  fs::remove_all(info.dir, ec);
  // The directory is removed even after a failed stop, and the error from stopping takes
  // precedence.
  if (!err && ec) err = base::Error::New("remove " + info.dir + ": " + ec.message());
  return err;
}

base::Error WriteClusterInfo(const std::string& path, const ClusterInfo& info) {
  // Next to the target, so that the rename stays within one file system and replaces the old file
  // in one step.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "dir=" << info.dir << "\nsocket_dir=" << info.socket_dir << "\nport=" << info.port
        << "\ndsn=" << info.Dsn("postgres") << "\n";
    if (!out) return base::Error::New("cannot write " + tmp);
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return base::Error::New("cannot write " + path + ": " + ec.message());
  return {};
}

base::Result<ClusterInfo> ReadClusterInfo(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Error::New("no PostgreSQL cluster: cannot read " + path);
  ClusterInfo info;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so the "dsn" line, whose value contains more of them, gives the key
    // "dsn" and is ignored below.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "dir") info.dir = value;
    if (key == "socket_dir") info.socket_dir = value;
    if (key == "port") info.port = std::atoi(value.c_str());
  }
  // atoi gives 0 for a port that is no number, so that is rejected here along with a missing one.
  if (info.dir.empty() || info.port <= 0) {
    return base::Error::New("no PostgreSQL cluster: " + path + " is incomplete");
  }
  return info;
}

base::Result<std::unique_ptr<PostgresCluster>> PostgresCluster::Start() {
  base::Result<ClusterInfo> info = StartCluster();
  if (!info.ok()) return info.error();
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<PostgresCluster>(new PostgresCluster(std::move(*info)));
}

PostgresCluster::~PostgresCluster() {
  // A destructor has no caller to report to: say it where the test run shows it.
  if (base::Error err = StopCluster(info_)) {
    std::fprintf(stderr, "stopping the PostgreSQL test cluster: %s\n", err.Text().c_str());
  }
}

}  // namespace testutils
