// Writes the seed corpora of the reply fuzz targets from the peer's own
// encoder, and the whole-client targets' conversations from the peer's
// replies to the client (its login and statement allocation replies into
// fuzz_client_conv_login.h beside the corpus directory):
// qzpeer_seeds <fuzz/corpus directory>.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_client_flow.h"
#include "peer_batch.h"
#include "peer_codec.h"
#include "peer_demo.h"
#include "peer_engine.h"
#include "peer_server.h"
#include "peer_stmt.h"

using qzp::bytes;

namespace {

void put(const std::string& dir, const std::string& name, const bytes& prefix, const bytes& reply) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::fwrite(reply.data(), 1, reply.size(), f);
  std::fclose(f);
}

bytes w_of(const std::function<void(qzp::writer&)>& f) {
  qzp::writer w;
  f(w);
  return w.b;
}

// The session-setting, plan and ROWID parts of execute replies, and the
// single-command, LOB, bulk-loader and get-data shapes their parsers read
// through the bounded reader: u8 settings, u8 protocol level, the reply.
void more_stmt_seeds(const std::string& root) {
  auto exec = [&](const char* name, uint16_t type, const bytes& part, uint8_t flags = 0) {
    qzp::exec_reply e;
    e.stmt_type = type;
    e.flags = flags;
    e.part = part;
    put(root + "/reply_exec", name, {0, 22}, qzp::encode_exec_reply(e));
  };
  exec("trx_set", 150, w_of([](qzp::writer& w) { w.u16(2).u8(1).u8(1); }));
  exec("name", 153, w_of([](qzp::writer& w) { w.u32(4).raw("SRV2"); }));
  exec("time_zone", 165, w_of([](qzp::writer& w) { w.u16(480); }));
  exec("date_format", 253, w_of([](qzp::writer& w) { w.u8(10).raw("YYYY-MM-DD"); }));
  exec("language", 256, w_of([](qzp::writer& w) { w.u8(0).u8(1); }));
  exec("num_chars", 271, w_of([](qzp::writer& w) { w.raw(",."); }));
  exec("plan", 149, w_of([](qzp::writer& w) { w.u32(4).raw("PLAN"); }));
  exec("rowids", 157, w_of([](qzp::writer& w) { w.raw(bytes(12, 9)).u32(2).raw(bytes(24, 5)); }), 0x82);
  put(root + "/reply_single", "fast_ins", {0x20, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) {
        w.i32(1).lv32(std::string("S")).lv32(std::string("T")).u16(2).u16(1).u16(2);
      })));
  put(root + "/reply_single", "feck", {0xA0, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) { w.i32(7).u16(3).raw("key"); })));
  qzp::header rio;
  rio.cmd = 271;
  put(root + "/reply_single", "rio", {0xC0, 22}, qzp::message(rio, bytes(12, 4)));
  put(root + "/reply_lob", "write", {0x81, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) {
        w.i32(4).u64(77).u16(1).u16(2).i32(3).u16(4).i32(5).u64(4);
      })));
  put(root + "/reply_lob", "trunc", {0xC1, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) { w.u64(2).u64(77); })));
  put(root + "/reply_lob", "bfile", {0x60, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) { w.u8(1).i32(3).raw("abc"); })));
  put(root + "/reply_fldr", "lob_put", {0x40, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) { w.raw(bytes(9, 1)).i32(-1).raw(bytes(16, 2)); })));
  qzp::header mpp;
  mpp.put_u16(20, 0x0102);
  put(root + "/reply_fldr", "mpp", {0x80, 22}, qzp::message(mpp, bytes(6, 3)));
  put(root + "/reply_getdata", "put_data2", {0x80, 22},
      qzp::message(qzp::header{}, w_of([](qzp::writer& w) { w.u8(4).raw(bytes(28, 6)); })));
}

