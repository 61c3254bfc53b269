// soak_lob: a long run of an application's mix against two test peers, to
// see that neither the client nor the peers grow with the sessions run.
//
//   soak_lob [minutes] [threads] [seconds between reports] [LOB scale]
//                                               (defaults 3, 8, 60, 1)
//
// Starts ../qzpeer twice (its demo store over TCP and over a Unix socket)
// and runs `threads` threads on one environment, alternately on either
// peer, each repeating: log in, insert 8 rows in one array execution (an
// INT, a CLOB and a BLOB parameter of a few kilobytes, lengths varying
// with the session, times the LOB scale), commit or roll back (every third session), every
// 40th session delete the table's rows and commit, log out.  Each minute
// it prints the sessions run, the failures, the client's resident size
// and heap in use, and both peers' resident sizes.  At the end it stores a 50 MB BLOB in each peer and
// reads it back with dpi_get_data and with a LOB locator, printing the
// times.  Exits 1 when a call failed.
//
// Run by hand from the build tree (it is no benchmark and the benchmark
// smoke run leaves it out): build/release/bench/soak_lob 3
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzdpi.h"

namespace {

using soak_clock = std::chrono::steady_clock;

sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

// Resident size of a process in KB (0 when it cannot be read).
long rss_kb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// ../qzpeer beside this program's directory with its demo store, listening
// as args say; `server` is what a login names.
struct peer_child {
  pid_t pid = -1;
  std::string server;
  bool unix_socket = false;
  explicit peer_child(const std::vector<std::string>& args) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::string prog(self);
    prog = prog.substr(0, prog.rfind('/')) + "/../qzpeer";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(prog.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    int port = 0;
    if (std::sscanf(line.c_str(), "port %d", &port) == 1) {
      server = "127.0.0.1:" + std::to_string(port);
    } else if (line.rfind("path ", 0) == 0) {
      server = line.substr(5);
      unix_socket = true;
    }
  }
  ~peer_child() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// The client's heap in use, in KB (what malloc has handed out and not had
// back, whatever the resident size keeps besides).
long heap_kb() { return static_cast<long>(mallinfo2().uordblks >> 10); }

std::string diag(sdint2 kind, dhandle h) {
  sdint4 code = 0;
  sdbyte text[512] = {};
  sdint2 len = 0;
  if (dpi_get_diag_rec(kind, h, 1, &code, text, sizeof text, &len) != DSQL_SUCCESS) return "(no diagnostic)";
  char line[600];
  std::snprintf(line, sizeof line, "[%d] %s", static_cast<int>(code), reinterpret_cast<char*>(text));
  return line;
}

std::atomic<long> sessions{0}, failures{0};
std::mutex say_mu;

void failed(const char* what, sdint2 kind, dhandle h) {
  if (failures.fetch_add(1) < 10) {
    std::lock_guard<std::mutex> g(say_mu);
    std::printf("  failed: %s: %s\n", what, diag(kind, h).c_str());
    std::fflush(stdout);
  }
}

// A connection of env logged in to the peer, or NULL.
dhcon login(dhenv env, const peer_child& p) {
  dhcon con = nullptr;
  if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) return nullptr;
  if (p.unix_socket) dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<dpointer>(4), 0);
  if (dpi_login(con, sb(p.server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) {
    failed("login", DSQL_HANDLE_DBC, con);
    dpi_free_con(con);
    return nullptr;
  }
  return con;
}

void logout(dhcon con) {
  if (dpi_logout(con) != DSQL_SUCCESS) failed("logout", DSQL_HANDLE_DBC, con);
  dpi_free_con(con);
}

bool run(dhcon con, const char* sql) {
  dhstmt st = nullptr;
  if (dpi_alloc_stmt(con, &st) != DSQL_SUCCESS) return false;
  const bool ok = DSQL_SUCCEEDED(dpi_exec_direct(st, sb(sql)));
  if (!ok) failed(sql, DSQL_HANDLE_STMT, st);
  dpi_free_stmt(st);
  return ok;
}

constexpr int ROWS = 8;
size_t lob_scale = 1;  // LOB lengths times this

// DELETE FROM SOAK and commit.  A row another session's open transaction
// changed is refused at once (-6402, the store waits for no lock): that
// delete is rolled back and counted, not a failure.
std::atomic<long> conflicts{0};
void delete_rows(dhcon con) {
  dhstmt st = nullptr;
  if (dpi_alloc_stmt(con, &st) != DSQL_SUCCESS) return;
  if (DSQL_SUCCEEDED(dpi_exec_direct(st, sb("DELETE FROM SOAK")))) {
    if (dpi_commit(con) != DSQL_SUCCESS) failed("commit of the delete", DSQL_HANDLE_DBC, con);
  } else {
    sdint4 code = 0;
    dpi_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, nullptr, 0, nullptr);
    if (code == -6402)
      ++conflicts;
    else
      failed("DELETE FROM SOAK", DSQL_HANDLE_STMT, st);
    dpi_rollback(con);
  }
  dpi_free_stmt(st);
}

// One session of the mix: the n-th of its thread.
void session(dhenv env, const peer_child& p, long n, uint32_t seed) {
  dhcon con = login(env, p);
  if (con == nullptr) return;
  dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0);
  dhstmt st = nullptr;
  if (dpi_alloc_stmt(con, &st) != DSQL_SUCCESS) {
    failed("alloc stmt", DSQL_HANDLE_DBC, con);
    logout(con);
    return;
  }
  // Values of lengths that vary from session to session.
  const size_t clob_w = (1500 + (seed * 2654435761u) % 6000) * lob_scale,
               blob_w = (2000 + (seed * 40503u) % 9000) * lob_scale;
  std::vector<sdint4> ids(ROWS);
  std::vector<char> clobs(clob_w * ROWS), blobs(blob_w * ROWS);
  std::vector<slength> clob_len(ROWS), blob_len(ROWS);
  for (int r = 0; r < ROWS; ++r) {
    ids[r] = static_cast<sdint4>(n * ROWS + r);
    clob_len[r] = static_cast<slength>(clob_w - static_cast<size_t>(r) * 17);
    blob_len[r] = static_cast<slength>(blob_w - static_cast<size_t>(r) * 31);
    for (size_t i = 0; i < clob_w; ++i) clobs[r * clob_w + i] = static_cast<char>('a' + (i + r + seed) % 26);
    for (size_t i = 0; i < blob_w; ++i) blobs[r * blob_w + i] = static_cast<char>((i * 7 + r + seed) & 0xFF);
  }
  bool ok = dpi_prepare(st, sb("INSERT INTO SOAK VALUES (?, ?, ?)")) == DSQL_SUCCESS;
  ok = ok && dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0) == DSQL_SUCCESS;
  ok = ok && dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), sizeof(sdint4),
                            nullptr) == DSQL_SUCCESS;
  ok = ok && dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, clobs.data(),
                            static_cast<slength>(clob_w), clob_len.data()) == DSQL_SUCCESS;
  ok = ok && dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, blobs.data(),
                            static_cast<slength>(blob_w), blob_len.data()) == DSQL_SUCCESS;
  if (!ok || !DSQL_SUCCEEDED(dpi_exec(st))) failed("array insert", DSQL_HANDLE_STMT, st);
  dpi_free_stmt(st);
  if ((n % 3 == 2 ? dpi_rollback(con) : dpi_commit(con)) != DSQL_SUCCESS) failed("end of transaction", DSQL_HANDLE_DBC, con);
  if (n % 40 == 39) delete_rows(con);
  logout(con);
  ++sessions;
}

