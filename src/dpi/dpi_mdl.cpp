// The library-wide settings record and its accessors.  Written only while
// the library starts (and by tests), read everywhere else.
#include "dpi/dpi_mdl.h"

namespace {
dpi_mdl g_dpi_mdl = {nullptr, 0, 0, 1, 1, 15, 8, 0};
}

dpi_mdl* dpi_mdl_get(void) { return &g_dpi_mdl; }
struct qzenv* dpi_mdl_get_env(void) { return g_dpi_mdl.env; }
u8 dpi_mdl_get_msgcpr_fun_id(void) { return g_dpi_mdl.msgcpr_fun_id; }
u8 dpi_mdl_get_tcp_detect(void) { return g_dpi_mdl.tcp_detect; }
u32 dpi_mdl_get_udp_max_idle(void) { return g_dpi_mdl.udp_max_idle; }
u32 dpi_mdl_get_udp_btu_count(void) { return g_dpi_mdl.udp_btu_count; }
u8 dpi_mdl_get_dec2doub(void) { return g_dpi_mdl.dec2doub; }
