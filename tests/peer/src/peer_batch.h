// The test peer's batch-package writer: rows of stored values (the bytes a
// row-form field carries) written as one plain package in the extended
// variant, from the package layout alone.  Each value is re-encoded by its
// column's type code: character and binary strings as (trailing blanks,
// length, bytes), integers widened to i32 or i64, decimals as (length,
// stored bytes), dates and times in the 12-byte portable form (the
// nanosecond DATETIME as the 13-byte value), ROWIDs as
// their 12 bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peer_codec.h"

namespace qzp {

// false (with *why) for a type the writer does not know or a value of the
// wrong size.
bool encode_package(const std::vector<uint16_t>& types, const std::vector<std::vector<std::optional<bytes>>>& rows,
                    bytes* out, std::string* why);
// The portable 12-byte form of a stored date or time value of type code 14,
// 15, 16, 22 or 23; empty for another code or length.
bytes datetime_org(uint16_t type, const bytes& stored);

}  // namespace qzp
