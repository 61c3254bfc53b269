// The client service file applied to the settings record: every global key
// that is not at its unset sentinel goes to its setter at start, then each
// service's keyword list, result-set cache setting and zone ids, then the
// service list moves in.  A changed file is re-read at the next service
// resolution: only the service list and the per-service lists change then.
#include <cstdlib>
#include <cstring>

#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/mem.h"

namespace {

// Each sentinel marks a key the file did not give, so it must stay outside that key's legal
// values: a value equal to it is skipped and the record keeps what it had. Keys whose sentinel is
// -1 are tested against the literal below.
constexpr i32 SWITCH_UNSET = 2;
constexpr i32 I32_UNSET = 0x7FFFFFFF;
constexpr i16 TZ_UNSET = 0x7FFF;
constexpr u32 U32_UNSET = 0xFFFFFFFFu;

// Negative values are refused along with the sentinel, because most callers cast the result to u8,
// where -1 would turn into 255. Nothing above 2 is refused: a 3 passes through.
bool set_switch(i32 v) { return v != SWITCH_UNSET && v >= 0; }

// Reconnect errors are server error codes: only negative ones are kept.
u32 keep_negative(i32* codes, u32 n) {
  // Compacts in place: k never runs ahead of i, so no unread code is overwritten. {-7, 5, -9}
  // becomes -7, -9 in the first two slots and 2 is returned; the slots after that keep stale
  // values, so the returned count must travel with the array.
  u32 k = 0;
  for (u32 i = 0; i < n; ++i)
    if (codes[i] < 0) codes[k++] = codes[i];
  return k;
}

void apply_scalars(const conf_svc_conf* s) {
  if (s->language != I32_UNSET) dpi_mdl_set_langid(s->language);
  if (s->char_code != I32_UNSET) dpi_mdl_set_local_coding(s->char_code);
  if (s->time_zone != TZ_UNSET) dpi_mdl_set_tz(s->time_zone);
  if (set_switch(s->compress_msg)) dpi_mdl_set_compress_msg(static_cast<u8>(s->compress_msg));
  if (s->switch_times != -1) dpi_mdl_set_switch_time(s->switch_times);
  if (s->switch_interval != -1) dpi_mdl_set_switch_intv(s->switch_interval);
  if (s->ep_selection != U32_UNSET) dpi_mdl_set_ep_selection(s->ep_selection);
  if (s->auto_reconnect != -1) dpi_mdl_set_auto_reconnect(s->auto_reconnect);
  if (set_switch(s->dec2doub)) dpi_mdl_set_dec2doub(static_cast<u8>(s->dec2doub));
  if (set_switch(s->char_chk)) dpi_mdl_set_chr_chk(static_cast<u8>(s->char_chk));
  if (s->login_mode != -1) dpi_mdl_set_login_mode(static_cast<u16>(s->login_mode));
}

void apply_switches(conf_svc_conf* s) {
  if (set_switch(s->login_encrypt)) dpi_mdl_set_login_encrypt(static_cast<u8>(s->login_encrypt));
  if (set_switch(s->user_encrypt)) dpi_mdl_set_user_encrypt(static_cast<u8>(s->user_encrypt));
  if (s->rw_separate != SWITCH_UNSET && s->rw_separate >= 0) dpi_mdl_set_rw_sep(static_cast<u8>(s->rw_separate));
  if (s->rw_percent != -1) dpi_mdl_set_rw_sep_percent(s->rw_percent);
  if (s->udp_mode != -1) dpi_mdl_set_enable_udp(s->udp_mode);
  if (s->protocol_type != -1) dpi_mdl_set_inet_type(s->protocol_type);
  if (s->udp_trace_mode != -1) dpi_mdl_set_udp_trace_mode(s->udp_trace_mode);
  if (s->connect_timeout != U32_UNSET) dpi_mdl_set_connect_timeout(s->connect_timeout);
  if (set_switch(s->ipv6_zid_flag)) dpi_mdl_set_ipv6_zid_flag(s->ipv6_zid_flag);
  if (s->login_certificate[0] != '\0') dpi_mdl_set_login_cert(s->login_certificate);
  if (s->shake_crypto[0] != '\0') dpi_mdl_set_shake_crypto(s->shake_crypto);
  if (set_switch(s->login_qzx_ctrl)) dpi_mdl_set_login_qzx_ctrl(static_cast<u8>(s->login_qzx_ctrl));
  if (set_switch(s->msg_validate)) dpi_mdl_set_msg_chk(static_cast<u8>(s->msg_validate));
  if (set_switch(s->prepare_optimize)) dpi_mdl_set_prepare_opt(static_cast<u8>(s->prepare_optimize));
  if (s->tcp_ack_timeout != -1) dpi_mdl_set_tcp_ack_timeout(s->tcp_ack_timeout);
  // The setter takes over the heap array, so the pointer and count are cleared here to leave the
  // parsed record no claim on it. When no code is negative, the array is still handed over, with a
  // count of 0.
  if (s->n_reconnect_errors != 0) {
    dpi_mdl_set_reconnect_errors(s->reconnect_errors, keep_negative(s->reconnect_errors, s->n_reconnect_errors));
    s->reconnect_errors = nullptr;
    s->n_reconnect_errors = 0;
  }
  if (s->varchar_maxsz_desc != -1) dpi_mdl_set_vchr_mxsz_desc(s->varchar_maxsz_desc);
  if (s->c2p_rebuild_mode != -1) dpi_mdl_set_c2p_rebuild_mode(s->c2p_rebuild_mode);
  if (set_switch(s->ukey_login)) dpi_mdl_set_ukey_login(static_cast<u8>(s->ukey_login));
  if (set_switch(s->tls)) dpi_mdl_set_tls(static_cast<u8>(s->tls));
  // Ownership of the text moves to the settings record in the same way as the reconnect array,
  // hence the reset to NULL.
  if (s->server_option != nullptr) {
    dpi_mdl_set_server_option(s->server_option);
    s->server_option = nullptr;
  }
}

void apply_globals(conf_global* g) {
  // The pool switch has to precede the cache size. Setting it to 1 puts the limit at 20, and a
  // limit is stored only while the switch is 1: with a size of 50 this order ends at 50, while the
  // reverse order would drop the 50 and end at 20.
  if (set_switch(g->use_con_pool)) dpi_mdl_set_use_sess_pool(static_cast<u8>(g->use_con_pool));
  if (g->con_cache_size != U32_UNSET) dpi_mdl_set_sess_cache_num(static_cast<i32>(g->con_cache_size));
  if (g->udp_max_idle != -1) dpi_mdl_set_udp_max_idle(static_cast<u32>(g->udp_max_idle));
  if (g->udp_btu_count != -1) dpi_mdl_set_udp_btu_count(static_cast<u32>(g->udp_btu_count));
  // The remap lists are handed over whole, and clearing the pointer leaves the parsed record
  // without a reference to them. ssl_config further down is only read as text, so its pointer
  // stays where it is.
  if (g->address_remap != nullptr) {
    dpi_mdl_set_address_remap_lst(g->address_remap);
    g->address_remap = nullptr;
  }
  if (g->user_remap != nullptr) {
    dpi_mdl_set_user_remap_lst(g->user_remap);
    g->user_remap = nullptr;
  }
  if (g->wallet_location[0] != '\0') dpi_mdl_set_wallet_dir(g->wallet_location);
  if (g->ssl_config != nullptr) dpi_mdl_set_ssl(g->ssl_config);
  if (set_switch(g->dpi_tcp_detect)) dpi_mdl_set_tcp_detect(static_cast<u8>(g->dpi_tcp_detect));
  if (g->fnum2char_mode != -1) dpi_mdl_set_fnum2char_mode(static_cast<u8>(g->fnum2char_mode));
  if (g->detect_timeout != U32_UNSET) dpi_mdl_set_detect_timeout(g->detect_timeout);
  if (g->libssl_load_path[0] != '\0') dpi_mdl_set_libssl_path(g->libssl_load_path);
}

// One service's lists; replace 1 at start, 0 at a refresh.
void apply_service(const conf_svc_node* n, i32 replace) {
  // With replace 1 an entry already made for the same name is freed and built again, so of two
  // sections with one name the later wins. With replace 0 existing keyword and cache entries stay
  // as they are and only new names are added, while zone ids are updated in place.
  const conf_svc_conf* s = n->conf;
  if (s == nullptr) return;
  if (s->keywords != nullptr) dpi_mdl_set_key_words(n->name, s->keywords, replace);
  // A setting other than 1 passes size 0, which still makes an item, only without a cache. That
  // item matters: it stops the lookup for this service from falling back to the library-wide
  // cache.
  if (s->enable_rs_cache != SWITCH_UNSET)
    dpi_mdl_set_enable_rs_cache(n->name, s->enable_rs_cache == 1 ? s->rs_cache_size : 0, s->rs_refresh_freq,
                                replace);
  // A refresh makes the call even for an empty text, so that an existing adaptation learns that
  // its zone ids were removed from the file. At start a service without zone ids gets no entry.
  if (replace == 0 || s->ipv6_zid[0] != '\0') dpi_mdl_set_zid_adapt(n->name, s->ipv6_zid, s->ipv6_zid_flag, replace);
}

}  // namespace

