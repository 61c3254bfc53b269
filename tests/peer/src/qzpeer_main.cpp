// qzpeer: the loopback test peer as a program; `qzpeer --help` lists its
// options (the table below).  "--port 0" listens on an ephemeral port of
// 127.0.0.1 and prints "port N" first; "--unix DIR" listens on
// DIR/qzpeer.sock and prints "path P"; "--udp 0" takes reliable UDP
// connects on an ephemeral port and prints "port N"; "--ipc DIR" is the
// System V IPC listener with its keys under DIR (QZ_HOME) and prints
// "ipc DIR".  "--demo rows" or "--demo batch" serves the in-memory demo
// store, its results in row form or as batch packages ("--bfile-dir DIR"
// serves its BFILE reads from DIR/alias/name).  "--standby 0" (with
// --port and --demo) serves the same store on a second ephemeral port as
// the first one's standby and prints "standby N" after the port: the
// first server is then a primary whose LOGIN reply names the standby, so
// a client's read-write separation runs against the pair.  Column
// encryption of the demo store: "--fe-owner NAME=PEMFILE" names the key
// owner and the PEM file of its private key (read when it exists;
// otherwise an RSA key pair is made and its private key written there,
// mode 0600), whose public half wraps the column keys the store hands
// out; each "--fe-column TABLE.COLUMN=KEYID[:search]" declares a column
// encrypted with column key KEYID (searchable with ":search").  A client
// finds the key as ./femks/NAME_rsa_private.pem.  "--rs-cache 1" (with
// --demo) marks whole results cacheable by the client's result-set cache
// and answers its requests for the tables' stamps.  "--row-work-us N"
// makes every execution of the demo store take N microseconds per
// parameter row, so that SP_CANCEL_SESSION_OPERATION from another session
// can stop it.  "--lob-inrow-max N" (with --demo) keeps a LOB value of up
// to N bytes in its row (default 1,000), as a server sized otherwise does.
// "--first-rows N" (with --demo) has the reply that opens a
// result carry its first N rows (default 100, 0 none) and "--fetch-rows N"
// each FETCH reply at most N rows (default 1000, 1 at least): the shapes of
// a server that sizes its replies otherwise.
// Serves connections concurrently until SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peer_demo.h"
#include "peer_fenc.h"
#include "peer_server.h"

namespace {

// TABLE.COLUMN=KEYID[:search] into *c: false when it is not that.
bool fe_column(const std::string& v, qzp::demo_fenc_col* c) {
  const size_t dot = v.find('.'), eq = v.find('=');
  if (dot == std::string::npos || eq == std::string::npos || dot == 0 || eq <= dot + 1) return false;
  c->table = v.substr(0, dot);
  c->column = v.substr(dot + 1, eq - dot - 1);
  for (std::string* s : {&c->table, &c->column})
    for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string id = v.substr(eq + 1);
  const size_t colon = id.find(':');
  if (colon != std::string::npos) {
    if (id.substr(colon + 1) != "search") return false;
    c->search = true;
    id.resize(colon);
  }
  char* end = nullptr;
  const long k = std::strtol(id.c_str(), &end, 10);
  if (id.empty() || *end != 0 || k <= 0 || k > INT32_MAX) return false;
  c->key_id = static_cast<int32_t>(k);
  return true;
}

// A row count of at least `least` (decimal digits only) into *n: false
// when it is not that.
bool row_count(const char* v, uint32_t least, uint32_t* n) {
  char* end = nullptr;
  errno = 0;
  const unsigned long k = std::strtoul(v, &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(v[0])) || *end != 0 || errno != 0 || k < least || k > UINT32_MAX)
    return false;
  *n = static_cast<uint32_t>(k);
  return true;
}

// The owner's key pair from its PEM file, or a new RSA pair written there
// (mode 0600, never over an existing file).  NULL with a message on
// failure.
EVP_PKEY* owner_key(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (k == nullptr) std::fprintf(stderr, "qzpeer: %s holds no private key without passphrase\n", path.c_str());
    return k;
  }
  EVP_PKEY* k = qzp::fenc_make_rsa(2048);
  const std::string pem = k != nullptr ? qzp::fenc_private_pem(k) : std::string();
  const int fd = pem.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const bool ok = fd >= 0 && ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "qzpeer: cannot write the key file %s\n", path.c_str());
    EVP_PKEY_free(k);
    return nullptr;
  }
  return k;
}

// The LOB bytes a value keeps in its row, 0..32,768 (what a client's
// in-row copy holds), from its decimal text; -1 for anything else.
long inrow_max(const char* v) {
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return std::isdigit(static_cast<unsigned char>(v[0])) != 0 && *end == 0 && n <= 32768 ? n : -1;
}

