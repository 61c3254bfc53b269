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

inline xdec* dop_xdec(dop_dec* node) { return reinterpret_cast<xdec*>(node->value); }
inline const xdec* dop_xdec(const dop_dec* node) { return reinterpret_cast<const xdec*>(node->value); }
inline qzrd* dop_qzrd(dop_rowid* node) { return reinterpret_cast<qzrd*>(node->value); }
