// The typed value node: the layouts of qz/types.h pinned against the value
// types they carry, and typed access to the value of a node.
//
// Invariant: a node is read only with the type code it was made for; the
// value starts at offset 4, or 8 for the 8-byte aligned values (BIGINT,
// DOUBLE, ROWID).
#pragma once

#include <cstddef>

#include "qz/types.h"

#include "calc/qzrd.h"
#include "calc/qztime_interval.h"
#include "calc/xdec.h"
#include "op/nstr.h"
#include "os/os_types.h"

static_assert(sizeof(dop_int) == 8 && sizeof(dop_float) == 8, "4-byte value nodes");
static_assert(sizeof(dop_int64) == 16 && offsetof(dop_int64, value) == 8, "BIGINT node");
static_assert(sizeof(dop_double) == 16 && offsetof(dop_double, value) == 8, "DOUBLE node");
static_assert(sizeof(dop_dec) == 36 && offsetof(dop_dec, value) == 4, "decimal node");
static_assert(sizeof(dop_datetime) == 20 && offsetof(dop_datetime, value) == 4, "datetime node");
static_assert(sizeof(dop_ivym) == 16 && sizeof(dop_ivdt) == 28, "interval nodes");
static_assert(sizeof(dop_rowid) == 24 && offsetof(dop_rowid, value) == 8, "ROWID node");
static_assert(sizeof(xdec) == sizeof(dop_dec::value), "a decimal fills its node");
static_assert(sizeof(interval_ym) == sizeof(dop_ivym::value), "year-month interval");
static_assert(sizeof(interval_dt) == sizeof(dop_ivdt::value), "day-time interval");
static_assert(sizeof(qzrd) == sizeof(dop_rowid::value), "ROWID value");

#define DOP_DATETIME_LEN 13  // bytes of a qztime value

// Bytes of a fixed-width kind in the message and record-field forms; 0 for
// the kinds whose form carries a length.
inline u32 dop_fixed_width(u16 code) {
  switch (code) {
    case 3: case 5: case 13: return 1;
    case 6: return 2;
    case 7: case 10: return 4;
    case 8: case 11: case 16: return 8;
    case 14: return 3;
    case 15: return 5;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    case 20: case 28: return 12;
    case 21: return 24;
    default: return 0;
  }
}

inline xdec* dop_xdec(dop_dec* node) { return reinterpret_cast<xdec*>(node->value); }
inline const xdec* dop_xdec(const dop_dec* node) { return reinterpret_cast<const xdec*>(node->value); }
inline qzrd* dop_qzrd(dop_rowid* node) { return reinterpret_cast<qzrd*>(node->value); }
