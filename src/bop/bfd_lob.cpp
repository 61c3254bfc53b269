// LOB and vector column folds: each present row's contents are read
// through the host's hooks (one open a call, a 32,767-byte window a row)
// into a buffer of the call and folded with the string folds.  Every hook
// goes through one checked call: an empty slot is an internal error, never
// a call through a null pointer.
#include <cstring>

#include "bop/bfd_fold.h"
#include "os/qzenv.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/types.h"

namespace {

// A batch call runs in three stages: lob_call acquires a read buffer, a heap and a memory object,
// walk visits the rows, and a per-row lambda reads and folds one value. The open hook runs on the
// first present row and its work serves the later rows too. A negative status means failure: the
// lambda stores it and answers false, walk stops, and the batch function pushes the error under
// its own name. Folds written before the stop stay in `out`, so a caller must look at the status
// before using them.
constexpr u32 READ_BUF = 32768;
constexpr i32 WINDOW = 32767;
constexpr i32 NO_HOOK = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

// The call's resources: read buffer, heap and the heap's memory object.
struct lob_call {
  qzenv* env = nullptr;
  bool os_buf = false;
  u8* buf = nullptr;
  mem_heap* heap = nullptr;
  rt_memobj* mem = nullptr;

  // On failure it just returns; whatever was acquired stays in the members for the destructor to
  // release. `env` and `os_buf` are set first because the destructor needs them to pick the
  // matching free.
  i32 open(qzenv* e, bool use_os) {
    env = e;
    os_buf = use_os;
    buf = static_cast<u8*>(use_os ? os_malloc(READ_BUF) : mem_malloc_ex(env, READ_BUF, "bop/bfd", __LINE__));
    if (buf == nullptr) return EC_OUT_OF_MEMORY;
    heap = mem_heap_create_low(env, nullptr, nullptr, 0, nullptr, "bop/bfd", __LINE__, 1);
    if (heap == nullptr) return EC_OUT_OF_MEMORY;
    mem = rt_memobj_create_ex(env, RT_MEMOBJ_HEAP, heap, "bop/bfd", __LINE__);
    return mem == nullptr ? EC_OUT_OF_MEMORY : 0;
  }
  ~lob_call() {
    if (buf != nullptr) {
      if (os_buf) {
        os_free(buf);
      } else {
        mem_free(env, buf);
      }
    }
    // Once the memory object exists it owns the heap, so freeing both would release the heap
    // twice. The heap is freed alone only when creating the object failed.
    if (mem != nullptr) {
      rt_memobj_destroy(env, mem);  // frees the heap with it
    } else if (heap != nullptr) {
      mem_heap_free(env, heap);
    }
  }
  lob_call() = default;
  lob_call(const lob_call&) = delete;
  lob_call& operator=(const lob_call&) = delete;
};

inline const bdta3_str_cell* str_at(const bdta3_col* col, u32 r) {
  return static_cast<const bdta3_str_cell*>(col->data->values) + r;
}

void view(const bdta3_str_cell* c, nstr* v) {
  std::memset(v, 0, sizeof *v);
  bdta3_colstr_to_nstr_fast(c, v);
}

inline const u8* descriptor(const nstr* v) { return v->len <= 48 ? v->buf : v->data; }

// Hooks of the LOB and vector reads (slots of global_dta_hook).
template <typename Fn>
inline Fn hook(u32 slot) {
  return reinterpret_cast<Fn>(global_dta_hook.slot[slot]);
}

// Rows in call order; `present(r)` decides NULL rows, `fold_row(r, &f)`
// folds a present row and answers false to stop the walk.  A selector
// naming one row n >= 2 times folds it once when `shortcut` is set.
template <typename Present, typename FoldRow>
void walk(const bdta3_col* col, u32 n, u32* out, u32 null_fold, bool shortcut, Present present, FoldRow fold_row) {
  const u16* sel = col->selector;
  if (shortcut && sel != nullptr && n >= 2) {
    bool same = true;
    for (u32 i = 1; i < n && same; ++i) same = sel[i] == sel[0];
    if (same) {
      // A NULL row leaves f at null_fold. If the fold fails here, `out` is left wholly unwritten.
      u32 f = null_fold;
      if (present(sel[0]) && !fold_row(sel[0], &f)) return;
      for (u32 i = 0; i < n; ++i) out[i] = f;
      return;
    }
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 r = sel != nullptr ? sel[i] : i;
    if (!present(r)) {
      out[i] = null_fold;
      continue;
    }
    if (!fold_row(r, &out[i])) return;
  }
}

enum class lob_kind { CS, NCS, CS_FNV, NCS_FNV };

// Trailing blanks are dropped before folding, except that a one-byte value in the case-sensitive
// kinds is its own fold. With CS_FNV, "ab" followed by two blanks has m = 4 and t = 2 and gives
// 0x6261, the same as "ab". Two blanks trim to t = 0, which gives 1 from the engine kinds and 0
// from the FNV-1a kinds.
u32 fold_lob_bytes(qzenv* env, lob_kind k, const u8* b, u32 m) {
  if (m == 0) return 0;
  if (m == 1 && (k == lob_kind::CS || k == lob_kind::CS_FNV)) return b[0];
  const u32 t = bfd::trim_blanks(b, m);
  switch (k) {
    case lob_kind::CS: return bfd::engine_cs(b, t);
    case lob_kind::NCS: return hc_get_varlen_fold_ncs_low(env, b, t);
    case lob_kind::CS_FNV: return t == 0 ? 0 : (t == 2 ? bfd::u16_of(b) : bfd::fnv1a(b, t));
    case lob_kind::NCS_FNV: return t == 0 ? 0 : hc_get_varlen_fold_ncs_low_fnv1a(env, b, t);
  }
  return 0;
}

// Opens the first present row's value; the handle (NULL for none yet).
void* open_value(qzenv* env, rt_memobj* mem, const nstr* v, u8* ctx, i32* status) {
  auto fn = hook<bfd_lob_open_fn>(BFD_HOOK_LOB_OPEN);
  if (fn == nullptr) {
    *status = NO_HOOK;
    return nullptr;
  }
  return fn(env, mem, descriptor(v), ctx, status);
}

i32 lob_fold(qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out, lob_kind k, bool shortcut, const char* name) {
  if (n == 0) return 0;
  lob_call call;
  i32 status = call.open(env, false);
  if (status < 0) {
    qzerr_stk_push(env, status, name, 5);
    return status;
  }
  u8 open_ctx[64] = {};
  void* handle = nullptr;
  bool opened = false;
  // Only the low byte of `clob` counts: 1 picks the CLOB reader, 0 and 0x100 the BLOB one.
  const u32 read_slot = (clob & 0xFFu) != 0 ? BFD_HOOK_CLOB_READ : BFD_HOOK_BLOB_READ;
  // With all_present set the null bytes are not looked at; otherwise only a byte of exactly 1
  // means present.
  auto present = [col](u32 r) { return col->all_present != 0 || col->data->null_flags[r] == 1; };
  auto fold_row = [&](u32 r, u32* f) {
    nstr v;
    view(str_at(col, r), &v);
    if (!opened) {
      handle = open_value(env, call.mem, &v, open_ctx, &status);
      if (status < 0) return false;
      opened = true;
    }
    auto rd = hook<bfd_lob_read_fn>(read_slot);
    if (rd == nullptr) {
      status = NO_HOOK;
      return false;
    }
    u32 got = 0;
    // There is one read a row: what lies beyond the window does not enter the fold, so values that
    // agree over what was read fold alike.
    status = rd(env, &v, call.buf, WINDOW, 0, WINDOW, &got, handle);
    if (status < 0) return false;
    *f = fold_lob_bytes(env, k, call.buf, got > static_cast<u32>(WINDOW) ? static_cast<u32>(WINDOW) : got);
    return true;
  };
  walk(col, n, out, 0, shortcut, present, fold_row);
  if (status < 0) qzerr_stk_push(env, status, name, 5);
  return status;
}

}  // namespace

