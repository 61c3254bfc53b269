// Library start of the date subsystem: builds the empty value
// 1900-01-01 00:00:00 (zone 1000) into the process-wide cache that the
// resets, the TIME readers and the fills read.
#include "calc/calc_var.h"
#include "calc/qztime.h"

void qztime_init_date_str(void) {
  qztime v;
  qztime_encode_without_check(&v, 1900, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  global_qztime_calc.empty = v;
  global_qztime_calc.built = 1;
}
