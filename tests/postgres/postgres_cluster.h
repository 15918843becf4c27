// A private PostgreSQL cluster for tests.
//
// StartCluster() makes a fresh directory under $TMPDIR (or /tmp), runs initdb and pg_ctl from
// the PostgreSQL 15 binaries ($VT_POSTGRES_BIN, else /usr/lib/postgresql/15/bin) and starts a
// server that listens on a free loopback port and on a Unix socket inside that directory, with
// trust authentication for the superuser "postgres" and durability switched off (it is
// thrown away). initdb refuses to run as root, so under root the server programs run as the
// user postgres (which the postgresql package creates) and the directory is handed to it. The
// system's own cluster is never touched.
//
// StopCluster() stops the server and removes the directory. PostgresCluster owns a started
// cluster and stops it when destroyed. The cluster's whereabouts can be written to a file and
// read back, so that one process starts it and others use it (see tests/CMakeLists.txt).

#ifndef VESK_TESTS_POSTGRES_POSTGRES_CLUSTER_H_
#define VESK_TESTS_POSTGRES_POSTGRES_CLUSTER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace testutils {

struct ClusterInfo {
  std::string dir;         // the cluster's directory: data/, the socket, the server log
  std::string socket_dir;  // where the server's Unix socket lives (the same directory)
  int port = 0;            // loopback TCP port (also names the socket file)

  // A libpq key-value DSN for `dbname` over TCP on 127.0.0.1 as the superuser.
  std::string Dsn(std::string_view dbname) const;
  // The same over the Unix socket.
  std::string SocketDsn(std::string_view dbname) const;
};

base::Result<ClusterInfo> StartCluster();
base::Error StopCluster(const ClusterInfo& info);

// "key=value" lines (dir, socket_dir, port, and for scripts dsn: the DSN of the "postgres"
// database); written so that a reader never sees half a file.
base::Error WriteClusterInfo(const std::string& path, const ClusterInfo& info);
base::Result<ClusterInfo> ReadClusterInfo(const std::string& path);

// Owns a started cluster; destroying it stops the cluster.
class PostgresCluster {
 public:
  static base::Result<std::unique_ptr<PostgresCluster>> Start();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  const ClusterInfo& info() const { return info_; }

 private:
  explicit PostgresCluster(ClusterInfo info) : info_(std::move(info)) {}
  ClusterInfo info_;
};

}  // namespace testutils

#endif  // VESK_TESTS_POSTGRES_POSTGRES_CLUSTER_H_