// The options, each with its value and one line of help.
struct option_help {
  const char* name;
  const char* value;
  const char* help;
};
constexpr option_help OPTIONS[] = {
    {"--port", "0", "listen on an ephemeral TCP port of 127.0.0.1; prints \"port N\""},
    {"--unix", "DIR", "listen on the Unix socket DIR/qzpeer.sock; prints \"path P\""},
    {"--udp", "0", "take reliable UDP connects on an ephemeral port; prints \"port N\""},
    {"--ipc", "DIR", "System V IPC listener with its keys under DIR; prints \"ipc DIR\""},
    {"--user", "U", "the user a LOGIN must give (default SYSDBA)"},
    {"--password", "P", "the password a LOGIN must give (default Sysdba_pw_1)"},
    {"--demo", "rows|batch", "serve the in-memory demo store, results as rows or batch packages"},
    {"--bfile-dir", "DIR", "the demo store's BFILE reads come from DIR/alias/name"},
    {"--standby", "0", "with --port and --demo: a standby of the store on a second port; prints \"standby N\""},
    {"--fe-owner", "NAME=PEMFILE", "key owner of encrypted columns and its private key file (made when absent)"},
    {"--fe-column", "TABLE.COLUMN=KEYID[:search]", "an encrypted column of the demo store (repeatable)"},
    {"--rs-cache", "1", "with --demo: whole results carry their table's stamp, cacheable by the client"},
    {"--ipc-answer-ms", "N", "with --ipc: the listener answers each request N milliseconds after taking it"},
    {"--row-work-us", "N", "the demo store works N microseconds per parameter row (a cancel stops it between rows)"},
    {"--lob-inrow-max", "N", "the demo store keeps a LOB value of up to N bytes (0..32768, default 1000) in its row"},
    {"--first-rows", "N", "with --demo: the reply that opens a result carries its first N rows (default 100)"},
    {"--fetch-rows", "N", "with --demo: each FETCH reply carries at most N rows, 1 at least (default 1000)"},
    {"--help", "", "this list"},
};

void usage(std::FILE* to) {
  std::fprintf(to, "usage: qzpeer --port 0 | --unix DIR | --udp 0 | --ipc DIR [options]\n");
  for (const option_help& o : OPTIONS) std::fprintf(to, "  %-12s %-28s %s\n", o.name, o.value, o.help);
}
}  // namespace

