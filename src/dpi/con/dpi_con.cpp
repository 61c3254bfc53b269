// Connection record defaults, the engine lookup seam, and the connection's
// copy of the service settings: taken from the settings record when the
// connection is set up and again at every logout, with the section of the
// login's service laid over it.  The reconnect-error array and the
// server-option text are borrowed from the settings record when copied
// from it and owned by the connection when taken from a section.  A login
// that fails takes back what the section and the login itself changed
// (dpi_svc_conf_save, dpi_svc_conf_take_back).
#include "dpi/con/dpi_con.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/charset.h"
#include "qz/mem.h"

namespace {

const dpi_engine* no_engine(const char*, i32) { return nullptr; }

dpi_engine_finder g_engine_finder = no_engine;

void port_defaults(dpi_port_cfg* port) {
  std::memset(port, 0, sizeof(*port));
  port->cipher_id = -1;
  port->digest_id = -1;
}

i32 clamp_i32(i64 v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < 0 ? 0 : static_cast<i32>(v)); }

void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The reconnect errors and the server option: the settings record's,
// borrowed, or a section's, owned by the connection.
void drop_reconnect_errors(dpi_con* con) {
  if (con->reconnect_errors_borrowed == 0) std::free(con->reconnect_errors);
  con->reconnect_errors = nullptr;
  con->n_reconnect_errors = 0;
}

void drop_server_option(dpi_con* con) {
  if (con->server_option_borrowed == 0 && con->server_option != con->server_option_none) std::free(con->server_option);
  con->server_option = con->server_option_none;
  con->server_option_none[0] = '\0';
}

void free_owned(dpi_con* con) {
  drop_reconnect_errors(con);
  drop_server_option(con);
}

void borrow_reconnect_errors(dpi_con* con) {
  dpi_mdl_get_reconnect_errors(&con->reconnect_errors, &con->n_reconnect_errors);
  con->reconnect_errors_borrowed = 1;
}

void borrow_server_option(dpi_con* con) {
  const char* opt = dpi_mdl_get_server_option();
  con->server_option = opt != nullptr ? const_cast<char*>(opt) : con->server_option_none;
  con->server_option_borrowed = 1;
}

void borrow_lists(dpi_con* con) {
  borrow_reconnect_errors(con);
  borrow_server_option(con);
}

// A section's lists, owned by the connection: 70000, or -70017 with the
// connection's list unchanged.
i32 own_reconnect_errors(dpi_con* con, const conf_svc_conf& s) {
  if (s.n_reconnect_errors == 0) return DPI_SUCCESS;
  auto* codes = static_cast<i32*>(std::malloc(sizeof(i32) * s.n_reconnect_errors));
  if (codes == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  u32 k = 0;
  for (u32 i = 0; i < s.n_reconnect_errors; ++i)
    if (s.reconnect_errors[i] < 0) codes[k++] = s.reconnect_errors[i];
  drop_reconnect_errors(con);
  con->reconnect_errors = codes;
  con->n_reconnect_errors = k;
  con->reconnect_errors_borrowed = 0;
  return DPI_SUCCESS;
}

i32 own_server_option(dpi_con* con, const conf_svc_conf& s) {
  if (s.server_option == nullptr) return DPI_SUCCESS;
  const size_t n = std::strlen(s.server_option);
  auto* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  std::memcpy(text, s.server_option, n + 1);
  drop_server_option(con);
  con->server_option = text;
  con->server_option_borrowed = 0;
  return DPI_SUCCESS;
}

// The rules by which a section's value is laid over a setting of
// DPI_SVC_SETTINGS (con/dpi_con.h): each leaves the setting as it is when
// the section leaves the key at its unset value.
//   A switch or choice (unset 2).
template <auto KEY, typename T>
void flag(T& place, const conf_svc_conf& s, dpi_con&) {
  if (s.*KEY != 2) place = static_cast<T>(s.*KEY);
}
//   A number (unset -1 of its type: 0xFFFF for the 16-bit login mode,
//   0xFFFFFFFF for the unsigned ones).
template <auto KEY, typename T>
void number(T& place, const conf_svc_conf& s, dpi_con&) {
  using value_type = std::remove_cvref_t<decltype(s.*KEY)>;
  if (s.*KEY != static_cast<value_type>(-1)) place = static_cast<T>(s.*KEY);
}
//   A count above 0 of the 64-bit key, held to 32 bits.
template <auto KEY>
void count(i32& place, const conf_svc_conf& s, dpi_con&) {
  if (s.*KEY != -1) place = clamp_i32(s.*KEY);
}
//   A text, when the section gives one.
template <auto KEY, size_t N>
void text(char (&place)[N], const conf_svc_conf& s, dpi_con&) {
  if ((s.*KEY)[0] != '\0') copy_text(place, N, s.*KEY);
}

void minutes(i16& place, const conf_svc_conf& s, dpi_con&) {
  if (s.time_zone != 0x7FFF) place = s.time_zone;
}

// LANGUAGE and CHAR_CODE, with the conversions the new code page needs.
void code_page(dpi_cnvt_info& place, const conf_svc_conf& s, dpi_con&) {
  if (s.language != 0x7FFFFFFF) place.lang = s.language;
  if (s.char_code != 0x7FFFFFFF) {
    place.local_code = s.char_code;
    dpi_cnvt_update_modes(&place);
  }
}

// The zone ids of the connection's own service, else of its service name.
void zone_ids(comm_zid_adapt*& place, const conf_svc_conf&, dpi_con& con) {
  if (comm_zid_adapt* z = dpi_mdl_get_zid_adapt(&con)) place = z;
}

// COMPRESS_MSG: compression (mode 2) only where a compression library is loaded.
void compress_mode(i32& place, const conf_svc_conf& s, dpi_con&) {
  if (s.compress_msg != 2) place = dpi_mdl_get_msgcpr_fun_id() == 255 ? 0 : (s.compress_msg == 1 ? 2 : 0);
}

// No key of a section: the login itself sets it.
template <typename T>
void login_sets(T&, const conf_svc_conf&, dpi_con&) {}

// A setting's copy, of a text whole.
template <typename T>
void keep(T& to, const T& from) {
  to = from;
}
template <typename T, size_t N>
void keep(T (&to)[N], const T (&from)[N]) {
  std::memcpy(to, from, sizeof to);
}

}  // namespace

