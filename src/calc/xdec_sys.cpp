// Start of the decimal layer.
#include "calc/calc_var.h"

void xdec_sys_init(qzenv*) {}
