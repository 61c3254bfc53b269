// Reading records back: every reader round-trips rows written by the
// tuple writer (values and system cells) through the test host's record
// navigation; pseudo fields; out-of-row values and their references; and
// the refusals (short trailers, empty hooks, bad locator answers).
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_host.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

using Bytes = std::vector<u8>;

nstr* S(dop_data* d) { return reinterpret_cast<nstr*>(d); }

// The cell keeps its ROWID as raw bytes, so the value is copied out with memcpy and not read
// through a cast pointer.
qzrd rowid_of(const dop_data* cell) {
  qzrd r;
  std::memcpy(&r, reinterpret_cast<const dop_rowid*>(cell)->value, sizeof r);
  return r;
}

// Holds the environment, error stack and counting allocator for one test, so each test counts its
// own blocks from zero.
struct Fixture {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  TestMem mem;
  Fixture() {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    // Built once per process: a second call would replace the table.
    if (global_ntype_objtab_tp == nullptr) {
      EXPECT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
    }
  }
  void text(dop_data* cell, const std::string& v) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), S(cell), reinterpret_cast<const u8*>(v.data()),
                                      static_cast<u32>(v.size()), "t", 1),
              0);
  }
  // Writes the tuple into an oversized buffer and cuts it to the record's own length, so two
  // results can be compared byte for byte.
  Bytes write(tuple4* t, tuple4_row_desc* d) {
    Bytes buf(40000);
    i32 rc = 0;
    EXPECT_NE(tuple4_convert_to_nrec(&env, mem.m(), t, d, buf.data(), &rc), nullptr) << rc;
    // The length is big-endian in the first two bytes, and the top bit is masked off because it is
    // not part of it. Bytes 0x81 0x2C give 1 * 256 + 44 = 300.
    buf.resize((u32{buf[0] & 0x7Fu} << 8) | buf[1]);
    return buf;
  }
};

// Fills a tuple with random values of the kinds below (about a third NULL).
void random_row(Fixture& fx, std::mt19937& rng, RowDesc& d, tuple4* t) {
  for (u16 c = 0; c < d->n_cols; ++c) {
    dop_data* cell = t->home[c];
    const ntype& ty = d.col(c).type;
    // A skipped cell stays as tuple4_space_create left it, which is NULL.
    if (rng() % 3 == 0) continue;
    switch (ty.code) {
      case 2: case 18: case 0: case 17: {
        // The length runs from 0 up to and including the declared length, so empty and completely
        // full strings both occur.
        std::string v(rng() % (ty.len + 1u), 'a');
        for (char& ch : v) ch = static_cast<char>('a' + rng() % 26);
        fx.text(cell, v);
        // Fits the value to its declared type before writing, so that src already holds the form
        // the readers are compared against.
        ASSERT_EQ(dop_adjust_value(&fx.env, fx.mem.m(), &ty, cell), 0);
        break;
      }
      case 8: {
        auto* v = reinterpret_cast<dop_int64*>(cell);
        v->state = 1;
        // A 32-bit random number times 977 often needs more than 32 bits, so the upper half of the
        // BIGINT is tested as well.
        v->value = static_cast<i64>(rng()) * 977;
        break;
      }
      case 11: {
        auto* v = reinterpret_cast<dop_double*>(cell);
        v->state = 1;
        v->value = static_cast<double>(rng()) / 3.0;
        break;
      }
      default: {
        auto* v = reinterpret_cast<dop_int*>(cell);
        v->state = 1;
        // Keeps the value within the narrower types: 0 to 127 for code 5, 0 to 32767 for code 6,
        // and below 2^30 otherwise. A larger value could not come back unchanged.
        v->value = static_cast<i32>(rng() % (ty.code == 5 ? 128u : ty.code == 6 ? 32768u : 1u << 30));
      }
    }
  }
  // The transaction cell is second from the end and the ROWID last, whatever the number of
  // columns.
  auto* mv = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2]);
  mv->trx1 = rng() % 100000;
  // Without a roll-pointer trailer trx2 stays 0, and expect_same_row is then told not to compare
  // it.
  mv->trx2 = d->rollptr_trailer ? rng() % 100000 : 0;
  // The masks hold roll1 to one byte and roll2 below 2^31. The values have to come back exactly
  // when the trailer carries them.
  mv->roll1 = static_cast<u16>(rng() & 0xFF);
  mv->roll2 = rng() & 0x7FFFFFFF;
  mv->roll3 = static_cast<u16>(rng());
  auto* rid = reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1]);
  // Just the row number is random; expect_same_row compares that part and expects the node to read
  // as 0.
  qzrd r{0, 0, static_cast<i64>(rng() % 1000000)};
  std::memcpy(rid->value, &r, sizeof r);
  if (d->bigint_sys) {
    auto* b = reinterpret_cast<dop_int64*>(t->home[t->n_flds - 3]);
    b->state = 1;
    b->value = static_cast<i64>(rng());
  }
}