void dpi_set_engine_finder(dpi_engine_finder finder) {
  g_engine_finder = finder != nullptr ? finder : no_engine;
}

const dpi_engine* dpi_find_engine(const char* name, i32 kind) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  return g_engine_finder(name, kind);
}

void dpi_con_init_defaults(dpi_con* con) {
  std::memset(static_cast<void*>(con), 0, sizeof(*con));
  for (auto& s : con->svr) port_defaults(&s.port);
  con->cnvt.local_code = PG_GB18030;
  con->cnvt.svr_code = PG_GB18030;
  con->cnvt.lang = 1;
  dpi_cnvt_update_modes(&con->cnvt);
  con->msg_validate = dpi_mdl_get_msg_chk();
  con->login_encrypt = dpi_mdl_get_login_encrypt();
  con->rw_percent = 25;
  con->primary_share = 25;
  con->dec_char = '.';
  con->num_chars[0] = '.';
  con->num_chars[1] = ',';
  con->env_attr_88888 = 1;
  con->autocommit = 1;
  con->trx_idle = 1;
  con->server_option = con->server_option_none;
  con->server_option_borrowed = 1;
  con->svr_opt_buf = con->svr_opt_inline;
  con->svr_opt_cap = DPI_SVR_OPT_INLINE;
  con->ext_prop = con->svr_opt_buf;
  con->partner_port = 0xFFFF;
  con->sync_owner = -1;
  dpi_init_con_svc(&con->svr_lst);
  con->cnvt_cfg.space_trunc = 1;
  // Conversions take it shared once each; a change of the formats is
  // served before conversions that start while it waits.
  dpi_init_rw_lock_writer_first(&con->dtfmt_lock);
  con->mutexes_made |= 8;
  dpi_init_diag(&con->diag, 2, con);
}

void dpi_con_deinit(dpi_con* con) {
  dpi_deinit_diag(&con->diag);
  dpi_room_drop_sync_tasks(con);
  con->rs_cache = nullptr;
  free_owned(con);
  dpi_reset_con_svc(&con->svr_lst);
  for (auto& f : con->dtfmt) dpi_deinit_dtfmt(&f);
  if ((con->mutexes_made & 8) != 0) os_rwlock_free(&con->dtfmt_lock);
  con->mutexes_made &= static_cast<u8>(~8u);
}

