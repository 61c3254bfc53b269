// The settings record's accessors: a setter and a getter for each scalar
// setting, the getters of the text settings and identity, and the record's
// start state, lists and tables.  Setters check nothing: the service-file
// reader and the environment attribute call have checked the values.
#include "dpi/core/dpi_mdl.h"

#define DPI_MDL_SCALAR_DEF(type, name)                                \
  void dpi_mdl_set_##name(type v) { dpi_mdl_get()->name = v; }      \
  type dpi_mdl_get_##name(void) { return dpi_mdl_get()->name; }
DPI_MDL_SCALARS(DPI_MDL_SCALAR_DEF)
#undef DPI_MDL_SCALAR_DEF

void dpi_mdl_set_initialized(u8 v) { __atomic_store_n(&dpi_mdl_get()->initialized, v, __ATOMIC_RELEASE); }
u8 dpi_mdl_get_initialized(void) { return __atomic_load_n(&dpi_mdl_get()->initialized, __ATOMIC_ACQUIRE); }
void dpi_mdl_set_can_modify(u8 v) { __atomic_store_n(&dpi_mdl_get()->can_modify, v, __ATOMIC_RELEASE); }
u8 dpi_mdl_get_can_modify(void) { return __atomic_load_n(&dpi_mdl_get()->can_modify, __ATOMIC_ACQUIRE); }

void dpi_mdl_set_msg_chk(u8 v) { dpi_mdl_get()->msg_validate = v; }
u8 dpi_mdl_get_msg_chk(void) { return dpi_mdl_get()->msg_validate; }
u8 dpi_mdl_get_use_sess_pool(void) { return 0; }
i32 dpi_mdl_get_sess_cache_num(void) { return dpi_mdl_get()->sess_cache_num; }

const char* dpi_mdl_get_login_cert(void) { return dpi_mdl_get()->login_cert; }
const char* dpi_mdl_get_shake_crypto(void) { return dpi_mdl_get()->shake_crypto; }
const char* dpi_mdl_get_libssl_path(void) { return dpi_mdl_get()->libssl_path; }
const char* dpi_mdl_get_server_option(void) { return dpi_mdl_get()->server_option; }
const char* dpi_mdl_get_app_name(void) { return dpi_mdl_get()->app_name; }
const char* dpi_mdl_get_os(void) { return dpi_mdl_get()->os_name; }

dpi_udp_info* dpi_mdl_get_udp_info(void) { return &dpi_mdl_get()->udp; }
const u8* dpi_mdl_get_key_mark_array(void) { return dpi_mdl_get()->key_mark; }
hash_table* dpi_mdl_get_svc_hash(void) { return dpi_mdl_get()->svc_hash; }
conf_svc_list* dpi_mdl_get_svc_name_lst(void) { return &dpi_mdl_get()->svc_list; }
dpi_sess_pool* dpi_mdl_get_sess_pool(void) { return &dpi_mdl_get()->sess_pool; }
i32 dpi_mdl_get_sess_cache_cnt(void) { return dpi_mdl_get()->sess_cache_cnt; }
