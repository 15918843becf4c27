// vt_pg_cluster: starts and stops the test run's PostgreSQL cluster.
//
//   vt_pg_cluster start INFO_FILE   start a cluster, write where it is to INFO_FILE (its line
//                                   "dsn=..." is the DSN of the cluster's "postgres" database)
//   vt_pg_cluster stop INFO_FILE    stop the cluster INFO_FILE names, remove it and the file
//
// ctest runs these as the fixture set-up and clean-up of every test labelled postgres. A
// cluster left behind by an interrupted run (its info file still there) is stopped before a
// new one starts.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/postgres/postgres_cluster.h"

namespace {

int Stop(const std::string& file) {
  base::Result<testutils::ClusterInfo> info = testutils::ReadClusterInfo(file);
  if (!info.ok()) return 0;  // nothing to stop
  base::Error err = testutils::StopCluster(*info);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (err) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  std::printf("stopped PostgreSQL cluster in %s\n", info->dir.c_str());
  return 0;
}

int Start(const std::string& file) {
  Stop(file);
  base::Result<testutils::ClusterInfo> info = testutils::StartCluster();
  if (!info.ok()) {
    std::fprintf(stderr, "%s\n", info.error().Text().c_str());
    return 1;
  }
  if (base::Error err = testutils::WriteClusterInfo(file, *info)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    if (base::Error stop_err = testutils::StopCluster(*info)) {
      std::fprintf(stderr, "%s\n", stop_err.Text().c_str());
    }
    return 1;
  }
  std::printf("started PostgreSQL cluster in %s on port %d\n", info->dir.c_str(), info->port);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command == "start") return Start(argv[2]);
  if (command == "stop") return Stop(argv[2]);
  std::fprintf(stderr, "usage: vt_pg_cluster start|stop INFO_FILE\n");
  return 2;
}