void dpi_init_svc_conf(dpi_con* con) {
  con->time_zone = dpi_mdl_get_tz();
  con->connect_timeout = dpi_mdl_get_connect_timeout();
  con->zid = nullptr;
  con->login_encrypt = dpi_mdl_get_login_encrypt();
  con->user_encrypt = dpi_mdl_get_user_encrypt();
  con->login_mode = dpi_mdl_get_login_mode();
  con->ep_selector = static_cast<i32>(dpi_mdl_get_ep_selection());
  con->auto_reconnect = dpi_mdl_get_auto_reconnect();
  con->switch_times = clamp_i32(dpi_mdl_get_switch_time());
  con->switch_interval = clamp_i32(dpi_mdl_get_switch_intv());
  con->dec2doub = dpi_mdl_get_dec2doub();
  con->chr_chk = dpi_mdl_get_chr_chk();
  con->chr_trunc = dpi_mdl_get_chr_trunc();
  con->cnvt_cfg.char_check = con->chr_chk;  // what the conversions read
  con->cnvt_cfg.char_trunc = con->chr_trunc;
  con->login_qzx_ctrl = dpi_mdl_get_login_qzx_ctrl();
  con->tcp_ack_timeout = dpi_mdl_get_tcp_ack_timeout();
  con->vchr_mxsz_desc = dpi_mdl_get_vchr_mxsz_desc();
  con->c2p_rebuild_mode = dpi_mdl_get_c2p_rebuild_mode();
  con->msg_validate = dpi_mdl_get_msg_chk();
  con->prepare_opt = dpi_mdl_get_prepare_opt();
  con->ukey_login = dpi_mdl_get_ukey_login();
  borrow_lists(con);
  con->rw_separate = dpi_mdl_get_rw_sep();
  con->rw_percent = static_cast<u8>(dpi_mdl_get_rw_sep_percent());
  con->udp_mode = dpi_mdl_get_enable_udp();
  con->protocol = dpi_mdl_get_inet_type();
  con->udp_trace_mode = dpi_mdl_get_udp_trace_mode();
  copy_text(con->login_cert, sizeof con->login_cert, dpi_mdl_get_login_cert());
  copy_text(con->shake_crypto, sizeof con->shake_crypto, dpi_mdl_get_shake_crypto());
  con->tls_setting = dpi_mdl_get_tls();
}

// Each kept setting has one type in the connection and in the record.
#define DPI_SVC_SAME_TYPE(type, name, place, rule)                                \
  static_assert(std::is_same_v<decltype(std::declval<dpi_con&>().place), type> && \
                    std::is_same_v<decltype(dpi_svc_before::name), type>,         \
                #name);
DPI_SVC_SETTINGS(DPI_SVC_SAME_TYPE, DPI_SVC_NO_LIBRARY)
#undef DPI_SVC_SAME_TYPE

void dpi_svc_conf_save(dpi_con* con) {
  dpi_svc_before* b = &con->svc_before;
#define DPI_SVC_SAVE(type, name, place, rule) keep(b->name, con->place);
  DPI_SVC_SETTINGS(DPI_SVC_SAVE, DPI_SVC_NO_LIBRARY)
#undef DPI_SVC_SAVE
}

void dpi_svc_conf_take_back(dpi_con* con) {
  const dpi_svc_before* b = &con->svc_before;
#define DPI_SVC_TAKE_BACK(type, name, place, rule) keep(con->place, b->name);
#define DPI_SVC_LIBRARY_AGAIN(name) \
  drop_##name(con);                 \
  borrow_##name(con);
  DPI_SVC_SETTINGS(DPI_SVC_TAKE_BACK, DPI_SVC_LIBRARY_AGAIN)
#undef DPI_SVC_TAKE_BACK
#undef DPI_SVC_LIBRARY_AGAIN
}

// Writes only through DPI_SVC_SETTINGS, so that a failed login takes back
// whatever it wrote.  A list that cannot be copied ends it with -70017;
// the settings before it in the list stay laid over until the login that
// fails for it takes them back.
i32 dpi_set_svc_conf(const conf_svc_node* node, dpi_con* con) {
  const conf_svc_conf* s = node->conf;
  if (s == nullptr) return DPI_SUCCESS;
#define DPI_SVC_LAY_OVER(type, name, place, rule) rule(con->place, *s, *con);
#define DPI_SVC_OWN(name)                                                    \
  if (const i32 rc = own_##name(con, *s); rc != DPI_SUCCESS) return rc;
  DPI_SVC_SETTINGS(DPI_SVC_LAY_OVER, DPI_SVC_OWN)
#undef DPI_SVC_LAY_OVER
#undef DPI_SVC_OWN
  return DPI_SUCCESS;
}

void dpi_init_con_cnvt_info(dpi_con* con) {
  if (con->env != nullptr) {
    con->cnvt.local_code = dpi_env_local_code(con->env);
    con->cnvt.lang = dpi_env_langid(con->env);
  }
  con->cnvt.svr_code = con->cnvt.local_code;
  con->cnvt.send_mode = DPI_CNVT_NONE;
  con->cnvt.recv_mode = DPI_CNVT_NONE;
}

void dpi_reset_svc_conf(dpi_con* con) {
  dpi_init_con_cnvt_info(con);
  con->svr[0].host_port = DPI_DEFAULT_PORT;
  free_owned(con);
  dpi_init_svc_conf(con);
}

void dpi_init_svr_ini(dpi_con* con) {
  con->compat_mode_ini = 0;
  con->ini_words[0] = 1;
  con->ini_words[1] = 0;
  con->ini_words[2] = 0;
}
