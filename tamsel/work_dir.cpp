// Tamsel's first set-up steps: the database connection string (and lock), the work directory
// with the daemon's and the administration tool's files, and the copied files.

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "storage/sql/model/reset.h"
#include "tamsel/tamsel.h"
#include "vesk/logger/prefixed_logger.h"

namespace tamsel {

// Settles which database string to use, prepares that database, builds the work directory with two
// command runners, then copies the configured files into it. The string is looked for in the
// options, then in the daemon settings, then in the environment, and the first one found wins.
// SetupDB writes the chosen string back into the settings, so it has to run before CreateEnv turns
// them into veskd.yaml. SetupFiles needs the work_dir_ and dirname_ that CreateEnv leaves behind.
base::Result<std::string> Tamsel::getDsn() const {
  if (!options_.Dsn.empty()) return options_.Dsn;
  base::Result<SettingsValue> configured = mapSliceGet(options_.Veskd, "database.dsn");
  if (!configured.ok()) return configured.error();
  if (const std::string* dsn = configured->AsString()) return *dsn;
  // A null setting falls through to the environment variable, while a number or a list ends the
  // search with an error.
  if (!configured->is_null()) {
    return base::Error::New("veskd dsn configuration type should be string");
  }
  if (const char* env = std::getenv(kPostgresDsnEnv); env != nullptr) return std::string(env);
  return base::Error::New("Need a VESK_TEST_POSTGRES_DSN environment variable");
}

// The lock comes before the reset, so a run that fails to get it leaves the database alone. It is
// held in a member and therefore outlasts this call.
base::Error Tamsel::SetupDB() {
  base::Result<std::string> dsn = getDsn();
  if (!dsn.ok()) return dsn.error();
  if (!options_.NoDBLock) {
    dblock_ = std::make_unique<base::PortLock>(timing_.db_lock_port);
    if (base::Error err = dblock_->Lock()) {
      log_->Errorf("Cannot get lock: %s", err);
      return err;
    }
  }
  if (base::Error err = resetDatabase(*dsn)) return err;
  // Recorded only after a successful reset, and in three places: the member, the variables and the
  // daemon settings.
  dsn_ = *dsn;
  options_.Vars[kPostgresDsnEnv] = dsn_;
  return mapSliceSet(options_.Veskd, "database.dsn", dsn_);
}

base::Error Tamsel::resetDatabase(const std::string& dsn) {
  return storage::sql::model::ResetDatabase(dsn, log_);
}

// Takes the named target or makes a fresh temporary directory, then writes both configurations
// below it. The runners are only filled in here; nothing is started.
base::Error Tamsel::CreateEnv() {
  std::string dir;
  if (!options_.TargetDir.empty()) {
    base::Result<std::string> abs = base::AbsPath(options_.TargetDir);
    if (!abs.ok()) return abs.error();
    dir = *abs;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    // Absolute even for a relative TMPDIR: the children get both the paths and the directory.
    base::Result<std::string> tmp_dir =
        base::AbsPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    if (!tmp_dir.ok()) return tmp_dir.error();
    std::string pattern = *tmp_dir + "/vesk-tamsel-tests-" + basename_ + "--XXXXXX";
    // mkdtemp replaces the six X in place, so pattern must be a writable buffer and afterwards
    // holds the real name, such as /tmp/vesk-tamsel-tests-env--a1B2c3.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return base::Error::New(base::Format("mkdir %s: %s", pattern, base::ErrnoText(errno)));
    }
    dir = pattern;
  }
  // The directory itself, as named (a target may be a link the user chose); everything below
  // it is made and written without following links.
  if (base::Error err = base::MakeDirAll(dir, 0700)) return err;
  base::Result<base::Dir> root = base::Dir::Open(dir);
  if (!root.ok()) return root.error();
  if (base::Result<base::Dir> certs = root->MakeDirAll("certs/veskd", 0700, base::Dir::kExactMode);
      !certs.ok()) {
    return certs.error();
  }
  log_->Noticef("Tamsel working dir created: %s", dir);
  // Set only once the directory is open and has its certificate directory; an earlier failure
  // leaves work_dir_ and dirname_ unchanged.
  work_dir_ = std::move(root).value();
  {
    std::lock_guard<std::mutex> state(state_mu_);
    dirname_ = dir;
  }

  base::Result<std::string> veskd_yaml = marshalSettings(options_.Veskd, options_.Vars);
  if (!veskd_yaml.ok()) return veskd_yaml.error();
  // This file holds the connection string, so only its owner may read it.
  if (base::Error err = work_dir_.WriteFile("veskd.yaml", *veskd_yaml, 0600)) return err;
  Veskd = CmdRunner{dirname_,
                    BinPath("veskd"),
                    {"--config", wd("veskd.yaml"), "--cert-dir", wd("certs/veskd")},
                    vesk::NewPrefixedLogger("-- veskd ", log_),
                    one_shots_};

  // Must not exist yet: a second run on the same target stops here.
  base::Result<base::Dir> ctl = work_dir_.MakeDir("veskctl", 0700);
  if (!ctl.ok()) return ctl.error();
  if (base::Error err = ctl->WriteFile("veskctl.yaml", "account-name: ctl", 0600)) return err;
  VeskCtl = CmdRunner{wd("veskctl"),
                      BinPath("veskctl"),
                      {"--config", wd("veskctl/veskctl.yaml")},
                      vesk::NewPrefixedLogger("-- veskctl --", log_),
                      one_shots_};
  return base::Error();
}

base::Error Tamsel::SetupFiles() {
  const std::string& config = options_.ConfigFilePath;
  // Sources are relative to the configuration file, not to the current directory: with
  // /etc/t/env.yaml, the source a/b.txt means /etc/t/a/b.txt and, without a target, lands as
  // b.txt.
  const std::string source_base = config.empty() ? "." : base::DirName(config);
  for (const FileCopyOption& file : options_.FilesToCopy()) {
    const std::string source = base::JoinPath(source_base, file.Source);
    const std::string target = file.Target.empty() ? base::BaseName(source) : file.Target;
    const std::string destination = base::JoinPath(dirname_, target);
    // The slash matters: for the work directory /w/env, a destination of /w/env2/x would pass a
    // bare prefix test. A refusal ends the loop, but files copied before it stay.
    if (destination.rfind(dirname_ + "/", 0) != 0) {
      return base::Error::New(
          base::Format("File target '%s' leaves the work directory %s", target, dirname_));
    }
    // With dirname_ /w/env, the destination /w/env/conf/a.txt gives conf/a.txt; the parent is then
    // made through the open work_dir_ handle rather than by full path.
    const std::string rel = destination.substr(dirname_.size() + 1);
    base::Result<base::Dir> parent =
        work_dir_.MakeDirAll(base::DirName(rel), 0777, base::Dir::kKeepMode);
    if (!parent.ok()) return parent.error();
    if (base::Error err = parent->CopyFileFrom(source, base::BaseName(rel))) return err;
    log_->Noticef("Copied %s to %s", source, destination);
  }
  return base::Error();
}

}  // namespace tamsel
