// Login: server list, start position, server selection by switch level,
// the finish (switch to the best server, challenge, password change,
// warnings, standby), and the address probe.  One try of one server lives
// in dpi_logon_try.cpp.
#include "dpi/con/dpi_logon.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_addr.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_con_wake.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_login.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wallet/dpi_wallet.h"
#include "dpi/wire/dpi_msg.h"
#include "qz/comm.h"
#include "qz/crypto.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "qzdpi.h"

namespace {

// A try ending in this code lets the sweep go on to the next position, but unlike a network or
// socket failure it leaves the position unmarked.
constexpr i32 CODE_SERVER_GONE = -6001;
// Lists of up to 100 servers keep their failed positions in an array on the stack of
// select_server; from 101 on the array is allocated.
constexpr u32 FAILED_INLINE = 100;
constexpr u32 PROBE_TIMEOUT_MS = 2000;

// What a try tells the passes: GO_ON takes the next position, END_BEST means a level 0 server was
// reached and nothing can rank above it, and STOP means a kill or an error that is not to be
// retried. Both of the last two end the current sweep and all the passes.
enum sweep_step { GO_ON, END_BEST, STOP };

// State carried from the passes to finish_selection. best and cur are positions in lst->addrs,
// with -1 for none. When they are equal, the connection already stands on the best server and no
// further move is needed.
struct selection {
  dpi_svr_lst* lst;
  u32 n;
  u16 best_level;
  i32 best;
  i32 cur;
  // Starts as DPI_SUCCESS and follows each try. finish_selection reports it as the cause only when
  // it is negative, so a lone server that answered but had no acceptable level gives the no-match
  // text instead.
  i32 last_code;
  i32 best_code;
  // Positions that failed on the network in the first sweep of the current pass. They are marked
  // in lst->stat after both sweeps, so that the second sweep does not pick up what the first has
  // just failed on.
  u32* failed;
  u32 n_failed;
  bool killed;  // a kill ended the passes
  char last_text[DPI_ERR_TEXT_SIZE];
};

void fail_with(dpi_con* con, i32 code, const char* text) { dpi_con_add_diag(con, code, text); }

void no_match_text(dpi_con* con, u32 which, char* out, u32 cap) {
  const char *zh, *tw, *en;
  dpi_login_msg_cols(which, &zh, &tw, &en);
  (void)dpi_error_msg_build(con, zh, tw, en, out, cap);
}

// With an empty list this is false for every code, so a failure that is neither of the network
// kind nor CODE_SERVER_GONE then ends the passes.
bool in_reconnect_errors(const dpi_con* con, i32 code) {
  for (u32 i = 0; i < con->n_reconnect_errors; ++i)
    if (con->reconnect_errors[i] == code) return true;
  return false;
}

// Every failure of a login ends here, whatever its step and its cause:
// back to logged out as the handle was before the login, the ports
// closed, the server list emptied, the primary record's login part
// cleared and the settings the service's section (or the login itself)
// changed taken back (dpi_svc_conf_take_back); the attributes the
// application set stay.  A login that fails while a kill's mark stands is
// the kill's (the kill shut its link, woke its connect or pause, or
// refused it): its first record is -70019, and the kill's own step then
// reports it ended a call (dpi_kill_con_inner).
void login_failed(dpi_con* con) {
  if (dpi_con_note_kill(con) != 0) {
    const dpi_diag_rec* first = dpi_get_diag_nth_rec(&con->diag, 1);
    // A first record that already carries the network code is kept with its text; anything else is
    // replaced, so the kill's code comes first.
    if (first == nullptr || first->code != DPI_ERR_NETWORK) {
      dpi_diag_clear(&con->diag);
      fail_with(con, DPI_ERR_NETWORK, nullptr);
    }
  }
  // These fields of the primary record outlive a failed login. They are copied out before the
  // disconnect and the reset of the record below, then put back, so the next login on the handle
  // finds them unchanged.
  dpi_con_svr* s = &con->svr[0];
  const i32 iso = s->isolation, access = s->access_mode;
  const u8 mpp = s->mpp_login;
  char ssl_path[sizeof s->ssl_path], ssl_pwd[sizeof s->ssl_pwd], ukey[sizeof s->ukey_name], pin[sizeof s->ukey_pin];
  std::memcpy(ssl_path, s->ssl_path, sizeof ssl_path);
  std::memcpy(ssl_pwd, s->ssl_pwd, sizeof ssl_pwd);
  std::memcpy(ukey, s->ukey_name, sizeof ukey);
  std::memcpy(pin, s->ukey_pin, sizeof pin);
  dpi_disconn_low(con);
  dpi_init_key_info(s);
  s->isolation = iso;
  s->access_mode = access;
  s->mpp_login = mpp;
  std::memcpy(s->ssl_path, ssl_path, sizeof ssl_path);
  std::memcpy(s->ssl_pwd, ssl_pwd, sizeof ssl_pwd);
  std::memcpy(s->ukey_name, ukey, sizeof ukey);
  std::memcpy(s->ukey_pin, pin, sizeof pin);
  // The stack copies of the two secrets are cleared with explicit_bzero because a plain memset on
  // a local that is not read again may be dropped by the compiler.
  explicit_bzero(ssl_pwd, sizeof ssl_pwd);
  explicit_bzero(pin, sizeof pin);
  dpi_free_con_svc(con);
  dpi_reset_con_svc(&con->svr_lst);
  dpi_svc_conf_take_back(con);
  con->connected = 0;
  con->relogin = 0;
}

// The connection's own client service file: its service of the login name
// (70000 with *found 1), or 70000 with *found 0, or a failure code.
i32 own_service(dpi_con* con, const char* name, i32* found) {
  *found = 0;
  char path[257];
  const int w = std::snprintf(path, sizeof path, "%s/%s", con->svc_dir, CONF_SVC_FILE_NAME);
  // A path that does not fit counts as no service found, not as an error, so build_server_list
  // goes on to the client service file.
  if (w < 0 || static_cast<size_t>(w) >= sizeof path) return DPI_SUCCESS;
  auto* conf = static_cast<conf_global*>(di_malloc(&dpi_mem_mgmt, sizeof(conf_global), "dpi/src/login", __LINE__));
  if (conf == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  i32 rc = DPI_SUCCESS;
  if (conf_get_global_conf_value_with_path(CONF_FLAG_DPI, path, conf) == 0) {
    conf_svc_node* node = conf_get_svc_node(&conf->svcs, name);
    if (node != nullptr) {
      *found = 1;
      // *found is already 1 here, so an address text that cannot be used fails the login and does
      // not fall through to the other service file.
      rc = dpi_deal_conf_ip_strs(&con->svr_lst, node->addr, con->svr[0].host_port, con->protocol == DPI_PROTO_UNIX);
      dpi_con_svc* own = rc == DPI_SUCCESS ? static_cast<dpi_con_svc*>(di_malloc(
                                                 &dpi_mem_mgmt, sizeof(dpi_con_svc), "dpi/src/login", __LINE__))
                                           : nullptr;
      if (rc == DPI_SUCCESS && own == nullptr) rc = DPI_ERR_OUT_OF_MEMORY;
      if (own != nullptr) {
        std::memset(own, 0, sizeof *own);
        // The node is unlinked from the loaded configuration because own->node keeps it for the
        // connection. Left in the list, it would still be reachable by conf_destroy_global_conf
        // below while the connection uses it.
        if (node->prev != nullptr) node->prev->next = node->next;
        else conf->svcs.first = node->next;
        if (node->next != nullptr) node->next->prev = node->prev;
        else conf->svcs.last = node->prev;
        --conf->svcs.count;
        node->prev = node->next = nullptr;
        own->node = node;
        // Attached before the keyword table, result cache and zid are built, so that the one
        // dpi_free_con_svc call at the end can release a partly built service when any later step
        // fails.
        con->own_svc = own;
        const conf_svc_conf* s = node->conf;
        if (s != nullptr && s->keywords != nullptr) {
          own->kw = hash_create_from_os(500);
          if (own->kw == nullptr) rc = DPI_ERR_OUT_OF_MEMORY;
          else dpi_mdl_set_key_words_low(own->kw, s->keywords);
        }
        if (rc == DPI_SUCCESS && s != nullptr && s->enable_rs_cache == 1) {
          own->rs = static_cast<dpi_rs_ent*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_rs_ent), "dpi/src/login", __LINE__));
          if (own->rs == nullptr) {
            rc = DPI_ERR_OUT_OF_MEMORY;
          } else {
            std::memset(own->rs, 0, sizeof *own->rs);
            // A size of zero or less becomes 20. The refresh frequency differs: 0 is accepted as
            // given and only a negative value becomes 10.
            own->rs->size_mb = s->rs_cache_size > 0 ? s->rs_cache_size : 20;
            own->rs->refresh_freq = s->rs_refresh_freq >= 0 ? s->rs_refresh_freq : 10;
            own->rs->cache = dpi_room_steps_get()->rs_cache_create(own->rs->size_mb, own->rs->refresh_freq);
            if (own->rs->cache == nullptr) rc = DPI_ERR_INTERNAL;
          }
        }
        if (rc == DPI_SUCCESS && s != nullptr && s->ipv6_zid_flag != 2) {
          char slots[COMM_ZID_MAX][COMM_NAME_SIZE];
          // The adapter is created only when the flag and text yield at least one slot; otherwise
          // own->zid stays null and the login goes on.
          if (comm_zid_adapt_get_arr(s->ipv6_zid_flag, s->ipv6_zid, slots) > 0) {
            own->zid = comm_zid_adapt_create(dpi_mdl_get_env(), s->ipv6_zid_flag, s->ipv6_zid);
            if (own->zid == nullptr) rc = DPI_ERR_INTERNAL;
          }
        }
        // The section's settings are applied last, once everything the service owns has been
        // built, so an earlier failure never reaches this step.
        if (rc == DPI_SUCCESS) rc = dpi_set_svc_conf(node, con);
        if (rc != DPI_SUCCESS) dpi_free_con_svc(con);
      }
    }
  }
  conf_destroy_global_conf(conf);
  di_free(&dpi_mem_mgmt, conf);
  return rc;
}

