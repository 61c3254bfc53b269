// Object values and their byte form, against memcpy of the same bytes:
//   obj_pack    an ARRAY of 10,000 INT application cells into its 80,020-byte
//               form (each cell converted)
//   obj_unpack  the 80,020 bytes read into a bound object (cleared first)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"
#include "qzdpi.h"

namespace {

constexpr i32 N = 10000;
// A fixed 20 bytes and 8 for each element: 20 + 8 * 10,000 = 80,020.
constexpr u64 FORM = 20 + 8ull * N;

// The fixture all four benchmarks share. It describes the type, fills an application object with N
// values and packs it once into form, and that packed copy is the input of the unpack and memcpy
// runs. A set-up step that reports failure aborts the process, so no benchmark measures a
// half-built object.
struct session {
  dpi_con con;
  dpi_cnvt_ctx ctx;
  dpi_dtype type{};
  dpi_obj app{};
  std::vector<i32> values;
  std::vector<u8> form;
  session() : values(N), form(FORM) {
    dpi_con_init_defaults(&con);
    con.cnvt.local_code = PG_UTF8;
    con.cnvt.svr_code = PG_UTF8;
    dpi_cnvt_update_modes(&con.cnvt);
    con.proto_level = 9;
    dpi_init_zone_info_low(&ctx, &con);
    // ARRAY "A" of INT.
    u8 d[4 + 2 + 1 + 20 + 12] = {117, 0, 0, 0, 1, 0, 'A'};
    const i32 scalar[3] = {7, 4, 0};
    // The three integers fill the last 12 of the 39 bytes, from 4 + 2 + 1 + 20 = 27 on. memcpy is
    // used because that offset is not aligned for an i32.
    std::memcpy(d + 27, scalar, 12);
    u32 off = 0;
    if (dpi_type_unpack(d, sizeof d, &off, &type) != DPI_SUCCESS) std::abort();
    dpi_init_obj(nullptr, 0, &type, &app, DPI_OBJ_APP);
    // The slots have to exist before the loop below sets cells 0 to N - 1.
    if (dpi_obj_grow_slots(&app, N) != DPI_SUCCESS) std::abort();
    for (i32 i = 0; i < N; ++i) {
      // Gives -5000 up to 64,993, so both signs occur. values got its full size in the initializer
      // list and is not resized, so the addresses passed on stay valid.
      values[i] = i * 7 - 5000;
      if (dpi_obj_set_cell(&app, i, DSQL_C_SLONG, &values[i], 4) != DPI_SUCCESS) std::abort();
    }
    u64 pos = 0;
    // The position must end exactly at FORM, since the benchmarks use FORM both as the buffer size
    // and as the byte count of their rates.
    if (dpi_comp_data_to_byte(form.data(), form.size(), &ctx, &app, &pos) != DPI_SUCCESS || pos != FORM) std::abort();
  }
  ~session() {
    // Taken down in reverse order of set-up: the object goes before the type it was initialized
    // with.
    dpi_deinit_obj(&app);
    dpi_free_type_desc(&type);
    dpi_con_deinit(&con);
  }
};

session& s() {
  static session one;
  return one;
}

void obj_pack_qz(benchmark::State& st) {
  std::vector<u8> out(FORM);
  for (auto _ : st) {
    // Starting again at 0 makes each iteration write the whole form over the last one.
    u64 pos = 0;
    benchmark::DoNotOptimize(dpi_comp_data_to_byte(out.data(), out.size(), &s().ctx, &s().app, &pos));
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<i64>(st.iterations() * FORM));
}

void obj_pack_memcpy(benchmark::State& st) {
  std::vector<u8> out(FORM);
  for (auto _ : st) {
    std::memcpy(out.data(), s().form.data(), FORM);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<i64>(st.iterations() * FORM));
}

void obj_unpack_qz(benchmark::State& st) {
  dpi_obj v{};
  dpi_init_obj(nullptr, 0, &s().type, &v, DPI_OBJ_SVR);
  for (auto _ : st) {
    dpi_clear_obj_val(&v);
    // Set again after each clear, so every read starts from the same state as the first.
    v.state = DPI_OBJ_SVR;
    benchmark::DoNotOptimize(dpi_comp_data_from_byte(s().form.data(), FORM, &v));
  }
  // Checked once after the loop, outside the timing: the last read must have produced all N
  // elements.
  if (v.slot_count != N) st.SkipWithError("short read");
  dpi_deinit_obj(&v);
  st.SetBytesProcessed(static_cast<i64>(st.iterations() * FORM));
}

void obj_unpack_memcpy(benchmark::State& st) {
  std::vector<u8> out(FORM);
  for (auto _ : st) {
    std::memcpy(out.data(), s().form.data(), FORM);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<i64>(st.iterations() * FORM));
}

}  // namespace

BENCHMARK(obj_pack_qz)->Name("obj_pack/qz/10000");
BENCHMARK(obj_pack_memcpy)->Name("obj_pack/memcpy/10000");
BENCHMARK(obj_unpack_qz)->Name("obj_unpack/qz/10000");
BENCHMARK(obj_unpack_memcpy)->Name("obj_unpack/memcpy/10000");