// The case-sensitive entry points let walk fold a repeated row once; the case-insensitive ones
// pass false and read it again at each position.
QZ_API i32 bfd_lob_cs(qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out) {
  return lob_fold(env, clob, col, n, out, lob_kind::CS, true, "bfd_lob_cs");
}
QZ_API i32 bfd_lob_ncs(qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out) {
  return lob_fold(env, clob, col, n, out, lob_kind::NCS, false, "bfd_lob_ncs");
}
QZ_API i32 bfd_lob_cs_fnv1a(qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out) {
  return lob_fold(env, clob, col, n, out, lob_kind::CS_FNV, true, "bfd_lob_cs_fnv1a");
}
QZ_API i32 bfd_lob_ncs_fnv1a(qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out) {
  return lob_fold(env, clob, col, n, out, lob_kind::NCS_FNV, false, "bfd_lob_ncs_fnv1a");
}

QZ_API i32 bfd_blob_cs(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_lob_cs(env, 0, col, n, out); }
QZ_API i32 bfd_clob_cs(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_lob_cs(env, 1, col, n, out); }
QZ_API i32 bfd_blob_ncs(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_lob_ncs(env, 0, col, n, out); }
QZ_API i32 bfd_clob_ncs(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_lob_ncs(env, 1, col, n, out); }
QZ_API i32 bfd_blob_cs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return bfd_lob_cs_fnv1a(env, 0, col, n, out);
}
QZ_API i32 bfd_clob_cs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return bfd_lob_cs_fnv1a(env, 1, col, n, out);
}
QZ_API i32 bfd_blob_ncs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return bfd_lob_ncs_fnv1a(env, 0, col, n, out);
}
QZ_API i32 bfd_clob_ncs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return bfd_lob_ncs_fnv1a(env, 1, col, n, out);
}

