// Multi-byte function set chosen by the character set of the settings.
#include "calc/calc_var.h"

void qz_init_mb_char_fun(qzenv*) {}
void qz_init_mb_char_fun_ex() {}
