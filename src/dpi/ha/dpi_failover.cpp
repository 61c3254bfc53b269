// Failover (see dpi_failover.h).  The switch goes over the server list
// much as the login does, without the service-status elements; the
// redirect runs inside the exchange that found it asked, with the request
// mutex held, so its own exchanges (the login and the statement rebuild,
// all through dpi_msg_without_switch) see redirect_running and do not
// take the mutex again.  The switch and the redirect's rebuild run inside
// the call that found the link lost or the move asked for, which holds
// the connection's call lock (con/dpi_con.h): no other call runs on any
// of the statements they rewrite.  A switch leaves the rebuild to the
// next call on a statement (stmt/dpi_stmt_rebuild.h).
#include "dpi/ha/dpi_failover.h"

#include <cstdlib>
#include <cstring>

#include "dpi/con/dpi_addr.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_con_wake.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_stmt_rebuild.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "qz/os.h"

namespace {

constexpr i32 CODE_SERVER_GONE = -6001;
constexpr i64 TRIES_UNLIMITED = 0x7FFFFFFFFFFFFFFFLL;

bool in_reconnect_errors(const dpi_con* con, i32 code) {
  for (u32 i = 0; i < con->n_reconnect_errors; ++i)
    if (con->reconnect_errors[i] == code) return true;
  return false;
}

// Logged on again under a new login generation.  Inside a redirect the
// request mutex is this thread's already.
void set_logged_in(dpi_con* con) {
  if (con->redirect_running == 0) {
    dpi_set_con_login(con);
    return;
  }
  con->connected = 1;
  con->alive = 1;
  dpi_con_count_login(con);
  dpi_con_publish_ticket(con);
}

// One try on addr: 70000 logged on, else the code of the failure.
i32 try_server(dpi_con* con, const dpi_svr_addr* addr) {
  os_interlock_set(&con->svr_sel, 0);
  if (con->svr[0].cport == nullptr && dpi_init_comm_port(con) != DPI_SUCCESS) return DPI_ERR_OUT_OF_MEMORY;
  char err[DPI_ERR_TEXT_SIZE];
  return dpi_switch_server(con, err, sizeof err, addr);
}

u16 switch_level(const dpi_con* con) {
  const dpi_con_svr* s = &con->svr[0];
  u16 level = DPI_LEVEL_NONE;
  dpi_adjust_switch_level(con->login_mode, s->svr_mode, s->svr_status, s->switch_level, &level);
  return level;
}

void mark_bad(dpi_con* con, u32 pos, const dpi_svr_addr* addr, i32 rc) {
  if (rc == DPI_ERR_NETWORK || rc == DPI_ERR_CREATE_SOCKET) dpi_mdl_svc_set_stat(&con->svr_lst, pos, addr, 1);
}

i32 give_up(dpi_con* con) {
  dpi_disconn_low(con);
  return DPI_ERR_SWITCH_FAILED;
}

// A redirect target "host:port" (the host before the last ':').
bool parse_target(const char* text, dpi_svr_addr* addr) {
  std::memset(addr, 0, sizeof *addr);
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon == text) return false;
  const size_t n = static_cast<size_t>(colon - text);
  if (n > DPI_HOST_MAX) return false;
  char* end = nullptr;
  const unsigned long port = std::strtoul(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0' || port > 0xFFFF) return false;
  std::memcpy(addr->host, text, n);
  addr->host[n] = '\0';
  addr->port = static_cast<u16>(port);
  return true;
}

}  // namespace