// `fnv` picks the FNV-1a family only when it is exactly 1; other values give the engine fold. The
// read buffer comes from os_malloc here, where the LOB folds use the environment's allocator.
QZ_API i32 bfd_vector_low(qzenv* env, bdta3_col* col, u32 n, u32* out, i32 fnv) {
  if (n == 0) return 0;
  lob_call call;
  i32 status = call.open(env, true);
  if (status < 0) {
    qzerr_stk_push(env, status, "bfd_vector_low", 5);
    return status;
  }
  u8 open_ctx[64] = {};
  bool opened = false;
  // The NULL fold follows the family here, where the LOB folds use 0 for both.
  const u32 null_fold = fnv == 1 ? BFD_FNV1A_NULL_FOLD : 0;
  // Only a null byte of 0 is NULL here; meeting one clears the column's
  // all-present flag.
  auto present = [col](u32 r) {
    // The flag byte is tested even when all_present is set, and any non-zero byte counts as
    // present.
    if (col->data->null_flags[r] != 0) return true;
    col->all_present = 0;
    return false;
  };
  auto fold_row = [&](u32 r, u32* f) {
    nstr v;
    view(str_at(col, r), &v);
    if (!opened) {
      (void)open_value(env, call.mem, &v, open_ctx, &status);
      if (status < 0) return false;
      opened = true;
    }
    // All three slots are checked before the first is used, so an empty one fails the row before
    // anything is read.
    auto rd = hook<bfd_vector_read_fn>(BFD_HOOK_VECTOR_READ);
    auto cv = hook<bfd_vector_convert_fn>(BFD_HOOK_VECTOR_CONVERT);
    auto ln = hook<bfd_vector_len_fn>(BFD_HOOK_VECTOR_LEN);
    if (rd == nullptr || cv == nullptr || ln == nullptr) {
      status = NO_HOOK;
      return false;
    }
    u8* data = nullptr;
    u16 kind = 0;
    status = rd(env, call.mem, &v, &data, &kind, call.buf, WINDOW);
    if (status < 0) return false;
    // The second 16-bit word of the data must equal kind * 256 + 4, or the value is converted
    // first. For kind 2 the wanted word is 516, and the conversion is asked for with 514. `data`
    // may point elsewhere after it, so the length is taken only afterwards.
    if (data != nullptr) {
      u16 w[2];
      std::memcpy(w, data, sizeof w);
      const u16 want = static_cast<u16>(kind * 256u + 4u);
      if (w[1] != want) {
        status = cv(env, call.mem, data, w[0], static_cast<u16>(kind * 256u + 2u), &data, 1);
        if (status < 0) return false;
      }
    }
    u32 len = 0;
    status = ln(env, data, kind, &len);
    if (status < 0) return false;
    if (data == nullptr || len == 0) {
      *f = 0;
    } else if (len == 1) {
      *f = data[0];
    } else {
      // From two bytes up, trailing 0x20 bytes are dropped as for strings; data that is all blanks
      // gives 0 with FNV-1a and 1 with the engine fold.
      const u32 t = bfd::trim_blanks(data, len);
      if (fnv == 1) {
        *f = t == 0 ? 0 : (t == 2 ? bfd::u16_of(data) : bfd::fnv1a(data, t));
      } else {
        *f = bfd::engine_cs(data, t);
      }
    }
    return true;
  };
  walk(col, n, out, null_fold, true, present, fold_row);
  if (status < 0) qzerr_stk_push(env, status, "bfd_vector_low", 5);
  return status;
}

QZ_API i32 bfd_vector(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_vector_low(env, col, n, out, 0); }
QZ_API i32 bfd_vector_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return bfd_vector_low(env, col, n, out, 1);
}