// Replies followed by a status block asking for a switch, which a server
// may put after the layout of any reply but the accepted STARTUP and
// LOGIN: u8 settings, u8 protocol level, the reply.
void status_seeds(const std::string& root) {
  auto sw = [](const bytes& r) { return qzp::with_status(r, "SWITCH", std::string("h:1")); };
  qzp::exec_reply e;
  e.stmt_type = 150;
  e.part = w_of([](qzp::writer& w) { w.u16(2).u8(1).u8(1); });
  put(root + "/reply_exec", "trx_set_switch", {0, 22}, sw(qzp::encode_exec_reply(e)));
  qzp::prepare_reply p;
  p.cols = {qzp::desc_rec{}};
  put(root + "/reply_prepare", "cols_switch", {0x10, 22}, sw(qzp::encode_prepare_reply(p)));
  put(root + "/reply_fetch", "rows_switch", {0x00, 0},
      sw(qzp::encode_fetch_reply(0, 5, 1, qzp::encode_rows({{bytes{1}}}))));
  put(root + "/reply_lob", "read_switch", {0x41, 22},
      sw(qzp::encode_lob_read_reply(1, bytes(10, 'x'), 1, 2, 10, true, std::nullopt)));
  qzp::header ts;
  ts.put_u16(20, 2);
  put(root + "/reply_single", "table_ts_switch", {0x00, 22}, sw(qzp::message(ts, bytes(16, 1))));
  qzp::header rio;
  rio.cmd = 271;
  put(root + "/reply_single", "rio_switch", {0xC0, 22}, sw(qzp::message(rio, bytes(12, 4))));
  qzp::header mpp;
  mpp.put_u16(20, 0x0102);
  put(root + "/reply_fldr", "mpp_switch", {0x80, 22}, sw(qzp::message(mpp, bytes(6, 3))));
  put(root + "/reply_getdata", "get_data_switch", {0x00, 22},
      sw(qzp::encode_get_data_reply(1, bytes(5, 'g'), 0, 0, 0)));
}

// Statement-command replies: u8 settings, u8 protocol level, the reply.
void stmt_seeds(const std::string& root) {
  qzp::prepare_reply p;
  qzp::desc_rec d;
  p.params = {d};
  d.flags = 0x1203;
  d.key_name = "K";
  d.base = "B";
  p.cols = {d};
  put(root + "/reply_prepare", "params_cols", {0x10, 22}, qzp::encode_prepare_reply(p));
  qzp::prepare_reply o;
  qzp::desc_rec obj;
  obj.type = 119;
  o.cols = {obj};
  o.trees = w_of([](qzp::writer& w) { qzp::put_tree_class(w, "C", 4, 3); });
  put(root + "/reply_prepare", "object_col", {0, 22}, qzp::encode_prepare_reply(o));
  qzp::exec_reply e;
  e.n_out = 1;
  e.part = w_of([](qzp::writer& w) {
    w.u32(0x80000002u);
    qzp::put_value(w, bytes(8, 1));
    qzp::put_value(w, std::nullopt);
    w.u32(1);
    qzp::put_value(w, bytes(3, 'a'));
  });
  put(root + "/reply_exec", "out18", {0, 18}, qzp::encode_exec_reply(e));
  e = {};
  e.ret = 121;
  e.part = w_of([](qzp::writer& w) { qzp::put_warn_block(w, {{0, 125, "w"}}); });
  put(root + "/reply_exec", "warn", {0, 22}, qzp::encode_exec_reply(e));
  e = {};
  e.stmt_type = 160;
  e.cols = 1;
  e.rows = 2;
  e.rows_in_reply = 2;
  e.part = w_of([](qzp::writer& w) {
    qzp::put_desc(w, qzp::desc_rec{});
    w.raw(qzp::encode_rows({{bytes{1}}, {bytes{2}}}));
  });
  put(root + "/reply_exec", "result_set", {0, 22}, qzp::encode_exec_reply(e));
  put(root + "/reply_fetch", "rows", {0x00, 0}, qzp::encode_fetch_reply(0, 5, 1, qzp::encode_rows({{bytes{1}}})));
  put(root + "/reply_fetch", "packages", {0x00, 2}, qzp::encode_fetch_reply(0, 5, 1, qzp::make_package(40)));
  put(root + "/reply_fetch", "end", {0x00, 0}, qzp::encode_fetch_reply(-7036, 5, 0, {}));
  {
    qzp::header h;
    h.put_u16(20, 149);
    put(root + "/reply_fetch", "explain", {0x80, 0}, qzp::message(h, w_of([](qzp::writer& w) { w.u32(2).raw("PL"); })));
  }
  put(root + "/reply_lob", "read", {0x41, 22}, qzp::encode_lob_read_reply(1, bytes(10, 'x'), 1, 2, 10, true, 10));
  put(root + "/reply_lob", "len", {0x00, 22}, qzp::message(qzp::header{}, bytes(4, 0xFF)));
  put(root + "/reply_getdata", "get_data", {0x00, 22}, qzp::encode_get_data_reply(1, bytes(5, 'g'), 0, 0, 0));
  {
    qzp::header h;
    h.put_u16(20, 2);
    put(root + "/reply_getdata", "arr", {0x40, 22},
        qzp::message(h, w_of([](qzp::writer& w) { w.lv32(std::string("ab")).lv32(std::string("c")); })));
    qzp::header c;
    c.put_u16(20, 1);
    put(root + "/reply_fldr", "col_info", {0x21, 22},
        qzp::message(c, w_of([](qzp::writer& w) { w.u8(1).u16(1).raw("S").u16(1).raw("T").u16(1).raw("C").raw(bytes(8, 0)); })));
    qzp::header t;
    t.put_u16(20, 1);
    t.put_u16(24, 1);
    put(root + "/reply_fldr", "tab_info", {0x01, 22},
        qzp::message(t, w_of([](qzp::writer& w) { w.u16(1).raw("N").raw(bytes(8, 0)).u16(1).raw("I").u16(1).u16(0); })));
    qzp::header x;
    put(root + "/reply_single", "xa_recover", {0x40, 5},
        qzp::message(x, w_of([](qzp::writer& w) { w.i32(0).i32(1).i32(1).raw(bytes(140, 3)); })));
    put(root + "/reply_single", "xa_redirect", {0x40, 1},
        qzp::message(x, w_of([](qzp::writer& w) { w.i32(-9314).i32(4).raw("host").u16(5236); })));
    qzp::header l;
    l.put_u16(61, 1);
    put(root + "/reply_single", "subscribe", {0x80, 22}, qzp::message(l, bytes(20, 7)));
    qzp::header ts;
    ts.put_u16(20, 2);
    put(root + "/reply_single", "table_ts", {0x00, 22}, qzp::message(ts, bytes(16, 1)));
  }
  more_stmt_seeds(root);
  status_seeds(root);
}