// The connection's server list: a service of that name in the service
// file of the connection's own directory, else in the client service
// file, else the text as addresses.
i32 build_server_list(dpi_con* con, const char* server) {
  const u16 def_port = con->svr[0].host_port;
  (void)std::snprintf(con->svr_lst.name, sizeof con->svr_lst.name, "%s", server);
  if (con->svc_dir[0] != '\0') {
    i32 found = 0;
    const i32 rc = own_service(con, server, &found);
    // Both a service found here and a failure while reading it end the search; only a clean miss
    // moves on to the shared client service file.
    if (rc != DPI_SUCCESS || found != 0) return rc;
  }
  conf_svc_node* node = nullptr;
  i32 rc = dpi_resolve_svc_name(&con->svr_lst, server, def_port, &node, con->protocol == DPI_PROTO_UNIX);
  if (rc != DPI_SUCCESS) return rc;
  // A successful resolve returns with refresh_lock held for reading, and the node may belong to
  // the configuration that lock guards. Its settings are therefore applied before the unlock. The
  // failure path above returns without an unlock.
  if (node != nullptr) rc = dpi_set_svc_conf(node, con);
  dpi_rw_unlock_r(&dpi_mdl_get()->refresh_lock);
  return rc;
}

// Tries position i and folds the outcome into st. second tells that the position was marked as
// down and is being tried again; more_left tells that the sweep has further positions after it.
sweep_step try_pos(dpi_con* con, selection* st, u32 i, bool second, bool more_left) {
  char err[DPI_ERR_TEXT_SIZE];
  const dpi_svr_addr* addr = &st->lst->addrs[i];
  const i32 rc = dpi_switch_server(con, err, sizeof err, addr);
  st->last_code = rc;
  std::memcpy(st->last_text, err, sizeof err);
  if (rc == DPI_SUCCESS || rc == DPI_WARN_RADIUS_CHALLENGE) {
    // A server marked as down has answered, so its mark is cleared in this list and through
    // dpi_mdl_svc_set_stat.
    if (second) {
      st->lst->stat[i] = 0;
      dpi_mdl_svc_set_stat(st->lst, i, addr, 0);
    }
    const dpi_con_svr* s = &con->svr[0];
    u16 level = DPI_LEVEL_NONE;
    dpi_adjust_switch_level(con->login_mode, s->svr_mode, s->svr_status, s->switch_level, &level);
    // Level 0 is the lowest value there is, so the connection stays here and the remaining
    // positions are not tried.
    if (level == 0) {
      st->best = st->cur = static_cast<i32>(i);
      st->best_level = 0;
      st->best_code = rc;
      return END_BEST;
    }
    const bool same_best = level == st->best_level && static_cast<i32>(i) == st->best;
    // An equal level also replaces the best. If positions 2 and 5 both give level 3, best moves
    // from 2 to 5, where the connection now stands, and finish_selection has no need to switch
    // back.
    if (level != DPI_LEVEL_NONE && (st->best < 0 || level <= st->best_level)) {
      st->best_level = level;
      st->best = st->cur = static_cast<i32>(i);
      st->best_code = rc;
      // The sweep is about to leave this server, so relogin is cleared before the next try. If the
      // position is still the best at the end, finish_selection switches to it again and meets its
      // challenge there.
      if (rc == DPI_WARN_RADIUS_CHALLENGE && more_left) con->relogin = 0;
    } else {
      // The server answered but ranks below the best or has no acceptable level. cur now differs
      // from best, which makes finish_selection move back to the best if there is one.
      st->cur = static_cast<i32>(i);
      if (rc == DPI_WARN_RADIUS_CHALLENGE && !same_best) con->relogin = 0;
    }
    return GO_ON;
  }
  // After a failed try the connection stands on no server. With best 1 and a failure at position
  // 2, cur is -1, so finish_selection connects to position 1 again.
  st->cur = -1;
  // A try that a kill reached failed for it (its connect woke, its bind
  // refused the login or its link was shut down): no other try follows.
  if (dpi_con_killed(con) != 0) {
    st->killed = true;
    return STOP;
  }
  if (rc == DPI_ERR_NETWORK || rc == DPI_ERR_CREATE_SOCKET) {
    dpi_mdl_svc_set_stat(st->lst, i, addr, 1);
    // In the second sweep the position already carries its mark in lst->stat, so it is not noted
    // again. This also keeps the list within n entries.
    if (!second) st->failed[st->n_failed++] = i;
    return GO_ON;
  }
  if (rc == CODE_SERVER_GONE) return GO_ON;
  // Any other error ends the passes unless reconnect_errors names it. A best server found earlier
  // is still used after STOP, since finish_selection gives up only when there is no best or a kill
  // was seen.
  return in_reconnect_errors(con, rc) ? GO_ON : STOP;
}

