// Object value byte forms read under a few type trees (byte 0 picks the
// tree, the rest is the form, copied to a block of exactly its size), and
// the same bytes judged as a class value blob.  A value that is read must
// write back a form the reader takes again and that then writes the same
// bytes, the size estimate must be exact, and every block must go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Describe forms of the trees, written out by hand.
struct form {
  u8 b[256];
  u32 n = 0;
  form& i32v(i32 v) {
    for (int i = 0; i < 4; ++i) b[n++] = static_cast<u8>(static_cast<u32>(v) >> (8 * i));
    return *this;
  }
  form& u16v(u16 v) {
    b[n++] = static_cast<u8>(v);
    b[n++] = static_cast<u8>(v >> 8);
    return *this;
  }
  form& zeros(u32 k) {
    std::memset(b + n, 0, k);
    n += k;
    return *this;
  }
  form& sc(i32 code, i32 prec, i32 scale = 0) { return i32v(code).i32v(prec).i32v(scale); }
  form& named(i32 code) { return i32v(code).u16v(1).zeros(1); }
  form& cls(u16 attrs, i32 kind = 0) { return named(119).i32v(150).zeros(4).i32v(kind).i32v(0).u16v(attrs); }
  form& itab(u16 key_kind) { return named(119).i32v(150).zeros(4).i32v(4).i32v(0).i32v(0).i32v(0).u16v(0).u16v(key_kind).i32v(0); }
};

constexpr int TREES = 8;
dpi_dtype g_trees[TREES];

void build() {
  form f[TREES];
  f[0].named(121).zeros(16).u16v(2).sc(7, 4).sc(2, 20);
  f[1].named(117).zeros(20).sc(7, 4);
  f[2].cls(2).sc(7, 4).sc(7, 4);
  f[3].itab(3).sc(2, 10).sc(7, 4);
  f[4].itab(3).sc(7, 4).sc(2, 10);
  f[5].itab(1).named(121).zeros(16).u16v(1).sc(13, 1);
  f[6].cls(3).cls(2).sc(7, 4).sc(12, 0).cls(1).sc(19, 0).named(122).zeros(16).i32v(3).cls(1).sc(13, 1);
  f[7].named(117).zeros(20).cls(2).cls(1).sc(7, 4).named(117).zeros(20).cls(1).sc(9, 10, 2);
  for (int i = 0; i < TREES; ++i) {
    u32 off = 0;
    if (dpi_type_unpack(f[i].b, f[i].n, &off, &g_trees[i]) != DPI_SUCCESS) __builtin_trap();
  }
}

// Reads bytes into a fresh value: the result, the value kept in *v.
i32 read_into(dpi_obj* v, const dpi_dtype* t, const u8* b, u64 n) {
  dpi_init_obj(nullptr, 0, t, v, DPI_OBJ_SVR);
  if (dpi_gen_obj_val_fld(v) != DPI_SUCCESS) __builtin_trap();
  return dpi_comp_data_from_byte(b, n, v);
}

u8* write_of(const dpi_obj* v, u64* n) {
  u64 est = 0;
  if (dpi_calc_comp_data_pack_len(v, &est) != DPI_SUCCESS) return nullptr;
  u8* out = static_cast<u8*>(std::malloc(est + 1));
  u64 pos = 0;
  const i32 rc = dpi_comp_data_to_byte(out, est, nullptr, v, &pos);
  if (rc != DPI_SUCCESS) {
    std::free(out);
    return nullptr;
  }
  if (pos != est) __builtin_trap();
  *n = pos;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (build(), true);
  (void)ready;
  if (size < 1) return 0;
  const dpi_dtype* t = &g_trees[data[0] % TREES];
  const u64 n = size - 1;
  u8* in = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(in, data + 1, n);
  dpi_obj v;
  if (read_into(&v, t, in, n) == DPI_SUCCESS) {
    // A value holding too deep a chain of shared instances may not write.
    u64 n1 = 0;
    u8* w1 = write_of(&v, &n1);
    if (w1 != nullptr) {
      dpi_obj again;
      if (read_into(&again, t, w1, n1) != DPI_SUCCESS) __builtin_trap();
      u64 n2 = 0;
      u8* w2 = write_of(&again, &n2);
      if (w2 == nullptr || n2 != n1 || std::memcmp(w1, w2, n1) != 0) __builtin_trap();
      std::free(w2);
      dpi_deinit_obj(&again);
      std::free(w1);
    }
  }
  dpi_deinit_obj(&v);
  u8* sig = nullptr;
  u32 sig_len = 0;
  const i32 r = dpi_is_valid_cls_data(in, n, t, &sig, &sig_len);
  if (r == 0 || r == 2) dpi_obj_free(sig);
  std::free(in);
  return 0;
}