// The replies of a conversation after its login (the target's harness
// gives the login replies) as the whole-client target reads them: each a
// u32 length and the bytes sent.
constexpr size_t LOGIN_REPLIES = 2;
// The harness also answers each STMT_ALLOCATE, the first request of a
// conversation's query on a fresh connection.
constexpr size_t HARNESS_REPLIES = LOGIN_REPLIES + 1;
bytes conversation(const std::vector<bytes>& replies) {
  qzp::writer w;
  for (size_t i = HARNESS_REPLIES; i < replies.size(); ++i)
    w.u32(static_cast<uint32_t>(replies[i].size())).raw(replies[i]);
  return w.b;
}

// The replies the harness gives (STARTUP, LOGIN, STMT_ALLOCATE) as the C++
// header the whole-client targets serve them from, next to the corpus
// directory.
void put_login_header(const std::string& path, const std::vector<bytes>& replies) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return;
  std::fputs(
      "// The test peer's replies to the client's login (STARTUP, then LOGIN) and\n"
      "// to a statement's allocation, as the whole-client fuzz targets serve them\n"
      "// on every connection: written by qzpeer_seeds with the targets' corpus,\n"
      "// do not edit.\n"
      "#pragma once\n",
      f);
  const char* names[HARNESS_REPLIES] = {"fuzz_conv_startup_reply", "fuzz_conv_login_reply", "fuzz_conv_alloc_reply"};
  for (size_t k = 0; k < HARNESS_REPLIES && k < replies.size(); ++k) {
    std::fprintf(f, "\ninline constexpr unsigned char %s[] = {\n", names[k]);
    const bytes& r = replies[k];
    for (size_t i = 0; i < r.size(); i += 16) {
      std::fputs("   ", f);
      for (size_t j = i; j < r.size() && j < i + 16; ++j) std::fprintf(f, " 0x%02x,", r[j]);
      std::fputs("\n", f);
    }
    std::fputs("};\n", f);
  }
  std::fclose(f);
}