// The passes over the server list; a kill ends them with the try it reaches or during
// the pause between two.  Returns -1 when the failed list cannot be had.
i32 select_server(dpi_con* con, selection* st, u32 start) {
  dpi_svr_lst* lst = st->lst;
  u32 inline_failed[FAILED_INLINE];
  // n entries are enough because the first sweep tries each position at most once and n_failed
  // restarts at 0 in every pass.
  st->failed = st->n > FAILED_INLINE
                   ? static_cast<u32*>(di_malloc(&dpi_mem_mgmt, st->n * sizeof(u32), "dpi/src/login", __LINE__))
                   : inline_failed;
  if (st->failed == nullptr) return -1;
  // With switch_times at 0 or below no server is tried, best stays -1 and finish_selection reports
  // that none matched.
  for (i32 pass = 0; pass < con->switch_times; ++pass) {
    st->n_failed = 0;
    sweep_step step = GO_ON;
    for (u32 k = 0; k < st->n && step == GO_ON; ++k) {
      // The first sweep begins at start and wraps round: with n 4 and start 2 the order is 2, 3,
      // 0, 1. Positions marked as down are left for the second sweep.
      const u32 i = (start + k) % st->n;
      if (lst->stat[i] == 1) continue;
      step = try_pos(con, st, i, false, k + 1 < st->n);
    }
    // The second sweep covers the marked positions from 0 upwards. It runs whenever the first did
    // not end the passes, even if that one found a best server, since a marked server may rank
    // higher.
    for (u32 i = 0; i < st->n && step == GO_ON; ++i)
      if (lst->stat[i] != 0) step = try_pos(con, st, i, true, i + 1 < st->n);
    if (step != GO_ON) break;
    for (u32 j = 0; j < st->n_failed; ++j) lst->stat[st->failed[j]] = 1;
    // Levels 0 to 2 are good enough to stop. A best of 3 or more leads to another pass while any
    // remain, and it is kept, so a later pass can only match or improve it.
    if (st->best >= 0 && st->best_level <= 2) break;
    // The pause falls between passes and not after the last: with switch_times 3 there are at most
    // two. A nonzero return means a kill cut it short.
    if (pass + 1 < con->switch_times && dpi_con_pause(con, static_cast<u32>(con->switch_interval)) != 0) {
      st->killed = true;
      break;
    }
  }
  if (st->failed != inline_failed) di_free(&dpi_mem_mgmt, st->failed);
  // failed may point at this function's own array, so the pointer is cleared before st goes back
  // to the caller.
  st->failed = nullptr;
  return 0;
}

