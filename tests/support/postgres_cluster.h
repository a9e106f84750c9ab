#pragma once
// A throw-away PostgreSQL server for the tests and the benchmarks: a
// cluster made by initdb in a temporary folder, listening on 127.0.0.1 at a
// free port, trusting local connections, run as the unprivileged "postgres"
// user when run as root (the server refuses to run as root), stopped and
// removed when the process ends. Each test takes a database of its own.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "jobdata/postgres_engine.h"
#include "tests/support/command_output.h"

namespace sm::test {

class TPostgresCluster {
 public:
  // The cluster of this test process, started at first use; none when no
  // PostgreSQL server is installed (the caller skips).
  static TPostgresCluster* Shared() {
    static std::unique_ptr<TPostgresCluster> cluster = Start(false);
    return cluster.get();
  }
  // The same with the server syncing its writes, as a site's does (for
  // the benchmarks; the tests do without, for speed).
  static TPostgresCluster* SharedDurable() {
    static std::unique_ptr<TPostgresCluster> cluster = Start(true);
    return cluster.get();
  }

  ~TPostgresCluster() {
    Run(PgCtl() + " stop -m immediate -D " + Quoted(Data_) + " >/dev/null 2>&1");
    std::error_code ec;
    std::filesystem::remove_all(Folder_, ec);
  }

  // A new, empty database; its settings reach it as the cluster's
  // superuser. Raises std::runtime_error when it cannot be made.
  TPostgresSettings NewDatabase() {
    static std::atomic<int> counter{0};
    TPostgresSettings settings = Settings("postgres");
    settings.Database = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    Admin("CREATE DATABASE \"" + settings.Database + "\"");
    return settings;
  }
  TPostgresSettings Settings(const std::string& database) const {
    TPostgresSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = Port_;
    settings.Database = database;
    settings.User = "solmerad";
    settings.SslMode = "disable";
    return settings;
  }
  int Port() const { return Port_; }

  // Runs SQL as an outside tool would (psql), returning its rows as
  // "a|b" lines; errors are part of the output.
  // rowSeparator: between rows (a line break unless a text may hold one).
  std::string Psql(const std::string& database, const std::string& sql,
                   const std::string& rowSeparator = "\n") const {
    return CommandOutput("cd / && " + Bin("psql") + " -X -q -A -t -F '|' -R " +
                         ShellQuote(rowSeparator) + " -h 127.0.0.1 -p " + std::to_string(Port_) +
                         " -U solmerad -d " + ShellQuote(database) + " -c " + ShellQuote(sql));
  }

  // Stops and starts the server (a restart under a running client).
  bool Restart() {
    return Run(PgCtl() + " restart -w -m fast -D " + Quoted(Data_) + " -l " +
               Quoted(Folder_ / "server.log") + " >/dev/null 2>&1");
  }

 private:
  static std::unique_ptr<TPostgresCluster> Start(bool durable) {
    const std::string bin = BinFolder();
    if (bin.empty()) return nullptr;
    auto cluster = std::unique_ptr<TPostgresCluster>(new TPostgresCluster(bin, durable));
    if (cluster->Started_) return cluster;
    // Why not, before the folder goes.
    for (const char* log : {"initdb.log", "server.log"}) {
      std::ifstream in(cluster->Folder_ / log);
      if (in) std::cerr << "PostgreSQL test server, " << log << ":\n" << in.rdbuf() << "\n";
    }
    return nullptr;
  }

  static std::string BinFolder() {
    std::string best;
    std::error_code ec;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const auto bin = version.path() / "bin";
      if (std::filesystem::exists(bin / "initdb") && bin.string() > best) best = bin.string();
    }
    return best;
  }

  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
  }

  static std::string Quoted(const std::filesystem::path& path) { return ShellQuote(path.string()); }

  TPostgresCluster(std::string bin, bool durable) : Bin_(std::move(bin)) {
    char folder[] = "/tmp/solmerad-pg-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    Folder_ = folder;
    Data_ = Folder_ / "data";
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (user == nullptr) return;
      if (::chown(folder, user->pw_uid, user->pw_gid) != 0) return;
      AsUser_ = "runuser -u postgres -- ";
    }
    Port_ = FreePort();
    if (!Run(AsUser_ + Bin("initdb") + " -A trust -U solmerad -E UTF8 --no-locale -D " +
             Quoted(Data_) + " >" + Quoted(Folder_ / "initdb.log") + " 2>&1"))
      return;
    // Durability is not under test in the tests: that server skips its syncs.
    Started_ = Run(PgCtl() + " start -w -D " + Quoted(Data_) + " -l " +
                   Quoted(Folder_ / "server.log") + " -o " +
                   Quoted("-p " + std::to_string(Port_) + " -h 127.0.0.1 -k " + Folder_.string() +
                          (durable ? "" : " -F") + " -c max_connections=300") +
                   " >/dev/null 2>&1");
  }

  std::string Bin(const std::string& tool) const { return Bin_ + "/" + tool; }
  std::string PgCtl() const { return AsUser_ + Bin("pg_ctl"); }
  // From the root: the data module moves into its installation, which an
  // earlier test of the same process may have removed, and the tools fail
  // in a folder that is gone.
  static bool Run(const std::string& command) {
    return std::system(("cd / && " + command).c_str()) == 0;
  }

  void Admin(const std::string& sql) {
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(Port_) + " user=solmerad dbname=postgres";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string message = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + message);
  }

  std::string Bin_;
  std::filesystem::path Folder_;
  std::filesystem::path Data_;
  std::string AsUser_;
  int Port_ = 0;
  bool Started_ = false;
};

}  // namespace sm::test