// Stores a BLOB of `size` bytes in the peer and reads it back both ways;
// prints the times.
void big_blob(dhenv env, const peer_child& p, const char* name, size_t size) {
  dhcon con = login(env, p);
  if (con == nullptr) return;
  dhstmt st = nullptr;
  dpi_alloc_stmt(con, &st);
  dpi_exec_direct(st, sb("DROP TABLE SOAK_BIG"));
  std::vector<char> v(size), back(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  slength len = static_cast<slength>(size);
  const auto t0 = soak_clock::now();
  bool ok = run(con, "CREATE TABLE SOAK_BIG (B BLOB)") &&
            dpi_prepare(st, sb("INSERT INTO SOAK_BIG VALUES (?)")) == DSQL_SUCCESS &&
            dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, v.data(), len, &len) ==
                DSQL_SUCCESS &&
            dpi_exec(st) == DSQL_SUCCESS;
  if (!ok) failed("50 MB insert", DSQL_HANDLE_STMT, st);
  dpi_unbind_params(st);
  const double stored = std::chrono::duration<double>(soak_clock::now() - t0).count();
  // dpi_get_data in pieces of 1 MB.
  const auto t1 = soak_clock::now();
  size_t got = 0;
  ulength rows = 0;
  ok = ok && dpi_exec_direct(st, sb("SELECT B FROM SOAK_BIG")) == DSQL_SUCCESS && dpi_fetch(st, &rows) == DSQL_SUCCESS;
  for (DPIRETURN rc = DSQL_SUCCESS_WITH_INFO; ok && rc == DSQL_SUCCESS_WITH_INFO && got < size;) {
    slength ind = 0;
    const size_t piece = std::min<size_t>(1 << 20, size - got);
    rc = dpi_get_data(st, 1, DSQL_C_BINARY, back.data() + got, static_cast<slength>(piece), &ind);
    if (!DSQL_SUCCEEDED(rc)) {
      failed("50 MB read by dpi_get_data", DSQL_HANDLE_STMT, st);
      break;
    }
    got += rc == DSQL_SUCCESS ? static_cast<size_t>(ind) : piece;
  }
  const double read1 = std::chrono::duration<double>(soak_clock::now() - t1).count();
  const bool same1 = got == size && std::memcmp(v.data(), back.data(), size) == 0;
  dpi_close_cursor(st);
  // Through a LOB locator, in pieces of 1 MB.
  const auto t2 = soak_clock::now();
  std::fill(back.begin(), back.end(), 0);
  got = 0;
  dhloblctr loc = nullptr;
  slength ind = 0;
  ok = ok && dpi_alloc_lob_locator(st, &loc) == DSQL_SUCCESS &&
       dpi_exec_direct(st, sb("SELECT B FROM SOAK_BIG")) == DSQL_SUCCESS && dpi_fetch(st, &rows) == DSQL_SUCCESS &&
       dpi_get_data(st, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind) == DSQL_SUCCESS;
  while (ok && got < size) {
    slength n = 0;
    const size_t piece = std::min<size_t>(1 << 20, size - got);
    if (!DSQL_SUCCEEDED(dpi_lob_read(loc, got + 1, DSQL_C_BINARY, 0, back.data() + got, static_cast<slength>(piece),
                                     &n)) ||
        n <= 0) {
      failed("50 MB read by a LOB locator", DSQL_HANDLE_LOB_LOCATOR, loc);
      break;
    }
    got += static_cast<size_t>(n);
  }
  const double read2 = std::chrono::duration<double>(soak_clock::now() - t2).count();
  const bool same2 = got == size && std::memcmp(v.data(), back.data(), size) == 0;
  if (loc != nullptr) dpi_free_lob_locator(loc);
  dpi_close_cursor(st);
  dpi_exec_direct(st, sb("DROP TABLE SOAK_BIG"));
  dpi_free_stmt(st);
  logout(con);
  std::printf("%s: %zu MB BLOB stored in %.1f s, read by dpi_get_data in %.1f s%s, by a LOB locator in %.1f s%s\n",
              name, size >> 20, stored, read1, same1 ? "" : " (WRONG BYTES)", read2, same2 ? "" : " (WRONG BYTES)");
  if (!same1 || !same2) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 3;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::chrono::duration<double> every(argc > 3 ? std::atof(argv[3]) : 60);
  if (argc > 4) lob_scale = static_cast<size_t>(std::max(1, std::atoi(argv[4])));
  if (minutes <= 0 || threads <= 0 || every.count() <= 0) {
    std::fprintf(stderr, "usage: soak_lob [minutes] [threads] [seconds between reports] [LOB scale]\n");
    return 2;
  }
  char dir[] = "/tmp/qzsoakXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::vector<peer_child*> peers;
  peer_child tcp({"--port", "0", "--demo", "rows"});
  peer_child unix_peer({"--unix", dir, "--demo", "rows"});
  peers = {&tcp, &unix_peer};
  const char* names[] = {"TCP peer", "Unix-socket peer"};
  if (tcp.server.empty() || unix_peer.server.empty()) {
    std::fprintf(stderr, "soak_lob: a peer did not start\n");
    return 1;
  }
  dhenv env = nullptr;
  if (dpi_alloc_env(&env) != DSQL_SUCCESS) return 1;
  for (peer_child* p : peers) {
    dhcon con = login(env, *p);
    if (con == nullptr || !run(con, "CREATE TABLE SOAK (ID INT, C CLOB, B BLOB)")) return 1;
    logout(con);
  }
  std::printf("soak: %g min, %d threads on one environment; client RSS %ld KB, peers %ld and %ld KB\n", minutes,
              threads, rss_kb(getpid()), rss_kb(tcp.pid), rss_kb(unix_peer.pid));
  std::fflush(stdout);
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      for (long n = 0; !stop; ++n) session(env, *peers[static_cast<size_t>(t % 2)], n, static_cast<uint32_t>(n * 31 + t));
    });
  const auto start = soak_clock::now();
  const soak_clock::time_point end =
      start + std::chrono::duration_cast<soak_clock::duration>(std::chrono::duration<double>(minutes * 60));
  int reports = 0;
  while (soak_clock::now() < end) {
    const auto next = start + std::chrono::duration_cast<soak_clock::duration>(every * (reports + 1));
    std::this_thread::sleep_until(std::min<soak_clock::time_point>(next, end));
    if (soak_clock::now() < next) break;
    ++reports;
    std::printf("minute %g: %ld sessions, %ld failures, %ld deletes in conflict; client RSS %ld KB, heap %ld KB; "
                "TCP peer %ld KB, Unix-socket peer %ld KB\n",
                every.count() * reports / 60, sessions.load(), failures.load(), conflicts.load(), rss_kb(getpid()),
                heap_kb(), rss_kb(tcp.pid), rss_kb(unix_peer.pid));
    std::fflush(stdout);
  }
  stop = true;
  for (std::thread& t : ts) t.join();
  std::printf("end: %ld sessions, %ld failures; client RSS %ld KB, heap %ld KB; TCP peer %ld KB, Unix-socket peer %ld KB\n",
              sessions.load(), failures.load(), rss_kb(getpid()), heap_kb(), rss_kb(tcp.pid), rss_kb(unix_peer.pid));
  for (size_t i = 0; i < peers.size(); ++i) big_blob(env, *peers[i], names[i], size_t{50} << 20);
  std::printf("after the 50 MB values: TCP peer %ld KB, Unix-socket peer %ld KB\n", rss_kb(tcp.pid),
              rss_kb(unix_peer.pid));
  dpi_free_env(env);
  tcp.stop();
  unix_peer.stop();
  unlink((std::string(dir) + "/qzpeer.sock").c_str());
  rmdir(dir);
  return failures.load() == 0 ? 0 : 1;
}