// Keeps the position so that the next dpi_login_inner call, made with the answer, goes to the same
// server. login_failed is not called on this path, so the server list stays for that call.
i32 challenge(dpi_con* con, i32 best, const char* text) {
  con->challenge_svr = best;
  fail_with(con, DPI_WARN_RADIUS_CHALLENGE, text);
  return 99;
}

// After the passes: no best server (the failure reported), or the move
// to it.  Returns 0 to go on, 99 for a
// challenge, or -1 (the connection logged out).  A login whose passes a
// kill ended, or that a kill reaches in the pause before the report,
// fails with -70019.
i32 finish_selection(dpi_con* con, selection* st) {
  char text[DPI_ERR_TEXT_SIZE];
  // A kill overrides a best server that was already found.
  if (st->best < 0 || st->killed) {
    dpi_disconn_low(con);
    // When a kill ended the passes the pause is skipped, since the first condition already decides
    // the outcome.
    if (st->killed || dpi_con_pause(con, dpi_mdl_get()->login_fail_sleep_ms) != 0) {
      fail_with(con, DPI_ERR_NETWORK, nullptr);
    } else if (st->n <= 1 && st->last_code < 0) {
      fail_with(con, st->last_code, st->last_text[0] != '\0' ? st->last_text : nullptr);
    } else {
      no_match_text(con, 0, text, sizeof text);
      fail_with(con, DPI_ERR_NETWORK, text);
    }
    login_failed(con);
    return -1;
  }
  // An answered challenge also comes through here: dpi_login_inner sets best to challenge_svr and
  // leaves cur at -1, which forces the switch.
  if (st->cur != st->best) {
    const dpi_svr_addr* addr = &st->lst->addrs[st->best];
    const i32 rc = dpi_switch_server(con, text, sizeof text, addr);
    if (rc == DPI_SUCCESS) return 0;
    if (rc == DPI_WARN_RADIUS_CHALLENGE) return challenge(con, st->best, text);
    if (rc == DPI_ERR_CREATE_SOCKET || rc == DPI_ERR_NETWORK) dpi_mdl_svc_set_stat(st->lst, static_cast<u32>(st->best), addr, 1);
    fail_with(con, rc, text[0] != '\0' ? text : nullptr);
    login_failed(con);
    return -1;
  }
  // cur equal to best means that the last try was the best one, since a failure or a lower ranked
  // server would have changed cur. last_text therefore belongs to this challenge.
  if (st->best_code == DPI_WARN_RADIUS_CHALLENGE) return challenge(con, st->best, st->last_text);
  return 0;
}

// The limits guard the fixed buffers the texts are copied to. An IPC login needs no server text,
// and an operating system login (osauth_type not 0) needs no user or password.
i32 check_texts(dpi_con* con, const char* server, const char* user, const char* pwd) {
  if (con->protocol != DPI_PROTO_IPC && (server == nullptr || std::strlen(server) > DPI_NAME_MAX)) return -1;
  if (con->osauth_type == 0 &&
      (user == nullptr || pwd == nullptr || std::strlen(user) > DPI_NAME_MAX || std::strlen(pwd) > DPI_NAME_MAX))
    return -1;
  return 0;
}

// The wallet's user and password, wiped when the login step is done.
struct wallet_creds {
  char user[257] = "";
  char pwd[257] = "";
  char login_user[DPI_NAME_MAX + 1] = "";  // what the login takes: at most 128 bytes each
  char login_pwd[DPI_NAME_MAX + 1] = "";
  // Runs on every return from prepare_login. user and pwd may point into this object, so it has to
  // live until they are copied to the primary record.
  ~wallet_creds() {
    explicit_bzero(user, sizeof user);
    explicit_bzero(pwd, sizeof pwd);
    explicit_bzero(login_user, sizeof login_user);
    explicit_bzero(login_pwd, sizeof login_pwd);
  }
  // Moves the wallet's texts to the login's buffers; false when one is too long.
  bool take() {
    const size_t nu = std::strlen(user), np = std::strlen(pwd);
    // The wallet can hand over up to 256 characters while a login takes 128, so a longer text is
    // refused and not cut to a different credential.
    if (nu > DPI_NAME_MAX || np > DPI_NAME_MAX) return false;
    std::memcpy(login_user, user, nu + 1);
    std::memcpy(login_pwd, pwd, np + 1);
    return true;
  }
};