// Compares columns by value, and system cells only where this record layout carries them. The
// argument a is the tuple that was written and b the one read back.
void expect_same_row(Fixture& fx, RowDesc& d, const tuple4* a, const tuple4* b, bool trx2) {
  for (u16 c = 0; c < d->n_cols; ++c)
    EXPECT_EQ(dop_is_same(&fx.env, d.col(c).type.code, a->home[c], b->home[c]), 1) << "col " << c;
  const auto* ma = reinterpret_cast<const tuple4_mvcc*>(a->home[a->n_flds - 2]);
  const auto* mb = reinterpret_cast<const tuple4_mvcc*>(b->home[b->n_flds - 2]);
  // With a roll-pointer trailer and no extra transaction field the record does not hold trx1, so
  // comparing it would fail for a correct reader.
  if (!d->rollptr_trailer || d->extra_trx) {
    EXPECT_EQ(ma->trx1, mb->trx1);
  }
  if (trx2) {
    EXPECT_EQ(ma->trx2, mb->trx2);
    EXPECT_EQ(ma->roll1, mb->roll1);
    EXPECT_EQ(ma->roll2, mb->roll2);
    EXPECT_EQ(ma->roll3, mb->roll3);
  }
  EXPECT_EQ(rowid_of(a->home[a->n_flds - 1]).row, rowid_of(b->home[b->n_flds - 1]).row);
  EXPECT_EQ(rowid_of(b->home[b->n_flds - 1]).node, 0);
  if (d->bigint_sys) {
    EXPECT_EQ(reinterpret_cast<const dop_int64*>(a->home[a->n_flds - 3])->value,
              reinterpret_cast<const dop_int64*>(b->home[b->n_flds - 3])->value);
  }
}

}  // namespace

