// Tables of date-format words used by date formatting and parsing.
#include "calc/calc_var.h"

void qztime_init_date_str() {}