qzp::desc_rec column(uint32_t type, int32_t prec, const std::string& name) {
  qzp::desc_rec d;
  d.type = type;
  d.prec = prec;
  d.name = name;
  return d;
}

// The peer's replies to the client's conversation (fuzz_client_flow.h):
// rows in the row form, and the same conversation with the opening reply
// and the fetches in the batch form.  Returns the login replies.
std::vector<bytes> conv_seeds(const std::string& root) {
  dhenv env = nullptr;
  if (dpi_alloc_env(&env) != DSQL_SUCCESS) return {};
  fuzz_client_settings();
  char dir[] = "/tmp/qzseedsXXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  qzp::peer_options o;
  o.record_replies = true;
  qzp::peer_server srv(o);
  qzp::engine_options eo;
  eo.cols = {column(7, 4, "C1"), column(2, 20, "C2"), column(2, 50, "C3")};
  std::vector<std::vector<std::optional<bytes>>> rows;
  for (uint8_t i = 1; i <= 5; ++i)
    rows.push_back({bytes{i, 0, 0, 0}, bytes(i * 3u, static_cast<uint8_t>('a' + i)),
                    i == 3 ? std::optional<bytes>() : bytes(i * 9u, static_cast<uint8_t>('p' + i))});
  eo.table = rows;
  eo.first_rows = 2;
  qzp::peer_engine engine(srv, eo);
  if (!srv.start_unix(dir)) {
    ::rmdir(dir);
    return {};
  }
  fuzz_client_flow(env, srv.path().c_str());
  srv.stop();
  ::unlink(srv.path().c_str());
  ::rmdir(dir);
  dpi_free_env(env);
  std::vector<bytes> replies = srv.replies();
  const std::vector<bytes> login(replies.begin(), replies.begin() + std::min(replies.size(), LOGIN_REPLIES));
  put_login_header(root + "/../fuzz_client_conv_login.h", replies);
  put(root + "/client_conv", "rows", {}, conversation(replies));
  // The batch form: the opening reply carries the first two rows as one
  // package, each fetch the rest as packages.
  const std::vector<uint16_t> types = {7, 2, 2};
  for (auto& r : replies) {
    if (r.size() < 64) continue;
    const qzp::header h = qzp::decode_header(r.data());
    bytes pkg;
    std::string why;
    if (h.get_u16(20) == 160 && h.get_u16(22) == 3) {
      qzp::exec_reply e;
      e.stmt_id = h.stmt_id;
      e.stmt_type = 160;
      e.cols = 3;
      e.rows = 5;
      e.rows_in_reply = 2;
      e.form = 2;
      e.col_pos = 0;
      qzp::writer w;
      for (const auto& c : eo.cols) qzp::put_desc(w, c);
      if (!qzp::encode_package(types, {rows[0], rows[1]}, &pkg, &why)) return login;
      w.raw(pkg);
      e.part = w.b;
      r = qzp::encode_exec_reply(e);
      r[19] = qzp::check_byte(r);
    } else if (h.cmd == 0 && h.get_i32(28) == 3 && h.ret == 0 && r.size() > 64 + 28) {
      if (!qzp::encode_package(types, {rows[2], rows[3], rows[4]}, &pkg, &why)) return login;
      r = qzp::encode_fetch_reply(0, 5, 3, pkg);
      r[19] = qzp::check_byte(r);
    }
  }
  put(root + "/client_conv", "batch", {}, conversation(replies));
  return login;
}