int main(int argc, char** argv) {
  qzp::peer_options opt;
  std::string unix_dir, demo, bfile_dir, ipc_dir, fe_owner, fe_key_file;
  uint32_t row_work_us = 0;
  long lob_inrow_max = -1;  // -1: the store's default
  qzp::demo_options shape;  // the rows of opening and FETCH replies
  bool shaped = false;
  std::vector<qzp::demo_fenc_col> fe_cols;
  int port = -1;
  bool udp = false, standby = false, rs_cache = false;
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "qzpeer: %s needs a value\n", argv[i]);
      usage(stderr);
      return 2;
    }
    if (std::strcmp(argv[i], "--port") == 0)
      port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--udp") == 0 && std::strcmp(argv[i + 1], "0") == 0)
      udp = true, port = 0;
    else if (std::strcmp(argv[i], "--ipc") == 0)
      ipc_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--unix") == 0)
      unix_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--user") == 0)
      opt.user = argv[i + 1];
    else if (std::strcmp(argv[i], "--password") == 0)
      opt.password = argv[i + 1];
    else if (std::strcmp(argv[i], "--demo") == 0 &&
             (std::strcmp(argv[i + 1], "rows") == 0 || std::strcmp(argv[i + 1], "batch") == 0))
      demo = argv[i + 1];
    else if (std::strcmp(argv[i], "--bfile-dir") == 0)
      bfile_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--ipc-answer-ms") == 0)
      opt.ipc_answer_ms = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--row-work-us") == 0)
      row_work_us = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (std::strcmp(argv[i], "--lob-inrow-max") == 0 && inrow_max(argv[i + 1]) >= 0)
      lob_inrow_max = inrow_max(argv[i + 1]);
    else if (std::strcmp(argv[i], "--first-rows") == 0 && row_count(argv[i + 1], 0, &shape.first_rows))
      shaped = true;
    else if (std::strcmp(argv[i], "--fetch-rows") == 0 && row_count(argv[i + 1], 1, &shape.max_reply_rows))
      shaped = true;
    else if (std::strcmp(argv[i], "--standby") == 0 && std::strcmp(argv[i + 1], "0") == 0)
      standby = true;
    else if (std::strcmp(argv[i], "--rs-cache") == 0 && std::strcmp(argv[i + 1], "1") == 0)
      rs_cache = true;
    else if (std::strcmp(argv[i], "--fe-owner") == 0 && std::strchr(argv[i + 1], '=') != nullptr &&
             argv[i + 1][0] != '=') {
      const std::string v = argv[i + 1];
      fe_owner = v.substr(0, v.find('='));
      fe_key_file = v.substr(v.find('=') + 1);
    } else if (qzp::demo_fenc_col c; std::strcmp(argv[i], "--fe-column") == 0 && fe_column(argv[i + 1], &c)) {
      fe_cols.push_back(c);
    } else {
      std::fprintf(stderr, "qzpeer: bad option %s %s\n", argv[i], argv[i + 1]);
      usage(stderr);
      return 2;
    }
  }
  if (standby && (demo.empty() || port != 0 || udp || !unix_dir.empty() || !ipc_dir.empty())) {
    std::fprintf(stderr, "qzpeer: --standby 0 goes with --port 0 and --demo\n");
    return 2;
  }
  if (rs_cache && demo.empty()) {
    std::fprintf(stderr, "qzpeer: --rs-cache 1 goes with --demo\n");
    return 2;
  }
  if (lob_inrow_max >= 0 && demo.empty()) {
    std::fprintf(stderr, "qzpeer: --lob-inrow-max goes with --demo\n");
    return 2;
  }
  if (shaped && demo.empty()) {
    std::fprintf(stderr, "qzpeer: --first-rows and --fetch-rows go with --demo\n");
    return 2;
  }
  if ((fe_owner.empty() != fe_cols.empty()) || (!fe_cols.empty() && demo.empty())) {
    std::fprintf(stderr, "qzpeer: --fe-column and --fe-owner go together, with --demo\n");
    return 2;
  }
  EVP_PKEY* fe_key = nullptr;
  if (!fe_owner.empty() && (fe_key = owner_key(fe_key_file)) == nullptr) return 1;
  if (port != 0 && unix_dir.empty() && ipc_dir.empty()) {
    std::fprintf(stderr, "qzpeer: --port 0, --unix DIR, --udp 0 or --ipc DIR\n");
    return 2;
  }
  opt.threaded = true;  // sessions are served concurrently
  // A server keeps what its sessions hold, never a record of what they
  // asked: the accessors that read the records are the in-process tests'.
  opt.record_requests = false;
  // SIGTERM and SIGINT stay blocked in every thread (the servers' threads
  // inherit the mask) and the main thread waits for them: a handler may run
  // on any thread that does not block the signal, and the main thread's
  // wait would then go on.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!demo.empty()) opt.lob64 = 1;  // the demo store's LOB replies carry 64-bit lengths
  // The standby listens first: the primary's LOGIN reply names its port.
  std::unique_ptr<qzp::peer_server> standby_srv;
  if (standby) {
    qzp::peer_options so = opt;
    so.svr_mode = 2;
    standby_srv = std::make_unique<qzp::peer_server>(so);
    if (!standby_srv->start_tcp()) {
      std::fprintf(stderr, "qzpeer: cannot listen for the standby\n");
      return 1;
    }
    opt.svr_mode = 1;
    opt.partner_host = "127.0.0.1";
    opt.partner_port = standby_srv->port();
  }
  qzp::peer_server srv(opt);
  std::unique_ptr<qzp::peer_demo> store;
  if (!demo.empty()) {
    qzp::demo_options d;
    d.batch = demo == "batch";
    d.code_page = opt.code_page;
    d.bfile_dir = bfile_dir;
    for (qzp::demo_fenc_col& c : fe_cols) c.owner = fe_owner;
    d.fenc = fe_cols;
    d.fenc_owner_key = fe_key;
    d.rs_cache = rs_cache;
    d.row_work_us = row_work_us;
    if (lob_inrow_max >= 0) d.inrow_max = static_cast<size_t>(lob_inrow_max);
    d.first_rows = shape.first_rows;
    d.max_reply_rows = shape.max_reply_rows;
    d.record = false;
    store = std::make_unique<qzp::peer_demo>(srv, d);
    if (standby_srv) store->serve_standby(*standby_srv);
  }
  if (!ipc_dir.empty()) setenv("QZ_HOME", ipc_dir.c_str(), 1);
  const bool up = !ipc_dir.empty()     ? srv.start_ipc()
                  : !unix_dir.empty() ? srv.start_unix(unix_dir)
                  : udp               ? srv.start_udp()
                                      : srv.start_tcp();
  if (!up) {
    std::fprintf(stderr, "qzpeer: cannot listen\n");
    return 1;
  }
  if (!ipc_dir.empty())
    std::printf("ipc %s\n", ipc_dir.c_str());
  else if (!unix_dir.empty())
    std::printf("path %s\n", srv.path().c_str());
  else
    std::printf("port %d\n", srv.port());
  if (standby_srv) std::printf("standby %d\n", standby_srv->port());
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  srv.stop();
  if (standby_srv) standby_srv->stop();
  store.reset();
  EVP_PKEY_free(fe_key);
  return 0;
}