// Before the passes: credentials (the wallet's when none are given), the
// server text and its list, and the position to start from.
i32 prepare_login(dpi_con* con, const char* server, const char* user, const char* pwd, u32* start) {
  wallet_creds wallet;
  // The remap comes before the wallet test and the length check, so both work on the mapped name.
  if (con->osauth_type == 0 && user != nullptr) {
    if (conf_remap_obj* m = dpi_mdl_get_user_remap_node(user)) user = m->to;
  }
  // The wallet is asked only when both texts are present and empty. Its lookup uses the server
  // text as the caller gave it, ahead of the address remap below. Without a wallet directory the
  // empty texts go on as they are.
  if (con->osauth_type == 0 && user != nullptr && pwd != nullptr && user[0] == '\0' && pwd[0] == '\0') {
    char dir[257];
    dpi_mdl_get_wallet_dir(dir);
    if (dir[0] != '\0') {
      if (mkstore_file_find_service(dpi_mdl_get_env(), con->cnvt.local_code, dir, server != nullptr ? server : "",
                                    wallet.user, wallet.pwd) == 0 ||
          !wallet.take())
        return DPI_ERR_INVALID_PARAM_VALUE;
      user = wallet.login_user;
      pwd = wallet.login_pwd;
    }
  }
  if (con->osauth_type != 0) user = pwd = "";
  if (check_texts(con, server, user, pwd) != 0) return DPI_ERR_INVALID_PARAM_VALUE;
  char ssl_pwd[129], ssl_path[257];
  // A path already set on the connection wins over the per-user entry; path and password are taken
  // together so that they match.
  if (dpi_mdl_get_ssl_user(user, ssl_pwd, ssl_path) == 1 && con->svr[0].ssl_path[0] == '\0') {
    (void)std::snprintf(con->svr[0].ssl_path, sizeof con->svr[0].ssl_path, "%s", ssl_path);
    (void)std::snprintf(con->svr[0].ssl_pwd, sizeof con->svr[0].ssl_pwd, "%s", ssl_pwd);
  }
  explicit_bzero(ssl_pwd, sizeof ssl_pwd);
  if (con->protocol == DPI_PROTO_IPC) {
    if (con->rw_separate == 1 || con->rw_separate == 4) return DPI_ERR_RW_SEPARATE;
    server = "localhost";
  }
  if (conf_remap_obj* m = dpi_mdl_get_address_remap_node(server)) server = m->to;
  dpi_reset_con_svc(&con->svr_lst);
  const i32 rc = build_server_list(con, server);
  if (rc != DPI_SUCCESS) return rc;
  // login_mode 1 selects the row of the level table that accepts primary servers and no others.
  if (con->rw_separate != 0) con->login_mode = 1;
  const i32 reused = dpi_svc_ele_reuse(&con->svr_lst);
  *start = dpi_svr_lst_start_pos(con, &con->svr_lst, reused);
  dpi_con_svr* s = &con->svr[0];
  if (con->osauth_type != 0) {
    char name[DPI_NAME_MAX + 128];
    name[0] = '\0';
    utl_get_os_login_name(name);
    // At most sizeof s->user - 1 bytes are copied, which leaves room for the terminator; a longer
    // system name is cut.
    const std::size_t n = strnlen(name, sizeof s->user - 1);
    std::memcpy(s->user, name, n);
    s->user[n] = '\0';
    s->pwd[0] = '\0';
    s->new_pwd[0] = '\0';
  } else {
    (void)std::snprintf(s->user, sizeof s->user, "%s", user);
    (void)std::snprintf(s->pwd, sizeof s->pwd, "%s", pwd);
  }
  return DPI_SUCCESS;
}

// A status of 0 or above lets the login go on; -115 is reported as a load error and every other
// negative value as a version error.
i32 crypto_status(void) {
  const i32 status = cyt_get_ssl_lib()[CYT_LIB_STATUS].status;
  if (status >= 0) return 0;
  return status == -115 ? DPI_ERR_CRYPTO_LOAD : DPI_ERR_CRYPTO_VERSION;
}

// After the move: a password change asked for, the read-write rule of a
// login again, then the session recorded and its settings read.
i32 after_selection(dpi_con* con, i32 result) {
  if (dpi_chg_user_pwd(con) == -1) {
    login_failed(con);
    return -1;
  }
  // relogin still set here means the server asked for a challenge, which a login with rw_separate
  // 1 or 4 does not allow.
  if (con->relogin != 0 && (con->rw_separate == 1 || con->rw_separate == 4)) {
    fail_with(con, DPI_ERR_RW_SEPARATE, nullptr);
    login_failed(con);
    return -1;
  }
  // Returns before relogin is cleared, because that flag is what sends the next dpi_login_inner
  // call down its answer branch.
  if (result == 99) return 99;
  // The login stands: it returns 0 or 1 whatever the standby check and the
  // settings query below meet, so a kill that shut their exchanges down
  // finds a session to drop, not a call it ended (dpi_con_call_result).
  con->relogin = 0;
  dpi_add_warn_if_necessary(con);
  if (con->svr[0].rw_in_force != 0 && con->partner_host[0] != '\0') dpi_login_standby(con);
  dpi_set_con_login(con);
  dpi_get_ini_info(con);
  // Any record left by the login, such as a mount warning or a failed standby login, turns the
  // result into 1.
  return con->diag.count != 0 ? 1 : 0;
}

}  // namespace