// For 60 random layouts and rows, writes one record and reads it through the whole-tuple readers
// and the fill-info readers. Blocks are counted at the end of each round, so a leak is tied to the
// round that made it.
TEST(Tuple4NrecRead, EveryReaderRoundTripsWrittenRows) {
  Fixture fx;
  qz_test::NrecHost host;
  // A fixed seed makes a failing round repeat on the next run; the trace message below names the
  // round.
  std::mt19937 rng(105);
  const std::vector<ColSpec> kinds = {{7}, {2, 300}, {8}, {18, 40}, {0, 5}, {11}, {5}, {2, 20}, {17, 3}};
  for (int round = 0; round < 60; ++round) {
    std::vector<ColSpec> cols;
    const u16 n = static_cast<u16>(1 + rng() % 7);
    for (u16 i = 0; i < n; ++i) cols.push_back(kinds[rng() % kinds.size()]);
    RowDesc::Flags f;
    // Anything from 0 to n, so rounds occur with no normal columns and with nothing but normal
    // ones.
    f.n_normal = static_cast<u16>(rng() % (n + 1u));
    f.rollptr = static_cast<u8>(rng() % 2);
    // The extra transaction field is tried only together with the roll-pointer trailer, the BIGINT
    // system cell and the placeholder only without it.
    f.extra_trx = f.rollptr ? static_cast<u8>(rng() % 2) : 0;
    f.bigint_sys = f.rollptr ? 0 : static_cast<u8>(rng() % 2);
    f.placeholder = f.rollptr ? 0 : static_cast<u8>(rng() % 2);
    f.working = static_cast<u32>(rng() % 2);
    RowDesc d(cols, f);
    tuple4* src = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
    random_row(fx, rng, d, src);
    const Bytes rec = fx.write(src, d.get());
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Starts at 1 so that the 0 expected below must have been written by the reader.
    i32 rc = 1;
    tuple4* a = tuple4_from_nrec(&fx.env, fx.mem.m(), rec.data(), d.get(), &rc);
    ASSERT_NE(a, nullptr) << rc;
    EXPECT_EQ(rc, 0);
    expect_same_row(fx, d, src, a, f.rollptr != 0);
    // The row number passed in wins over the one stored in the record, while the columns must
    // still match the source.
    tuple4* b = tuple4_from_nrec_with_rowid(&fx.env, fx.mem.m(), rec.data(), d.get(), 4242);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rowid_of(b->home[b->n_flds - 1]).row, 4242);
    for (u16 c = 0; c < n; ++c) EXPECT_EQ(dop_is_same(&fx.env, cols[c].code, src->home[c], b->home[c]), 1);
    // This form fills a tuple that the caller has already made and goes on owning.
    tuple4* e = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
    ASSERT_EQ(tuple4_from_nrec_with_space(&fx.env, fx.mem.m(), rec.data(), d.get(), e), 0);
    expect_same_row(fx, d, src, e, f.rollptr != 0);
    // Reading into a tuple that already holds values replaces them.
    ASSERT_EQ(tuple4_from_nrec_with_space(&fx.env, fx.mem.m(), rec.data(), d.get(), a), 0);
    expect_same_row(fx, d, src, a, f.rollptr != 0);
    // A fill-info over the columns in a shuffled order, with system numbers.
    std::vector<u16> ids;
    for (u16 c = 0; c < n; ++c) ids.push_back(c);
    // Makes the order asked for differ from the record's order. With ids {2, 0, 1}, slot 0 must
    // hold column 2.
    std::shuffle(ids.begin(), ids.end(), rng);
    // Added after the shuffle, so the system fields sit at the known slots n, n + 1 and n + 2.
    ids.push_back(TUPLE4_FLD_ROWID);
    ids.push_back(TUPLE4_FLD_TRX);
    ids.push_back(0xFFE9);
    tuple4_fillinfo* fi =
        tuple4_fillinfo_space_create_low(&fx.env, fx.mem.m(), d.get(), ids.data(), static_cast<u16>(ids.size()), 0);
    ASSERT_EQ(tuple4_fill_data(&fx.env, fi, rec.data(), rec.data(), fx.mem.m(), d.get()), 0);
    for (size_t k = 0; k < n; ++k)
      EXPECT_EQ(dop_is_same(&fx.env, cols[ids[k]].code, src->home[ids[k]], fi->home[k]), 1) << ids[k];
    EXPECT_EQ(rowid_of(fi->home[n]).row, rowid_of(src->home[src->n_flds - 1]).row);
    const auto* mv = reinterpret_cast<const tuple4_mvcc*>(src->home[src->n_flds - 2]);
    // The transaction pseudo field follows the trailer's form: trx2 with a roll pointer, otherwise
    // trx1.
    EXPECT_EQ(reinterpret_cast<dop_int64*>(fi->home[n + 1])->value, f.rollptr ? mv->trx2 : mv->trx1);
    EXPECT_EQ(reinterpret_cast<dop_int*>(fi->home[n + 2])->value, 30);
    // With every id selected only the values are cleared.
    ASSERT_EQ(tuple4_fill_data_by_slct(&fx.env, fi, rec.data(), rec.data(), fx.mem.m(), d.get(), ids.data(),
                                       static_cast<u16>(ids.size())),
              0);
    tuple4_fillinfo_free(&fx.env, fx.mem.m(), fi, d.get());
    for (tuple4* t : {src, a, b, e}) tuple4_free(&fx.env, fx.mem.m(), t, d.get());
    ASSERT_EQ(fx.mem.blocks(), 0u);
  }
  // Shows that at least one of the lookups in these rounds was of the kind the host counts here.
  EXPECT_GT(qz_test::NrecHost::calls_from_prev, 0);
}

