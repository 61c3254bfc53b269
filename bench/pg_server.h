// A PostgreSQL server for the benchmarks that measure libpq: initdb in a
// temporary directory (as the postgres user when running as root), a free
// loopback port, fsync off, started with pg_ctl and stopped when the
// process ends.  When it cannot start, ok() is false and why() says why;
// the benchmarks that need it skip themselves with that message.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qzbench {

class pg_server {
 public:
  static pg_server& get() {
    static pg_server s;
    return s;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // libpq connection text of the server.
  std::string conninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres";
  }

 private:
  pg_server() { ok_ = start(); }
  ~pg_server() {
    if (!dir_.empty()) {
      run(bin("pg_ctl") + " -D " + dir_ + "/data -m immediate stop >/dev/null 2>&1");
      std::system(("rm -rf '" + dir_ + "'").c_str());
    }
  }

  // The directory of the server programs: PATH, else the Debian layout.
  static std::string bin(const char* prog) {
    for (const char* d : {"/usr/lib/postgresql/17/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/15/bin",
                          "/usr/lib/postgresql/14/bin", "/usr/lib/postgresql/13/bin"}) {
      const std::string p = std::string(d) + "/" + prog;
      if (access(p.c_str(), X_OK) == 0) return p;
    }
    return prog;
  }

  // Runs a shell command, as postgres when this process is root.
  int run(const std::string& cmd) const {
    if (geteuid() != 0) return std::system(cmd.c_str());
    return std::system(("su postgres -s /bin/sh -c \"" + cmd + "\"").c_str());
  }

  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  bool start() {
    char tmpl[] = "/tmp/qzbench_pg_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return fail("no temporary directory");
    dir_ = tmpl;
    if (geteuid() == 0 && std::system(("chown postgres '" + dir_ + "'").c_str()) != 0)
      return fail("no postgres user to run the server as");
    if (run(bin("initdb") + " -D " + dir_ + "/data -A trust -U postgres >/dev/null 2>&1") != 0)
      return fail("initdb failed (is the postgresql package installed?)");
    port_ = free_port();
    const std::string opts = "-p " + std::to_string(port_) +
                             " -c fsync=off -c synchronous_commit=off -c listen_addresses=127.0.0.1 -k " + dir_;
    if (run(bin("pg_ctl") + " -D " + dir_ + "/data -o '" + opts + "' -w -t 60 start >/dev/null 2>&1") != 0)
      return fail("pg_ctl could not start the server");
    return true;
  }

  bool fail(const char* why) {
    why_ = why;
    return false;
  }

  bool ok_ = false;
  std::string why_;
  std::string dir_;
  int port_ = 0;
};

// A libpq connection to the started server with notices quietened; NULL
// with *why set when the server or the connection is not there.
inline PGconn* pg_connect(std::string* why) {
  pg_server& srv = pg_server::get();
  if (!srv.ok()) {
    *why = "PostgreSQL not started: " + srv.why();
    return nullptr;
  }
  PGconn* conn = PQconnectdb(srv.conninfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    *why = PQerrorMessage(conn);
    return conn;
  }
  PQclear(PQexec(conn, "SET client_min_messages = warning"));
  return conn;
}

}  // namespace qzbench