// Ranks a server for the passes: lower is better and DPI_LEVEL_NONE is not acceptable. An unknown
// status, server mode or login mode leaves DPI_LEVEL_NONE.
void dpi_adjust_switch_level(u16 login_mode, i16 svr_mode, i16 svr_status, u8 standby_flag, u16* level) {
  *level = DPI_LEVEL_NONE;
  i32 s;
  // The column index: status 4 is open, 3 is mounted and 5 is suspended, as the warning codes in
  // dpi_add_warn_if_necessary show.
  if (svr_status == 4) s = 0;
  else if (svr_status == 3) s = 1;
  else if (svr_status == 5) s = 2;
  else return;
  const i32 f = standby_flag;
  i32 m;  // 0 primary, 1 normal, 2 standby
  if (svr_mode == 1) m = 0;
  else if (svr_mode == 0) m = 1;
  else if (svr_mode == 2) m = 2;
  else return;
  // Indexed by login mode, server mode and status, with -1 for a pairing that is refused. Login
  // mode 0 with a normal, open server gives 3. Standby entries go up in steps of 2, which leaves a
  // place between them for a flag of 1.
  static constexpr i32 TABLE[5][3][3] = {
      {{0, 1, 2}, {3, 4, 5}, {6, 8, 10}},
      {{0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
      {{-1, -1, -1}, {-1, -1, -1}, {0, 2, 4}},
      {{6, 7, 8}, {9, 10, 11}, {0, 2, 4}},
      {{3, 4, 5}, {0, 1, 2}, {6, 8, 10}},
  };
  if (login_mode > 4) return;
  const i32 v = TABLE[login_mode][m][s];
  if (v < 0) return;
  *level = static_cast<u16>(m == 2 ? v + f : v);
}

// Packs status and mode into one number: 1 to 3 for status 5, 4 to 6 for status 3 and 7 to 9 for
// status 4, in the order primary, standby, other. An open standby gives 6 + 2 = 8. Any other
// status gives 0.
i32 dpi_svr_stat_mode_chk(i16 status, i16 mode) {
  const i32 off = mode == 1 ? 1 : (mode == 2 ? 2 : 3);
  if (status == 5) return off;
  if (status == 3) return 3 + off;
  if (status == 4) return 6 + off;
  return 0;
}

i32 dpi_add_warn_if_necessary(dpi_con* con) {
  i32 code = 0;
  switch (dpi_svr_stat_mode_chk(con->svr[0].svr_status, con->svr[0].svr_mode)) {
    case 1: code = DPI_WARN_PRIMARY_SUSPEND; break;
    case 4: code = DPI_WARN_PRIMARY_MOUNT; break;
    case 5: code = DPI_WARN_STANDBY_MOUNT; break;
    case 8: code = DPI_WARN_STANDBY_OPEN; break;
    // Covers an open primary (7), a suspended standby (2), servers in any other mode (3, 6, 9) and
    // an unknown status (0).
    default: return 0;
  }
  fail_with(con, code, nullptr);
  return 1;
}

i32 dpi_get_ini_info(dpi_con* con) {
  // The four defaults (MPP_INI 0, MAX_EP_SITES 1024, DPC_MODE 0,
  // COMPATIBLE_MODE 0) stand unless the settings query reads them.
  con->compat_mode_ini = 0;
  // The query's statement clears the connection's records and may add its
  // own failure there; the login's records (its warnings) are what the
  // login reports, whatever the query met.
  dpi_diag kept;
  dpi_init_diag(&kept, DPI_HNDL_CON, con);
  dpi_copy_diag_info(&con->diag, &kept);
  const i32 rc = dpi_room_query_ini_settings(con);
  dpi_diag_clear(&con->diag);
  dpi_copy_diag_info(&kept, &con->diag);
  dpi_deinit_diag(&kept);
  return rc;
}

// Sends the new password encrypted by the key engine, on the session just opened. Returns 0 when
// no change was asked for; after_selection treats -1 as a failed login.
i32 dpi_chg_user_pwd(dpi_con* con) {
  if (con->chg_pwd[0] == '\0') return 0;
  const dpi_engine* eng = dpi_find_engine(con->svr[0].ukey_name, 2);
  u8 block[DPI_UKEY_BLOCK_MAX];
  u32 len = 0;
  const bool ok = con->ukey_state == 2 && eng != nullptr && eng->encrypt != nullptr &&
                  eng->encrypt(con->ukey_ctx[1], reinterpret_cast<const u8*>(con->chg_pwd),
                               static_cast<u32>(std::strlen(con->chg_pwd)), block, sizeof block, &len) != 0 &&
                  len <= sizeof block;
  // Wiped whether or not the encryption worked, and only after the engine has read it. An empty
  // chg_pwd also keeps a later login from repeating the change.
  explicit_bzero(con->chg_pwd, sizeof con->chg_pwd);
  if (!ok) {
    fail_with(con, DPI_WARN_CHG_PWD_FAILURE, nullptr);
    dpi_disconn(con);
    return -1;
  }
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return fail_with(con, DPI_ERR_OUT_OF_MEMORY, nullptr), -1;
  dpi_req_passwd_chg(buf, block, len);
  explicit_bzero(block, sizeof block);
  i32 rc = dpi_msg_without_switch(con, buf, 0);
  if (rc < 0) {
    fail_with(con, rc, nullptr);
    rc = -1;
  } else {
    rc = dpi_resp_nsimple_for_zb(con, buf);
  }
  dpi_release_con_msgbuf(con, buf);
  // 0 and 1 keep the session; any other result drops it, after the message buffer has gone back to
  // the connection.
  if (rc != 0 && rc != 1) dpi_disconn(con);
  return rc;
}

// Returns -2 for a handle that is not a connection, -1 for a failure with its record added, 99 for
// a challenge, and otherwise 0 or 1 from after_selection.
i32 dpi_login_inner(dpi_con* con, const char* server, const char* user, const char* pwd) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  i32 rc = crypto_status();
  if (rc != 0) return fail_with(con, rc, nullptr), -1;
  if (con->connected != 0) return fail_with(con, DPI_ERR_CON_IN_USE, nullptr), -1;
  auto* st = static_cast<selection*>(di_malloc(&dpi_mem_mgmt, sizeof(selection), "dpi/src/login", __LINE__));
  if (st == nullptr) return fail_with(con, DPI_ERR_OUT_OF_MEMORY, nullptr), -1;
  std::memset(st, 0, sizeof *st);
  st->lst = &con->svr_lst;
  // Position 0 is a real server, so the zeros left by memset have to become -1 to mean none.
  st->best = st->cur = -1;
  st->best_level = DPI_LEVEL_NONE;
  st->last_code = DPI_SUCCESS;
  i32 result = 0;
  // The call that answers a challenge. pwd carries the answer and goes to new_pwd, while server
  // and user are ignored: the list and challenge_svr come from the first call.
  if (con->relogin != 0) {
    if (con->rw_separate == 1 || con->rw_separate == 4) {
      di_free(&dpi_mem_mgmt, st);
      fail_with(con, DPI_ERR_RW_SEPARATE, nullptr);
      login_failed(con);
      return -1;
    }
    (void)std::snprintf(con->svr[0].new_pwd, sizeof con->svr[0].new_pwd, "%s", pwd != nullptr ? pwd : "");
    st->n = con->svr_lst.count;
    st->best = con->challenge_svr;
  } else {
    // Taken before prepare_login lets a service section change settings, because login_failed on
    // any later step restores them from this copy.
    dpi_svc_conf_save(con);
    con->svr[0].new_pwd[0] = '\0';
    u32 start = 0;
    rc = prepare_login(con, server, user, pwd, &start);
    if (rc == DPI_SUCCESS && dpi_init_comm_port(con) != DPI_SUCCESS) rc = DPI_ERR_OUT_OF_MEMORY;
    if (rc != DPI_SUCCESS) {
      di_free(&dpi_mem_mgmt, st);
      fail_with(con, rc, nullptr);
      login_failed(con);
      return -1;
    }
    st->n = con->svr_lst.count;
    if (select_server(con, st, start) != 0) {
      di_free(&dpi_mem_mgmt, st);
      fail_with(con, DPI_ERR_OUT_OF_MEMORY, nullptr);
      login_failed(con);
      return -1;
    }
  }
  result = finish_selection(con, st);
  di_free(&dpi_mem_mgmt, st);
  // finish_selection has already added the record and called login_failed.
  if (result == -1) return -1;
  return after_selection(con, result);
}

// Stores the options on the handle and then logs in as dpi_login_inner does. Without options the
// handle's present settings apply.
i32 dpi_login2_inner(dpi_con* con, const char* server, const char* user, const char* pwd, const dpi_login_opt* o) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (con->connected != 0) return fail_with(con, DPI_ERR_CON_IN_USE, nullptr), -1;
  if (o != nullptr) {
    dpi_con_svr* s = &con->svr[0];
    // 0 and 0xFFFF both turn it off; anything between them turns it on.
    s->mpp_login = (o->mpp_login >= 1 && o->mpp_login <= 0xFFFE) ? 1 : 0;
    // 0xFFFF selects TCP, and a value outside the known protocols leaves the handle's own.
    // osauth_type below works alike: 1 to 5 is taken, 0xFFFF resets it to 0 and the rest, 0
    // included, changes nothing.
    if (o->protocol >= DPI_PROTO_UDP && o->protocol <= DPI_PROTO_UNIX) con->protocol = o->protocol;
    else if (o->protocol == DPI_PROTO_TCP || o->protocol == 0xFFFF) con->protocol = DPI_PROTO_TCP;
    if (o->osauth_type >= 1 && o->osauth_type <= 5) con->osauth_type = static_cast<u8>(o->osauth_type);
    else if (o->osauth_type == 0xFFFF) con->osauth_type = 0;
    auto set = [](char* dst, size_t cap, const char* src) {
      // An empty option keeps the value already on the handle. The precision stops the read of src
      // after cap - 1 bytes.
      if (src[0] != '\0') (void)std::snprintf(dst, cap, "%.*s", static_cast<int>(cap - 1), src);
    };
    set(s->ssl_path, sizeof s->ssl_path, o->ssl_path);
    set(s->ssl_pwd, sizeof s->ssl_pwd, o->ssl_pwd);
    set(s->ukey_name, sizeof s->ukey_name, o->ukey_name);
    set(s->ukey_pin, sizeof s->ukey_pin, o->ukey_pin);
    set(con->shake_crypto, sizeof con->shake_crypto, o->shake_crypto);
    set(con->chg_pwd, sizeof con->chg_pwd, o->new_pwd);
    con->col_enc_mode = o->fe_mode != 0 ? 1 : 0;
    set(con->app_name, sizeof con->app_name, o->app_name);
    (void)std::snprintf(con->ext_login_opt, sizeof con->ext_login_opt, "%s", o->addr_suffix);
    // A length that reaches the size of svr_opt is cut to one less than that size; the buffer is
    // then grown to n + 1 bytes for the terminator.
    const u32 n = o->svr_opt_len < sizeof o->svr_opt ? o->svr_opt_len : static_cast<u32>(sizeof o->svr_opt) - 1;
    if (n == 0) {
      con->ext_prop_len = 0;
      con->svr_opt_buf[0] = '\0';
    } else {
      const i32 rc = dpi_extend_con_svr_opt(con, n + 1);
      if (rc != DPI_SUCCESS) return fail_with(con, rc, nullptr), -1;
      std::memcpy(con->svr_opt_buf, o->svr_opt, n);
      con->svr_opt_buf[n] = '\0';
      con->ext_prop_len = n;
    }
  }
  return dpi_login_inner(con, server, user, pwd);
}

