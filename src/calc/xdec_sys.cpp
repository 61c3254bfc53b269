// Start of the decimal layer: the local currency symbol and the working
// length and largest precision chosen by DECIMAL_ENHANCED.
#include "calc/calc_var.h"
#include "calc/xdec_low.h"

void xdec_sys_init(qzenv* env) {
  xdec_init_rmb_flag();
  if (calc_var_get_xdec_enhanced(env) != 0) {
    xdec_low::g_work_len = 21;
    xdec_low::g_max_prec = 40;
  } else {
    xdec_low::g_work_len = 20;
    xdec_low::g_max_prec = 38;
  }
}