void dpi_mdl_apply_conf(conf_global* conf) {
  conf_svc_conf* s = &conf->svc;
  apply_scalars(s);
  if (s->enable_rs_cache != SWITCH_UNSET)
    dpi_mdl_set_enable_rs_cache(nullptr, s->enable_rs_cache == 1 ? s->rs_cache_size : 0, s->rs_refresh_freq, 0);
  if (s->keywords != nullptr) dpi_mdl_set_key_words(nullptr, s->keywords, 0);
  // Must run before the service loop: a service whose zone-id flag is unset takes the library-wide
  // flag, and this call is what stores it.
  apply_switches(s);
  apply_globals(conf);
  // The services are walked while conf still holds them; moving the list at the end empties
  // conf->svcs, and a later walk would apply nothing.
  for (const conf_svc_node* n = conf->svcs.first; n != nullptr; n = n->next) apply_service(n, 1);
  dpi_destroy_qzsvc_nodes();
  dpi_mdl_set_svc_name_lst(&conf->svcs);
}

// Checks the file twice: once without the lock, so an unchanged file costs no exclusive locking,
// and again under the write lock, because another thread may have done the re-read meanwhile.
// mtime goes in as the recorded time and is then tested as the file's time, 0 meaning no re-read.
// The caller must release the shared lock taken at the end.
void dpi_refresh_cfg_val(void) {
  dpi_module* m = dpi_mdl_get();
  i64 mtime = m->qzsvc_mtime;
  if (m->qzsvc_path[0] != '\0' && conf_svc_node_need_refresh(m->qzsvc_path, &mtime) == 1 && mtime != 0) {
    dpi_rw_lock_w(&m->refresh_lock);
    mtime = m->qzsvc_mtime;
    if (conf_svc_node_need_refresh(m->qzsvc_path, &mtime) == 1 && mtime != 0) {
      auto* conf = static_cast<conf_global*>(di_malloc(&dpi_mem_mgmt, sizeof(conf_global), __FILE__, __LINE__));
      if (conf != nullptr) {
        // Recorded only once the memory for the parse is there: after a failed allocation the old
        // time stays, and the next call tries again.
        m->qzsvc_mtime = mtime;
        conf_get_global_conf_value_with_path(CONF_FLAG_DPI, m->qzsvc_path, conf);
        dpi_destroy_qzsvc_nodes();
        // Replace 0 keeps the keyword and cache entries that connections may already have looked
        // up; freeing them here would leave those pointers dangling. The global scalars just
        // parsed are not applied.
        for (const conf_svc_node* n = conf->svcs.first; n != nullptr; n = n->next) apply_service(n, 0);
        dpi_mdl_set_svc_name_lst(&conf->svcs);
        // By now the service nodes belong to the settings record, so this releases only what is
        // left in conf; the block itself came from di_malloc and is freed separately.
        conf_destroy_global_conf(conf);
        di_free(&dpi_mem_mgmt, conf);
      }
    }
    dpi_rw_unlock_w(&m->refresh_lock);
  }
  // The write lock is dropped before this one is taken, so another refresh can slip in between.
  // The caller must therefore fetch the service list after this call, not before.
  dpi_rw_lock_r(&m->refresh_lock);
}
