// Compression over run-time loaded zlib and snappy (declared in
// qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"

static_assert(sizeof(cpr_zstream) == 112, "zlib stream record is 112 bytes");

// Numbered events of the event table that the loader of the accelerated
// zlib raises.
#define CPR_EVENT_KAE_NOT_LOADED 603    // "Fail to load KAElibz! ..."
#define CPR_EVENT_KAE_NOT_KAE 604       // "Loaded libz is not KAElibz! ..."
#define CPR_EVENT_KAE_NO_DEVICE 605     // "KAElibz hisi_zip devices not found! ..."
#define CPR_EVENT_KAE_LOADED 606        // "KAElibz loaded successfully!"
#define CPR_EVENT_KAE_FUNC_MISSING 631  // "Fail to load KAElibz function %s"
