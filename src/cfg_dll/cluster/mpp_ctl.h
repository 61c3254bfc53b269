// What the control file and the encoded forms of the MPP site set share:
// the check of the rows they carry.
#pragma once

#include "qz/mpp.h"

// The code a reader of the site set gives a record's rows in use, or 0:
// -902 when they are not n_site or a seqno is not below 1024, -903 when
// two share a seqno (the control file's validation refuses both; the form
// decoders refuse the first and put such rows on one another).
i32 mpp_rows_refused(const mpp_cfg_sys_t& r);
