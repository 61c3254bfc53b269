// Node sizes of the typed value node by type code (0..29).  Codes 4 and
// NULL (29) carry no value: their nodes are only a state word.
#include "dta/dop_data.h"

const u32 dop_node_size_array[30] = {80, 80, 80, 8,  0,  8,  8,  8,  16, 36, 8,  16, 80, 8,  20,
                                     20, 20, 80, 80, 80, 16, 28, 20, 20, 36, 36, 20, 20, 24, 0};

static_assert(sizeof(nstr) == 80, "string nodes are 80 bytes");