// Opens the second session of a read-write separated login with the primary's user, password and
// key. A failure does not undo the login: its record stays and all work goes to the primary.
void dpi_login_standby(dpi_con* con) {
  dpi_con_svr* p = &con->svr[0];
  dpi_con_svr* s = &con->svr[1];
  dpi_init_key_info(s);
  (void)std::snprintf(s->host, sizeof s->host, "%s", con->partner_host);
  s->host_port = con->partner_port;
  std::memcpy(s->user, p->user, sizeof s->user);
  std::memcpy(s->pwd, p->pwd, sizeof s->pwd);
  s->compress = p->compress;
  std::memcpy(s->ukey_name, p->ukey_name, sizeof s->ukey_name);
  std::memcpy(s->ukey_pin, p->ukey_pin, sizeof s->ukey_pin);
  con->svr2_used = 1;
  // svr_sel points at the second record while its port is opened and its login tried. It goes back
  // to 0 on failure, or when the primary is to take the whole share.
  os_interlock_set(&con->svr_sel, 1);
  i32 rc = dpi_init_comm_port(con);
  if (rc != DPI_SUCCESS) fail_with(con, rc, nullptr);
  else rc = dpi_try_login(con, 1);
  if (rc == 0 || rc == 1) {
    con->rw_active = 1;
    con->primary_share = con->rw_percent;
    if (con->primary_share == 100) os_interlock_set(&con->svr_sel, 0);
    return;
  }
  // The port is stopped, disconnected and released while the record still holds its pointer; the
  // reset of the record comes after.
  if (s->cport != nullptr) {
    dpi_room_port_quiesce(s->cport);
    comm_server_disconnect_port(s->cport);
    dpi_deinit_comm_port(con, s);
  }
  dpi_init_key_info(s);
  con->svr2_used = 0;
  con->rw_active = 0;
  con->primary_share = 100;
  os_interlock_set(&con->svr_sel, 0);
}