i32 dpi_comm_switch(dpi_con* con) {
  const u32 n = con->svr_lst.count;
  i64 limit = TRIES_UNLIMITED;
  if (con->switch_times != 0) limit = static_cast<i64>(con->switch_times) * static_cast<i64>(n);
  // An empty list has nothing to try, however many rounds are allowed.
  if (n == 0 || limit < 1) return give_up(con);
  u32 pos = 0;
  if (n > 1) {
    const u32 ep = static_cast<u32>(con->ep_selector);
    pos = ep != 0 ? (ep - 1) % n : dpi_mdl_get_svc_ip_seed() % n;
  }
  u16 best_level = DPI_LEVEL_NONE;
  i32 best = -1;
  i32 cur = -1;  // the position the connection is logged on at, if any
  for (i64 tries = 1;; ++tries) {
    // A link that dpi_kill_con shut down goes to no other server.
    if (dpi_con_killed(con) != 0) return give_up(con);
    const dpi_svr_addr* addr = con->moved != 0 ? &con->moved_target : &con->svr_lst.addrs[pos];
    const i32 rc = try_server(con, addr);
    bool stop = false;
    if (rc == DPI_SUCCESS) {
      cur = static_cast<i32>(pos);
      const u16 level = switch_level(con);
      // A moved target that accepts ends the switch there, whatever its
      // level: the server named it.
      if (level == 0 || con->moved != 0) {
        best = cur;
        break;
      }
      if (level != DPI_LEVEL_NONE && (best < 0 || level <= best_level)) {
        best_level = level;
        best = cur;
      }
      stop = best >= 0 && best_level < 3;
    } else {
      cur = -1;
      mark_bad(con, pos, addr, rc);
      stop = rc != DPI_ERR_NETWORK && rc != DPI_ERR_CREATE_SOCKET && rc != CODE_SERVER_GONE &&
             !in_reconnect_errors(con, rc);
    }
    if (stop || tries >= limit) break;
    pos = (pos + 1) % n;
    // The pause between two passes; a kill ends it and the switch.
    if (tries % n == 0 && dpi_con_pause(con, static_cast<u32>(con->switch_interval)) != 0) return give_up(con);
  }
  if (best < 0) return give_up(con);
  if (cur != best) {
    const dpi_svr_addr* addr = &con->svr_lst.addrs[best];
    const i32 rc = try_server(con, addr);
    if (rc != DPI_SUCCESS) {
      mark_bad(con, static_cast<u32>(best), addr, rc);
      return give_up(con);
    }
  }
  if (con->svr[0].rw_in_force != 0 && con->partner_host[0] != '\0') dpi_login_standby(con);
  set_logged_in(con);
  // The statements the lost link left unusable are rebuilt at the start
  // of the next call on one of them (stmt/dpi_stmt_rebuild.h).
  con->rebuild_asked = 1;
  return DPI_ERR_SWITCHED;
}

i32 dpi_redirect_con_if_necessary(dpi_con* con, u8* switched) {
  *switched = 0;
  if (con->redirect_asked == 0) return DPI_SUCCESS;
  con->redirect_running = 1;
  con->alive = 0;
  i32 result;
  dpi_svr_addr addr;
  if (con->redirect_target[0] != '\0') {
    if (!parse_target(con->redirect_target, &addr)) {
      dpi_disconn_low(con);
      result = DPI_ERR_NETWORK;
    } else {
      result = try_server(con, &addr);
      if (result >= 0) {
        set_logged_in(con);
        const i32 rb = dpi_rebuild_stmt(con);
        *switched = 1;
        result = rb < 0 ? rb : DPI_WARN_CON_SWITCHED;
      }
    }
  } else if (con->svr_lst.count < 2) {
    dpi_disconn_low(con);
    result = DPI_ERR_NETWORK;
  } else {
    result = dpi_comm_switch(con);
    if (result == DPI_ERR_SWITCHED || result >= 0) {
      const i32 rb = dpi_rebuild_stmt(con);
      *switched = 1;
      result = rb < 0 ? rb : (result == DPI_ERR_SWITCHED ? DPI_WARN_CON_SWITCHED : result);
    }
  }
  con->redirect_running = 0;
  con->redirect_asked = 0;
  con->redirect_target[0] = '\0';
  return result;
}
