// Column encryption of parameter values.  This client does not encrypt
// yet: a value bound for an encrypted column fails with -70000.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "qz/base.h"

struct dpi_stmt;

// Encrypts one parameter value with its column key into out (room cap):
// the ciphertext length, or a negative code (-70000 always, for now).
i32 dpi_fenc_encrypt(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u16 type, u8* out, u32 cap);