// The peer's replies to the walk (fuzz_client_walk_query) from the demo
// store in the batch and the row form: six rows, two in the opening reply
// and at most three in each FETCH reply, so that each rowset the walk
// covers takes a FETCH.  The target serves the login replies of
// the conversation above, which must be the ones this peer gave.
void walk_seeds(const std::string& root, const std::vector<bytes>& login) {
  dhenv env = nullptr;
  if (dpi_alloc_env(&env) != DSQL_SUCCESS) return;
  fuzz_client_settings();
  ::mkdir((root + "/client_walk").c_str(), 0755);
  for (const bool batch : {true, false}) {
    char dir[] = "/tmp/qzseedsXXXXXX";
    if (::mkdtemp(dir) == nullptr) break;
    qzp::peer_options o;
    o.record_replies = true;
    qzp::peer_server srv(o);
    qzp::demo_options d;
    d.batch = batch;
    d.first_rows = 2;
    d.max_reply_rows = 3;
    qzp::peer_demo demo(srv, d);
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (uint8_t i = 1; i <= 6; ++i) {
      qzp::peer_demo::cell id, text;
      id.null = false;
      id.v = {i, 0, 0, 0};
      text.null = i % 4 == 0;
      if (!text.null) text.v = bytes(i, static_cast<uint8_t>('a' + i));
      rows.push_back({id, text});
    }
    demo.load("T", {{"C1", 7, 4, 0}, {"C2", 2, 20, 0}}, rows);
    if (!srv.start_unix(dir)) {
      ::rmdir(dir);
      break;
    }
    fuzz_client_flow(env, srv.path().c_str(), fuzz_client_walk_query);
    srv.stop();
    ::unlink(srv.path().c_str());
    ::rmdir(dir);
    const std::vector<bytes> replies = srv.replies();
    if (replies.size() < LOGIN_REPLIES || !std::equal(login.begin(), login.end(), replies.begin()))
      std::fprintf(stderr, "qzpeer_seeds: the walk's login replies differ from the conversation's\n");
    put(root + "/client_walk", batch ? "batch" : "rows", {}, conversation(replies));
  }
  dpi_free_env(env);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  walk_seeds(root, conv_seeds(root));
  // Common replies: u16 request code, u8 settings.
  // The header-only replies: COMMIT as it succeeds, fails and asks for a
  // switch (its status block right after the header), a statement's
  // allocation with its id and flag.
  put(root + "/reply_common", "commit_ok", {8, 0, 0}, qzp::message(qzp::header{}, {}));
  put(root + "/reply_common", "commit_err", {8, 0, 6}, qzp::encode_error_reply(8, -6402, "deadlock detected"));
  {
    qzp::header h;
    h.status = 64;
    qzp::writer w;
    w.lv32(std::string("switch")).lv32(std::string("standby1"));
    put(root + "/reply_common", "switch", {8, 0, 0}, qzp::message(h, w.b));
    qzp::header a;
    a.stmt_id = 7;
    a.at(20) = 1;
    put(root + "/reply_common", "alloc", {3, 0, 0}, qzp::message(a, {}));
  }
  put(root + "/reply_common", "probe", {70, 0, 0}, qzp::encode_error_reply(70, 0, ""));
  // STARTUP: u8 UKEY state and check switch.
  qzp::startup_reply s;
  put(root + "/reply_startup", "plain", {4}, qzp::encode_startup_reply(s));
  s.key_kind = 1;
  s.key_block = bytes(64, 0x37);
  s.protect = 2;
  s.cipher_id = 2050;
  s.digest_id = 2304;
  s.session_id = 1;
  s.suite_sel = 1;
  put(root + "/reply_startup", "dh_cipher", {4}, qzp::encode_startup_reply(s));
  s = {};
  s.level = 20;
  s.challenge = bytes(16, 'c');
  put(root + "/reply_startup", "ukey_v20", {5}, qzp::encode_startup_reply(s));
  qzp::startup_reply r;
  r.code = 187;
  r.ret = -6001;
  r.secure = 2;
  r.err_msg = "refused";
  put(root + "/reply_startup", "refused", {4}, qzp::encode_startup_reply(r));
  // LOGIN: u8 protocol level, u8 check switch.
  qzp::login_reply l;
  l.compat_flag = 1;
  l.formats[0] = "YYYY-MM-DD";
  l.real_user = "joe";
  l.list17 = std::vector<int32_t>{1, 2, 3, 4, 5};
  put(root + "/reply_login", "accepted22", {22, 1}, qzp::encode_login_reply(l));
  l.level = 9;
  l.partner = true;
  l.partner_host = "standby";
  l.partner_port = 5237;
  l.list17.reset();
  put(root + "/reply_login", "partner9", {9, 1}, qzp::encode_login_reply(l));
  put(root + "/reply_login", "radius", {22, 1}, qzp::encode_radius("code?"));
  put(root + "/reply_login", "refused", {22, 1}, qzp::encode_error_reply(187, -2501, "Invalid username or password"));
  stmt_seeds(root);
  return 0;
}