// Resolves the text as a login does and tries to connect to each address without logging in.
// Returns 1 as soon as one accepts, and 0 for a null server, an unresolved name or a lack of
// memory.
i32 dpi_server_is_alive_inner(const char* server, u16 port) {
  if (server == nullptr) return 0;
  dpi_svr_lst lst;
  dpi_init_con_svc(&lst);
  conf_svc_node* node = nullptr;
  if (dpi_resolve_svc_name(&lst, server, port, &node, 0) != DPI_SUCCESS) {
    dpi_reset_con_svc(&lst);
    return 0;
  }
  // The node is not used here, so the read lock left by the resolve is released before the
  // connects, which may each wait up to their time limit.
  dpi_rw_unlock_r(&dpi_mdl_get()->refresh_lock);
  auto* cp = static_cast<comm_port*>(di_malloc(&dpi_mem_mgmt, sizeof(comm_port), "dpi/src/login", __LINE__));
  i32 alive = 0;
  if (cp != nullptr) {
    for (u32 i = 0; i < lst.count && alive == 0; ++i) {
      // One port structure serves every address, so it is cleared and set up afresh after the
      // release at the end of the previous round. The 2000 ms limit applies to each address: three
      // that do not answer can take about 6 seconds.
      std::memset(static_cast<void*>(cp), 0, sizeof *cp);
      comm_port_init(cp);
      cp->connect_timeout_ms = PROBE_TIMEOUT_MS;
      if (comm_server_connect_port(dpi_mdl_get_env(), cp, lst.addrs[i].host, lst.addrs[i].port) == 1) alive = 1;
      comm_server_disconnect_port(cp);
      comm_port_deinit(dpi_mdl_get_env(), cp);
    }
    di_free(&dpi_mem_mgmt, cp);
  }
  dpi_reset_con_svc(&lst);
  return alive;
}

// Chooses among the three texts by the connection's language and writes it for its local code; the
// result is always 0.
i32 dpi_error_msg_build(dpi_con* con, const char* zh, const char* tw, const char* en, char* buf, u32 len) {
  dpi_diag_lang_text(zh, tw, en, con->cnvt.lang, con->cnvt.local_code, buf, len);
  return 0;
}
