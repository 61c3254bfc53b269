// Text conversions between a local code page and UTF-8 for the catalogue
// and the error stack, through the replaceable converter pair.
#include <cstring>

#include "charset/code_page.h"
#include "charset/utf8_cnvt.h"
#include "err/qzerr.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

qzerr_ucvt g_ucvt_space = {qz_LocalToUtf, qz_UtfToLocal};
qzerr_ucvt* g_ucvt = &g_ucvt_space;

namespace {

constexpr u64 STACK_WORK = 1024;

// A work buffer on the stack when small, else from the OS allocator or the
// context's memory.
class work_buf {
 public:
  work_buf(u64 n, qzenv* env, bool from_env) : owner_env(env), use_env(from_env) {
    if (n <= STACK_WORK) {
      ptr = local;
    } else if (from_env) {
      ptr = n <= 0xFFFFFFFFu ? static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n), __FILE__, __LINE__)) : nullptr;
    } else {
      ptr = static_cast<char*>(os_malloc(n));
    }
  }
  ~work_buf() {
    if (ptr == nullptr || ptr == local) return;
    if (use_env) {
      mem_free(owner_env, ptr);
    } else {
      os_free(ptr);
    }
  }
  work_buf(const work_buf&) = delete;
  work_buf& operator=(const work_buf&) = delete;
  char* get() const { return ptr; }

 private:
  char local[STACK_WORK];
  char* ptr = nullptr;
  qzenv* owner_env;
  bool use_env;
};

// The converter of one direction; null when none is installed.
qzerr_ucvt_fn to_utf() { return g_ucvt != nullptr ? g_ucvt->local_to_utf : nullptr; }
qzerr_ucvt_fn to_local() { return g_ucvt != nullptr ? g_ucvt->utf_to_local : nullptr; }

// Converts text[0..n) with fn into a work buffer of `room` bytes and hands
// the result to done(result, length).
template <class Done>
i32 convert(qzerr_ucvt_fn fn, const char* text, u64 n, i32 code, u64 room, qzenv* env, bool from_env, Done done) {
  work_buf work(room, env, from_env);
  if (work.get() == nullptr) return EC_OUT_OF_MEMORY;
  u64 chars = 0, used = 0, written = 0;
  const i32 rc = fn(text, n, code, work.get(), room, &chars, &used, &written);
  if (rc < 0) return rc;
  return done(work.get(), written);
}

// The whole result, terminated; dst has room for it.
i32 copy_all(char* dst, const char* src, u64 n) {
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}

// The capacity rule: copy when the result has fewer than cap bytes.
i32 deliver(const char* src, u64 n, char* dst, u32 cap, u32* len) {
  if (n < cap) {
    *len = static_cast<u32>(n);
    return copy_all(dst, src, n);
  }
  *len = static_cast<u32>(n + 1);
  return EC_STRING_TRUNCATED;
}

// Length of NUL-terminated UTF-8 text by its lead bytes; a sequence that a
// NUL cuts short ends the text at that NUL.
u64 utf8_len(const char* text) {
  const u8* p = reinterpret_cast<const u8*>(text);
  u64 i = 0;
  while (p[i] != 0) {
    const u8 b = p[i];
    const u32 n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    u32 k = 1;
    while (k < n && p[i + k] != 0) ++k;
    i += k;
  }
  return i;
}

}  // namespace

i32 local_to_ucvt(const char* text, char* dst, i32 code) {
  dst[0] = '\0';
  if (text == nullptr) return 0;
  const qzerr_ucvt_fn fn = to_utf();
  if (fn == nullptr) return EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING;
  const u64 n = std::strlen(text);
  return convert(fn, text, n, code, 4 * n + 1, nullptr, false,
                 [dst](const char* r, u64 len) { return copy_all(dst, r, len); });
}

i32 other_to_ucvt(const char* text, i32 code, char* dst, u32 cap, u32* len) {
  *len = 0;
  if (cap > 0) dst[0] = '\0';
  if (text == nullptr) return 0;
  const qzerr_ucvt_fn fn = to_utf();
  if (fn == nullptr) return EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING;
  const u64 n = std::strlen(text);
  return convert(fn, text, n, code, 4 * n + 1, nullptr, false,
                 [=](const char* r, u64 rl) { return deliver(r, rl, dst, cap, len); });
}

i32 ucvt_to_other(const char* text, i32 code, char* dst, u32 cap, u32* len) {
  *len = 0;
  if (cap > 0) dst[0] = '\0';
  if (text == nullptr) return 0;
  const u64 n = std::strlen(text);
  if (code == PG_UTF8) return deliver(text, n, dst, cap, len);
  const qzerr_ucvt_fn fn = to_local();
  if (fn == nullptr) return EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING;
  return convert(fn, text, n, code, 2 * n + 1, nullptr, false,
                 [=](const char* r, u64 rl) { return deliver(r, rl, dst, cap, len); });
}

i32 ucvt_to_local(qzenv* env, const char* text, char* dst, i32 code) {
  const qzerr_ucvt_fn fn = to_local();
  if (fn == nullptr) return EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING;
  const u64 n = utf8_len(text);
  return convert(fn, text, n, code, 2 * n + 1, env, true,
                 [dst](const char* r, u64 len) { return copy_all(dst, r, len); });
}
