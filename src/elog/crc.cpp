// The CRC-32 and CRC-32C entry points: the "fast" forms go through the best
// engine this processor supports, the "soft" forms through the tables.
#include <atomic>
#include <cstring>

#include "elog/crc.h"
#include "elog/crc_impl.h"

namespace qz_crc {

#if !defined(__x86_64__) && !defined(__aarch64__)
int arch_engine_count() { return 0; }
const crc_engine* arch_engine(int) { return nullptr; }
#endif

namespace {

std::atomic<const crc_engine*> g_engine{nullptr};

const crc_engine* best_engine() {
  for (int i = arch_engine_count() - 1; i >= 0; --i) {
    if (const crc_engine* e = arch_engine(i)) return e;
  }
  return &SOFT_ENGINE;
}

}  // namespace

const crc_engine& engine() {
  const crc_engine* e = g_engine.load(std::memory_order_relaxed);
  if (QZ_UNLIKELY(e == nullptr)) {
    e = best_engine();
    g_engine.store(e, std::memory_order_relaxed);
  }
  return *e;
}

bool select_engine(const char* name) {
  if (std::strcmp(name, SOFT_ENGINE.name) == 0) {
    g_engine.store(&SOFT_ENGINE, std::memory_order_relaxed);
    return true;
  }
  for (int i = 0; i < arch_engine_count(); ++i) {
    const crc_engine* e = arch_engine(i);
    if (e && std::strcmp(name, e->name) == 0) {
      g_engine.store(e, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace qz_crc

namespace {

using qz_crc::update_fn;

constexpr u8 ZEROS[4] = {0, 0, 0, 0};

inline const u8* bytes(const void* p) { return static_cast<const u8*>(p); }

// The checksum of buf with the 4-byte field at pos counted as zeros (or
// left out when skip): the prefix, then the field, then the rest.  A field
// that reaches past len covers only the bytes up to len.
u32 crc_field(update_fn upd, u32 s, const u8* p, u32 len, u32 pos, bool skip) {
  if (pos >= len) return upd(s, p, len);
  const u32 end = len - pos < 4 ? len : pos + 4;
  s = upd(s, p, pos);
  if (!skip) s = upd(s, ZEROS, end - pos);
  return upd(s, p + end, len - end);
}

// Big-endian word order over the buffer as it would be with the field
// zeroed (or removed).  When pos is a multiple of 4 the pieces before and
// after the field line up with the whole buffer's pieces and the work
// splits there; otherwise the pieces straddle the field and the modified
// bytes are fed one piece at a time.
u32 crc_field_be(update_fn upd_be, const u32 (*tbl)[256], u32 s, const u8* p, u32 len, u32 pos, bool skip) {
  if (pos >= len) return upd_be(s, p, len);
  if (pos % 4 == 0) return crc_field(upd_be, s, p, len, pos, skip);
  const u32 end = len - pos < 4 ? len : pos + 4;
  const u32 vlen = skip ? len - (end - pos) : len;
  auto at = [&](u32 i) -> u8 {
    if (i < pos) return p[i];
    if (skip) return p[i + (end - pos)];
    return i < end ? 0 : p[i];
  };
  auto step = [&](u8 b) { s = tbl[0][(s ^ b) & 0xFF] ^ (s >> 8); };
  u32 i = 0;
  for (; vlen - i >= 4; i += 4) {
    step(at(i + 3));
    step(at(i + 2));
    step(at(i + 1));
    step(at(i));
  }
  if (vlen - i >= 2) {
    step(at(i + 1));
    step(at(i));
    i += 2;
  }
  if (i < vlen) step(at(i));
  return s;
}

}  // namespace

using qz_crc::engine;

// ---- CRC-32 -----------------------------------------------------------------

u32 utl_calc_crc32(const void* buf, u32 len) { return ~engine().crc32(0xFFFFFFFFu, bytes(buf), len); }

u32 utl_calc_crc32_soft(const void* buf, u32 len) { return ~qz_crc::soft_crc32(0xFFFFFFFFu, bytes(buf), len); }

u32 utl_calc_crc32_general(const void* buf, u32 len) { return utl_calc_crc32_soft(buf, len); }

u32 utl_calc_crc32_ex(const void* buf, u32 len, u32 pos) {
  return ~crc_field(engine().crc32, 0xFFFFFFFFu, bytes(buf), len, pos, false);
}

u32 utl_calc_crc32_soft_ex(const void* buf, u32 len, u32 pos) {
  return ~crc_field(qz_crc::soft_crc32, 0xFFFFFFFFu, bytes(buf), len, pos, false);
}

u32 utl_calc_crc32_bEndian(const void* buf, u32 len) { return ~engine().crc32_be(0xFFFFFFFFu, bytes(buf), len); }

u32 utl_calc_crc32_soft_bEndian(const void* buf, u32 len) {
  return ~qz_crc::soft_crc32_be(0xFFFFFFFFu, bytes(buf), len);
}

u32 utl_calc_crc32_ex_bEndian(const void* buf, u32 len, u32 pos) {
  return ~crc_field_be(engine().crc32_be, crc32_arr, 0xFFFFFFFFu, bytes(buf), len, pos, false);
}

u32 utl_calc_crc32_soft_ex_bEndian(const void* buf, u32 len, u32 pos) {
  return ~crc_field_be(qz_crc::soft_crc32_be, crc32_arr, 0xFFFFFFFFu, bytes(buf), len, pos, false);
}

u32 utl_calc_crc32_with_crc(const void* buf, u32 len, u32 state) { return ~engine().crc32(state, bytes(buf), len); }

// ---- CRC-32C ----------------------------------------------------------------

u32 utl_calc_crc32c_fast(const void* buf, u32 len) { return ~engine().crc32c(0xFFFFFFFFu, bytes(buf), len); }

u32 utl_calc_crc32c_64bits(const void* buf, u32 len) { return utl_calc_crc32c_fast(buf, len); }

u32 utl_calc_crc32c_64bits_with_crc(u32 state, const void* buf, u32 len) {
  return engine().crc32c(state, bytes(buf), len);
}

u32 utl_calc_crc32c_soft(const void* buf, u32 len) { return ~qz_crc::soft_crc32c(0xFFFFFFFFu, bytes(buf), len); }

u32 utl_calc_crc32c_fast_ex(const void* buf, u32 len, u32 pos, i32 skip) {
  return ~crc_field(engine().crc32c, 0xFFFFFFFFu, bytes(buf), len, pos, skip != 0);
}

u32 utl_calc_crc32c_soft_ex(const void* buf, u32 len, u32 pos, i32 skip) {
  return ~crc_field(qz_crc::soft_crc32c, 0xFFFFFFFFu, bytes(buf), len, pos, skip != 0);
}

u32 utl_calc_crc32c_fast_bEndian(const void* buf, u32 len) {
  return ~engine().crc32c_be(0xFFFFFFFFu, bytes(buf), len);
}

u32 utl_calc_crc32c_soft_bEndian(const void* buf, u32 len) {
  return ~qz_crc::soft_crc32c_be(0xFFFFFFFFu, bytes(buf), len);
}

u32 utl_calc_crc32c_fast_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip) {
  return ~crc_field_be(engine().crc32c_be, crc32c_arr, 0xFFFFFFFFu, bytes(buf), len, pos, skip != 0);
}

u32 utl_calc_crc32c_soft_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip) {
  return ~crc_field_be(qz_crc::soft_crc32c_be, crc32c_arr, 0xFFFFFFFFu, bytes(buf), len, pos, skip != 0);
}