// Reads fields that are not columns, one at a time. The records made by hand hold little more than
// a length, which shows which answers do not depend on stored data.
TEST(Tuple4NrecRead, PseudoFieldsFromTheTrailer) {
  Fixture fx;
  qz_test::NrecHost host;
  RowDesc::Flags f;
  f.bigint_sys = 1;
  RowDesc d(std::vector<ColSpec>{{7}}, f);
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  auto* big = reinterpret_cast<dop_int64*>(t->home[t->n_flds - 3]);
  big->state = 1;
  // A negative value shows that the sign survives the trip through the trailer.
  big->value = -77;
  const Bytes rec = fx.write(t, d.get());
  // One cell serves all the reads below; each successful call overwrites what the previous one
  // left.
  dop_data* cell = tuple4_fld_data_alloc_low(&fx.env, fx.mem.m(), NTYPE_BIGINT);
  ASSERT_EQ(tuple4_fill_fld_data(&fx.env, TUPLE4_FLD_BIGINT_SYS, 0, &cell, nullptr, nullptr, TUPLE4_FLD_BIGINT_SYS,
                                 rec.data(), rec.data(), fx.mem.m(), d.get(), -1, 0),
            0);
  EXPECT_EQ(reinterpret_cast<dop_int64*>(cell)->value, -77);
  // P = L - 12 of 7 or less: -1.
  const u8 tiny[19] = {0, 19};
  // The first two bytes give L = 19, so P = 19 - 12 = 7, the largest P that still yields -1
  // instead of a stored value.
  ASSERT_EQ(tuple4_fill_fld_data(&fx.env, TUPLE4_FLD_BIGINT_SYS, 0, &cell, nullptr, nullptr, TUPLE4_FLD_BIGINT_SYS,
                                 tiny, tiny, fx.mem.m(), d.get(), -1, 0),
            0);
  EXPECT_EQ(reinterpret_cast<dop_int64*>(cell)->value, -1);
  // The whole range, both ends included, answers the constant 30; the record has nothing to
  // contribute.
  for (u16 n = 0xFFE6; n <= 0xFFF0; ++n) {
    ASSERT_EQ(tuple4_fill_fld_data(&fx.env, n, 0, &cell, nullptr, nullptr, n, tiny, tiny, fx.mem.m(), d.get(), -1, 0),
              0);
    EXPECT_EQ(reinterpret_cast<dop_int*>(cell)->value, 30);
  }
  // While extra_int_flag is off the value comes straight from the descriptor. Setting the flag
  // below sends the same request to the host.
  d->extra_int_value = 12;
  ASSERT_EQ(tuple4_fill_fld_data(&fx.env, TUPLE4_FLD_EXTRA_INT, 0, &cell, nullptr, nullptr, TUPLE4_FLD_EXTRA_INT, tiny,
                                 tiny, fx.mem.m(), d.get(), -1, 0),
            0);
  EXPECT_EQ(reinterpret_cast<dop_int*>(cell)->value, 12);
  // The extra INT from the host: none installed.
  d->extra_int_flag = 1;
  // Emptied so that the count of exactly one entry belongs to the next call.
  fx.stk.n = 0;
  EXPECT_EQ(tuple4_fill_fld_data(&fx.env, TUPLE4_FLD_EXTRA_INT, 0, &cell, nullptr, nullptr, TUPLE4_FLD_EXTRA_INT, tiny,
                                 tiny, fx.mem.m(), d.get(), -1, 0),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(fx.stk.n, 1);
  // Trailer positions past the record's start are refused.
  const u8 short_rec[8] = {0, 8};
  // A length of 8 leaves no room for the trailer, so the field's position would fall before the
  // record. The call returns an error code instead of reading there.
  EXPECT_EQ(tuple4_fill_fld_data(&fx.env, TUPLE4_FLD_EXTRA_TRX, 0, &cell, nullptr, nullptr, TUPLE4_FLD_EXTRA_TRX,
                                 short_rec, short_rec, fx.mem.m(), d.get(), -1, 0),
            EC_DATA_TYPE_MISMATCH);
  tuple4_fld_rowid_data_free(&fx.env, fx.mem.m(), cell);
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
}

TEST(Tuple4NrecRead, RefusalsAreClearCodes) {
  Fixture fx;
  RowDesc::Flags f;
  f.rollptr = 1;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 10}}, f);
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  // Written before a host exists: the writer works without the record hooks that the readers need.
  const Bytes rec = fx.write(t, d.get());
  i32 rc = 0;
  // No host: every reader refuses with -543 instead of calling an empty slot.
  EXPECT_EQ(tuple4_from_nrec(&fx.env, fx.mem.m(), rec.data(), d.get(), &rc), nullptr);
  EXPECT_EQ(rc, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // This reader reports through its return value, where tuple4_from_nrec uses a null pointer and
  // rc.
  EXPECT_EQ(tuple4_from_nrec_with_space(&fx.env, fx.mem.m(), rec.data(), d.get(), t),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  {
    // The host lives just for this block. The part after it needs the slots empty again.
    qz_test::NrecHost host;
    // A record too short for its trailer.
    Bytes cut = {0, 10, 0, 1, 2, 3, 4, 5, 6, 7};
    // The length stored in cut is 10 and matches its real size, so the refusal is due to the
    // trailer not fitting and not to a false length.
    fx.stk.n = 0;
    EXPECT_EQ(tuple4_from_nrec(&fx.env, fx.mem.m(), cut.data(), d.get(), &rc), nullptr);
    EXPECT_EQ(rc, EC_DATA_TYPE_MISMATCH);
    ASSERT_GE(fx.stk.n, 1);
    // The outermost function pushes its entry last, so the reader's own name is on top.
    EXPECT_STREQ(fx.stk.entries[fx.stk.n - 1].func, "tuple4_from_nrec");
  }
  {
    // A locator answering no bytes with a length other than NULL.
    struct Bad {
      // Pairs a null pointer with a length of 3, a contradiction the caller has to catch before
      // copying from the pointer.
      static const u8* fld(qzenv*, const tuple4_row_desc*, const u8*, u16, u8*, u16* len, i32*) {
        *len = 3;
        return nullptr;
      }
    };
    // The slot stores a general function type, so the compiler does not check the signature; it
    // has to match what the caller of this slot expects.
    global_dta_hook.slot[TUPLE4_HOOK_FLD] = reinterpret_cast<dta_hook_fn>(&Bad::fld);
    dop_data* cell = t->home[0];
    EXPECT_EQ(tuple4_fill_fld_data(&fx.env, 0, 0, &cell, nullptr, nullptr, 0, rec.data(), rec.data(), fx.mem.m(),
                                   d.get(), -1, 0),
              EC_DATA_TYPE_MISMATCH);
    // The slot is global to the process, so it is emptied for the tests that follow.
    global_dta_hook.slot[TUPLE4_HOOK_FLD] = nullptr;
  }
  // An empty selection may be passed as a null pointer with count 0, and nothing is found in it.
  EXPECT_EQ(tuple4_exec_colid_exist_slct(nullptr, 0, 3), 0);
  const u16 ids[] = {4, 3};
  EXPECT_EQ(tuple4_exec_colid_exist_slct(ids, 2, 3), 1);
  // The count limits the search: with 1, just the 4 is looked at and the 3 behind it is not seen.
  EXPECT_EQ(tuple4_exec_colid_exist_slct(ids, 1, 3), 0);
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

// A value kept outside the row has two cells: the home cell with the full text and the working
// cell with the short reference that goes into the record.
TEST(Tuple4NrecRead, OutOfRowValuesAndTheirReferences) {
  Fixture fx;
  qz_test::NrecHost host;
  RowDesc::Flags f;
  // The working array gives the reference a place to live; the end of the test shows what happens
  // without it.
  f.working = 1;
  RowDesc d(std::vector<ColSpec>{{7}, {18, 200}}, f);
  d.col(1).outtext = 1;
  tuple4* src = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  const std::string full(150, 'F');
  fx.text(src->home[1], full);
  dop_data* ref = tuple4_fld_data_alloc_low(&fx.env, fx.mem.m(), NTYPE_VARBINARY);
  fx.text(ref, "REF1");
  // The tuple takes over the reference cell. It is not freed separately, and freeing src releases
  // it.
  src->working[1] = ref;
  // Tells the test host which bytes stand behind the reference, so the reader can fetch the 150
  // characters.
  qz_test::NrecHost::outtext["REF1"] = Bytes(full.begin(), full.end());
  const Bytes rec = fx.write(src, d.get());
  i32 rc = 0;
  tuple4* t = tuple4_from_nrec(&fx.env, fx.mem.m(), rec.data(), d.get(), &rc);
  ASSERT_NE(t, nullptr) << rc;
  EXPECT_EQ(S(t->home[1])->len, 150u);
  // The reference must be a cell of its own; if both slots shared one cell, the next line would
  // see the full text's 150 and not 4.
  ASSERT_NE(t->working[1], t->home[1]);
  EXPECT_EQ(S(t->working[1])->len, 4u);
  // Written again, the reference goes back into the record with state 1.
  const Bytes again = fx.write(t, d.get());
  // Equal bytes show that the second write used the reference and not the fetched text.
  EXPECT_EQ(again, rec);
  // Reading again frees the old reference node first.
  ASSERT_EQ(tuple4_from_nrec_with_space(&fx.env, fx.mem.m(), rec.data(), d.get(), t), 0);
  // Freed after being read into twice; the block count below would show a reference left over from
  // the first read.
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  tuple4_free(&fx.env, fx.mem.m(), src, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
  // Without working cells: -1, the value kept in the home cell.
  RowDesc plain(std::vector<ColSpec>{{7}, {18, 200}});
  // Marks the column as out-of-row in a descriptor that has no working array, so there is nowhere
  // to put the reference.
  plain.col(1).outtext = 1;
  // The caller gets null and -1, and the block count below shows that the partly filled tuple was
  // released too.
  EXPECT_EQ(tuple4_from_nrec(&fx.env, fx.mem.m(), rec.data(), plain.get(), &rc), nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

namespace {
// The hook is a plain function pointer, so what it sees is kept in a static list. The stored cells
// are compared by address and not read.
struct LobNotices {
  static inline std::vector<const dop_data*> seen;
  static void hook(qzenv*, dop_data* cell) { seen.push_back(cell); }
};
}  // namespace

// The whole-row reader's second LOB notice (slot 27): given for each LOB
// column only while the session's host record asks for it (mode 2), never
// by the partial reader.
TEST(Tuple4NrecRead, SecondLobNoticeFollowsTheSessionMode) {
  Fixture fx;
  qz_test::NrecHost host;
  // Columns 1 and 3 are the LOB columns. They stay NULL in the source, so the notices expected
  // below are given for NULL cells too.
  RowDesc d(std::vector<ColSpec>{{7}, {12, 100}, {2, 10}, {19, 100}});
  tuple4* src = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  reinterpret_cast<dop_int*>(src->home[0])->state = 1;
  fx.text(src->home[2], "k");
  const Bytes rec = fx.write(src, d.get());
  global_dta_hook.slot[TUPLE4_HOOK_LOB_NOTICE] = reinterpret_cast<dta_hook_fn>(&LobNotices::hook);
  // The first case meets both conditions, a session and mode 2. Each of the others breaks one of
  // them, so neither is enough alone.
  struct Case {
    void* session;
    u8 mode;
    size_t want;
  } cases[] = {{&fx.ctx, 2, 2}, {&fx.ctx, 1, 0}, {nullptr, 2, 0}, {&fx.ctx, 0, 0}};
  for (const Case& c : cases) {
    // Emptied before each read, because the cells noted in the previous round were freed with
    // their tuple.
    LobNotices::seen.clear();
    fx.env.session = c.session;
    fx.env.lob_notice_mode = c.mode;
    i32 rc = 0;
    tuple4* t = tuple4_from_nrec(&fx.env, fx.mem.m(), rec.data(), d.get(), &rc);
    ASSERT_NE(t, nullptr) << rc;
    ASSERT_EQ(LobNotices::seen.size(), c.want) << int(c.mode);
    if (c.want == 2) {
      // The notices come in column order and pass the cells of the new tuple itself.
      EXPECT_EQ(LobNotices::seen[0], t->home[1]);
      EXPECT_EQ(LobNotices::seen[1], t->home[3]);
    }
    tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  }
  // The partial reader gives none, whatever the mode.
  fx.env.session = &fx.ctx;
  fx.env.lob_notice_mode = 2;
  // Mode 2 and a session are set again, so an empty list afterwards is due to the reader and not
  // to the mode.
  LobNotices::seen.clear();
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  // Both LOB columns are asked for, so the partial reader does handle them and still gives no
  // notice.
  const u16 ids[] = {1, 3};
  EXPECT_EQ(tuple4_part_from_nrec_with_space(&fx.env, fx.mem.m(), rec.data(), d.get(), t, 2, ids), 0);
  EXPECT_TRUE(LobNotices::seen.empty());
  // Empties the global slot so that later tests do not reach this hook.
  global_dta_hook.slot[TUPLE4_HOOK_LOB_NOTICE] = nullptr;
  fx.env.lob_notice_mode = 0;
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  tuple4_free(&fx.env, fx.mem.m(), src, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}
