// Encrypted columns read back on every read path of both result forms.
// The demo store holds a plain and an encrypted column of each type with
// the same values, inserted through the client; the store keeps the
// encrypted column's values as the column key's ciphertexts of the plain
// column's stored values, and every read path must give for the encrypted
// column exactly what it gives for the plain one.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/cyt_internal.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/stmt_fixture.h"
#include "peer_demo.h"
#include "peer_fenc.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {
namespace fenc_read {

constexpr const char* KEY_OWNER = "READOWNER";

EVP_PKEY* owner_key() {
  static EVP_PKEY* k = qzp::fenc_make_rsa(2048);
  return k;
}

// A type of the table: its SQL, the C type it reads natively as, and the
// values of the two rows (given as text; a BLOB's as bytes).  The second
// row's LOBs are long enough to be kept out of their rows.
struct col_type {
  const char* name;
  const char* sql;
  i16 native;
  const char* v1;
  std::string v2;
};

const std::vector<col_type>& types() {
  static const std::vector<col_type> t = {
      {"V", "VARCHAR(40)", DSQL_C_NCHAR, "alpha beta", "gamma"},
      {"TS", "TIMESTAMP(3)", DSQL_C_TIMESTAMP, "2024-02-29 13:14:15.678", "1999-12-31 23:59:59.001"},
      {"DT", "DATETIME", DSQL_C_TIMESTAMP, "2001-01-01 00:00:00", "2038-01-19 03:14:07"},
      {"I", "INT", DSQL_C_SLONG, "-16909060", "2147483647"},
      {"B", "BIGINT", DSQL_C_SBIGINT, "-9007199254740993", "42"},
      {"D", "DOUBLE", DSQL_C_DOUBLE, "2.5", "-1.25e-300"},
      {"M", "DEC(12,3)", DSQL_C_NUMERIC, "-12345.678", "0.5"},
      {"C", "CLOB", DSQL_C_NCHAR, "clob text", std::string(1500, 'c') + "end"},
      {"L", "BLOB", DSQL_C_BINARY, "\x01\x02\x00\xff", std::string(1400, '\x5a') + std::string(1, '\0')},
  };
  return t;
}

bool is_blob(const col_type& t) { return t.name[0] == 'L'; }

// Result (one per row and column) of one read path: the bytes it placed,
// or "!" and the codes of a failure.
using table_read = std::vector<std::vector<std::string>>;

struct FencRead : StmtFixture, ::testing::WithParamInterface<bool> {
  TempDir dir{"qzfread_"};
  CwdGuard cwd;
  std::unique_ptr<qzp::peer_demo> demo;
  size_t n_cols = 0;  // P_x and E_x for each type

  void SetUp() override {
    StmtFixture::SetUp();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(mkdir("femks", 0700), 0);
    std::ofstream(std::string("femks/") + KEY_OWNER + "_rsa_private.pem") << qzp::fenc_private_pem(owner_key());
    dpi_fenc_deinit();
    ASSERT_EQ(dpi_fenc_init(), 1);
    qzp::peer_options po;
    po.lob64 = 1;
    po.lob_ids = 1;  // LOB row forms carry table, column and ROWID, as an output LOB's must
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options d;
    d.batch = GetParam();
    d.first_rows = 1;  // the second row comes in a FETCH reply
    d.ext = true;
    d.fenc_owner_key = owner_key();
    int32_t id = 10;
    for (const col_type& t : types()) d.fenc.push_back({"T", std::string("E_") + t.name, id++, KEY_OWNER, false});
    demo = std::make_unique<qzp::peer_demo>(p, d);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(fill());
  }
  void TearDown() override {
    StmtFixture::TearDown();
    demo.reset();
  }

  std::string codes_text() { return "!" + ::testing::PrintToString(stmt_codes()); }

  // Two rows, each value bound whole to its plain and its encrypted column.
  void fill() {
    std::string ddl = "CREATE TABLE T (", ins = "INSERT INTO T VALUES(";
    for (const col_type& t : types()) {
      ddl += std::string(n_cols == 0 ? "" : ", ") + "P_" + t.name + " " + t.sql + ", E_" + t.name + " " + t.sql;
      ins += std::string(n_cols == 0 ? "" : ", ") + "?, ?";
      n_cols += 2;
    }
    ASSERT_EQ(dpi_exec_direct(stmt, sb((ddl + ")").c_str())), DSQL_SUCCESS) << codes_text();
    ASSERT_EQ(dpi_prepare(stmt, sb((ins + ")").c_str())), DSQL_SUCCESS) << codes_text();
    for (int row = 0; row < 2; ++row) {
      std::vector<std::string> vals;
      std::vector<slength> lens(n_cols);
      for (const col_type& t : types()) {
        const std::string v = row == 0 ? std::string(t.v1, is_blob(t) ? 4 : std::strlen(t.v1)) : t.v2;
        vals.push_back(v);
        vals.push_back(v);
      }
      for (size_t k = 0; k < n_cols; ++k) {
        const col_type& t = types()[k / 2];
        lens[k] = static_cast<slength>(vals[k].size());
        ASSERT_EQ(dpi_bind_param(stmt, static_cast<udint2>(k + 1), DSQL_PARAM_INPUT,
                                 is_blob(t) ? DSQL_C_BINARY : DSQL_C_NCHAR, is_blob(t) ? DSQL_BLOB : DSQL_VARCHAR,
                                 vals[k].size(), 0, vals[k].data(), lens[k], &lens[k]),
                  DSQL_SUCCESS);
      }
      ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << codes_text();
    }
    ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }

  // Opens SELECT * (a static cursor for scrolling), rows a block.
  void open_select(size_t rows_a_block, bool scroll) {
    if (scroll) {
      ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(DSQL_CURSOR_STATIC), 0),
                DSQL_SUCCESS);
    }
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(rows_a_block), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM T")), DSQL_SUCCESS) << codes_text();
  }

  // One value through dpi_get_data: whole (room bytes) or in pieces of
  // `piece` bytes, the pieces joined without their terminators.
  std::string get(u16 col, i16 ctype, slength room, slength piece = 0) {
    const slength term = ctype == DSQL_C_WCHAR ? 2 : ctype == DSQL_C_NCHAR ? 1 : 0;
    std::string out;
    for (int call = 0;; ++call) {
      // The length given is `len`; a fixed-size C type (a timestamp, a
      // number) takes its whole size whatever the length, so the buffer
      // holds the largest of them.
      const size_t len = static_cast<size_t>(piece != 0 ? piece : room);
      std::vector<char> buf(std::max<size_t>(len, 64), '\0');
      slength ind = 0;
      const DPIRETURN rc = dpi_get_data(stmt, col, ctype, buf.data(), static_cast<slength>(len), &ind);
      if (rc == DSQL_NO_DATA && call > 0) return out;
      if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return codes_text();
      if (ind == DSQL_NULL_DATA) return "NULL";
      const bool cut = rc == DSQL_SUCCESS_WITH_INFO && term != 0;
      const size_t got = cut                      ? len - static_cast<size_t>(term)
                         : ctype == DSQL_C_BINARY ? std::min(len, static_cast<size_t>(ind))
                         : term == 0              ? len
                                                  : static_cast<size_t>(ind);
      out.append(buf.data(), got);
      if (piece == 0 || rc == DSQL_SUCCESS) return out;
    }
  }

  // Every column of every row through one of the read paths.
  table_read read(const std::function<void(table_read*)>& path) {
    table_read got(2, std::vector<std::string>(n_cols));
    path(&got);
    // A fresh statement: no binding or status array of this path stays.
    EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    EXPECT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    return got;
  }
  // dpi_get_data over the current row's columns.
  void get_row(std::vector<std::string>* row, i16 ctype, slength piece) {
    for (size_t k = 0; k < n_cols; ++k) {
      const col_type& t = types()[k / 2];
      const i16 c = ctype == 0 ? t.native : is_blob(t) && ctype != DSQL_C_BINARY ? DSQL_C_BINARY : ctype;
      (*row)[k] = get(static_cast<u16>(k + 1), c, 4096, piece);
    }
  }
  // Bound text columns over a block of `rows` rows.
  void bound(table_read* got, size_t rows) {
    ASSERT_NO_FATAL_FAILURE(open_select(rows, false));
    constexpr slength ROOM = 4096;
    std::vector<std::vector<char>> bufs(n_cols, std::vector<char>(ROOM * rows, '\0'));
    std::vector<std::vector<slength>> inds(n_cols, std::vector<slength>(rows));
    for (size_t k = 0; k < n_cols; ++k)
      ASSERT_EQ(dpi_bind_col(stmt, static_cast<u16>(k + 1), is_blob(types()[k / 2]) ? DSQL_C_BINARY : DSQL_C_NCHAR,
                             bufs[k].data(), ROOM, inds[k].data()),
                DSQL_SUCCESS);
    std::vector<u16> status(rows);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status.data(), 0), DSQL_SUCCESS);
    for (size_t first = 0; first < 2; first += rows) {
      ulength n = 0;
      const DPIRETURN rc = dpi_fetch(stmt, &n);
      for (size_t r = 0; r < rows; ++r)
        for (size_t k = 0; k < n_cols; ++k)
          (*got)[first + r][k] = rc != DSQL_SUCCESS || status[r] != DSQL_ROW_SUCCESS
                                     ? codes_text()
                                     : std::string(bufs[k].data() + ROOM * r, static_cast<size_t>(inds[k][r]));
    }
  }
};

TEST_P(FencRead, EveryReadPathGivesThePlainValue) {
  // The store holds the encrypted column's values only encrypted: the
  // column key's ciphertext of what the plain column holds.
  for (size_t j = 0; j < types().size(); ++j) {
    const col_type& t = types()[j];
    SCOPED_TRACE(t.name);
    const auto plain = demo->stored("T", std::string("P_") + t.name);
    const auto held = demo->stored("T", std::string("E_") + t.name);
    ASSERT_EQ(held.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
      EXPECT_NE(held[r], plain[r]);
      EXPECT_EQ(qzp::fenc_aes256cbc(demo->keys()->key(static_cast<int32_t>(10 + j)), qz_default_iv, held[r], false),
                plain[r]);
    }
  }

  // Each row fetched in turn, its columns read with dpi_get_data.
  auto fetched_rows = [&](i16 ctype, slength piece) {
    return [this, ctype, piece](table_read* g) {
      ASSERT_NO_FATAL_FAILURE(open_select(1, false));
      for (auto& row : *g) {
        ulength n = 0;
        ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
        get_row(&row, ctype, piece);
      }
    };
  };
  const struct {
    const char* path;
    std::function<void(table_read*)> read;
  } paths[] = {
      {"bound columns", [&](table_read* g) { bound(g, 1); }},
      {"block cursor", [&](table_read* g) { bound(g, 2); }},
      {"get data as text", fetched_rows(DSQL_C_NCHAR, 0)},
      {"get data in pieces", fetched_rows(DSQL_C_NCHAR, 7)},
      {"get data wide", fetched_rows(DSQL_C_WCHAR, 0)},
      {"get data as the native C type", fetched_rows(0, 0)},
      {"scrolling, the last row first",
       [&](table_read* g) {
         ASSERT_NO_FATAL_FAILURE(open_select(1, true));
         for (const int r : {2, 1}) {
           ulength n = 0;
           ASSERT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_ABSOLUTE, r, &n), DSQL_SUCCESS) << codes_text();
           get_row(&(*g)[static_cast<size_t>(r - 1)], DSQL_C_NCHAR, 0);
         }
       }},
      {"block cursor, get data after set pos",
       [&](table_read* g) {
         ASSERT_NO_FATAL_FAILURE(open_select(2, true));
         ulength n = 0;
         ASSERT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &n), DSQL_SUCCESS) << codes_text();
         for (const ulength r : {2u, 1u}) {
           ASSERT_EQ(dpi_set_pos(stmt, r, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS) << codes_text();
           get_row(&(*g)[r - 1], DSQL_C_NCHAR, 0);
         }
       }},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    const table_read got = read(p.read);
    for (size_t r = 0; r < 2; ++r)
      for (size_t k = 0; k < n_cols; k += 2) {
        SCOPED_TRACE(std::string(types()[k / 2].name) + " row " + std::to_string(r + 1));
        EXPECT_NE(got[r][k].substr(0, 1), "!") << got[r][k];
        EXPECT_EQ(got[r][k + 1], got[r][k]);
      }
  }
}

// A LOB read through its locator gives the plain value, whole and from a
// later start.
TEST_P(FencRead, LobLocatorsReadThePlainValue) {
  ASSERT_NO_FATAL_FAILURE(open_select(1, false));
  const size_t c = 2 * 7, l = 2 * 8;  // P_C, P_L
  dhloblctr locs[4] = {};
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &locs[k]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, static_cast<u16>((k < 2 ? c : l) + k % 2 + 1), DSQL_C_LOB_HANDLE, &locs[k],
                           sizeof locs[k], nullptr),
              DSQL_SUCCESS);
  }
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row + 1);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << codes_text();
    std::string got[4];
    for (size_t k = 0; k < 4; ++k) {
      const bool blob = k >= 2;
      slength len = 0;
      ASSERT_EQ(dpi_lob_get_length(locs[k], &len), DSQL_SUCCESS) << codes_text();
      std::vector<char> buf(8192, '\0');
      slength units = 0;
      const DPIRETURN rc = dpi_lob_read(locs[k], 2, blob ? DSQL_C_BINARY : DSQL_C_NCHAR, 0, buf.data(),
                                        static_cast<slength>(buf.size()), &units);
      got[k] = rc == DSQL_SUCCESS ? std::to_string(len) + ":" + std::string(buf.data(), static_cast<size_t>(units))
                                  : codes_text();
    }
    EXPECT_NE(got[0].substr(0, 1), "!") << got[0];
    EXPECT_EQ(got[1], got[0]);
    EXPECT_NE(got[2].substr(0, 1), "!") << got[2];
    EXPECT_EQ(got[3], got[2]);
  }
  for (dhloblctr h : locs) dpi_free_lob_locator(h);
}

// The server keeps an encrypted LOB as one ciphertext of the whole value:
// a write or cut through the locator of an encrypted CLOB or BLOB, in the
// row or out of it, is refused with its record and sends nothing, and the
// store still holds the ciphertext it held.
TEST_P(FencRead, LobLocatorWritesAreRefused) {
  const auto before_c = demo->stored("T", "E_C"), before_l = demo->stored("T", "E_L");
  ASSERT_NO_FATAL_FAILURE(open_select(1, false));
  const size_t c = 2 * 7 + 1, l = 2 * 8 + 1;  // E_C, E_L
  dhloblctr locs[2] = {};
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &locs[k]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, static_cast<u16>((k == 0 ? c : l) + 1), DSQL_C_LOB_HANDLE, &locs[k], sizeof locs[k],
                           nullptr),
              DSQL_SUCCESS);
  }
  dhloblctr copy = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &copy), DSQL_SUCCESS);
  static char secret[] = "PLAINTEXT-SECRET";
  const std::vector<int> refused{DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION};
  for (int row = 0; row < 2; ++row) {
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << codes_text();
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(std::string(k == 0 ? "CLOB" : "BLOB") + " row " + std::to_string(row + 1));
      ASSERT_EQ(dpi_lob_assign(locs[k], copy), DSQL_SUCCESS);
      const i16 ctype = k == 0 ? DSQL_C_NCHAR : DSQL_C_BINARY;
      const struct {
        const char* call;
        std::function<DPIRETURN()> run;
        dhloblctr loc;
      } calls[] = {
          {"write", [&] { return dpi_lob_write(locs[k], 1, ctype, secret, sizeof secret - 1, nullptr); }, locs[k]},
          {"write with a 64-bit position", [&] { return dpi_lob_write2(locs[k], 3, ctype, secret, 6, nullptr); },
           locs[k]},
          {"write through a copy", [&] { return dpi_lob_write(copy, 2, ctype, secret, 6, nullptr); }, copy},
          {"truncate", [&] { return dpi_lob_truncate(locs[k], 1, nullptr); }, locs[k]},
      };
      for (const auto& call : calls) {
        SCOPED_TRACE(call.call);
        EXPECT_EQ(call.run(), DSQL_ERROR);
        EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, call.loc), refused);
      }
    }
  }
  EXPECT_EQ(demo->stored("T", "E_C"), before_c);
  EXPECT_EQ(demo->stored("T", "E_L"), before_l);
  for (dhloblctr h : locs) dpi_free_lob_locator(h);
  dpi_free_lob_locator(copy);
}

// SELECT col INTO ? FROM T with the one parameter bound as `direction`
// (a streamed one read with get data after more results and param data,
// in pieces of `piece` bytes): the bytes placed, or "!" and the codes.
// The statement is freed and allocated again.
std::string select_into(FencRead* f, const std::string& col, i16 direction, i16 ctype, i16 sqltype,
                        slength piece = 256) {
  const std::string sql = "SELECT " + col + " INTO ? FROM T";
  char buf[256] = {};
  slength ind = 0;
  std::string got;
  dpointer p = nullptr;
  const bool stream = direction == DSQL_PARAM_OUTPUT_STREAM;
  if (dpi_prepare(f->stmt, sb(sql.c_str())) != DSQL_SUCCESS ||
      dpi_bind_param(f->stmt, 1, direction, ctype, sqltype, sqltype == DSQL_VARCHAR ? sizeof buf : 0, 0, buf,
                     sizeof buf, &ind) != DSQL_SUCCESS)
    got = f->codes_text();
  else if (!stream)
    got = dpi_exec(f->stmt) == DSQL_SUCCESS ? std::string(buf, static_cast<size_t>(std::max<slength>(ind, 0)))
                                            : f->codes_text();
  else if (dpi_exec(f->stmt) != DSQL_PARAM_DATA_AVAILABLE || dpi_more_results(f->stmt) != DSQL_PARAM_DATA_AVAILABLE ||
           dpi_param_data(f->stmt, &p) != DSQL_PARAM_DATA_AVAILABLE || p != buf)
    got = f->codes_text();
  else
    got = f->get(1, ctype, piece, piece);
  EXPECT_EQ(dpi_free_stmt(f->stmt), DSQL_SUCCESS);
  EXPECT_EQ(dpi_alloc_stmt(f->con, &f->stmt), DSQL_SUCCESS);
  return got;
}

// An output parameter that carries an encrypted column's value gives the
// plain value, as the plain column's does: placed at execution or
// streamed (whole, and text in pieces).
TEST_P(FencRead, OutputParametersGiveThePlainValue) {
  for (const i16 direction : {DSQL_PARAM_OUTPUT, DSQL_PARAM_OUTPUT_STREAM})
    for (const col_type& t : types()) {
      const bool lob = t.name[0] == 'C' || is_blob(t);
      if (lob && direction == DSQL_PARAM_OUTPUT) continue;  // below, and through their locators
      for (const slength piece : {slength{256}, slength{4}}) {
        if (piece < 256 && (direction == DSQL_PARAM_OUTPUT || t.native != DSQL_C_NCHAR)) continue;
        SCOPED_TRACE(std::string(t.name) + (direction == DSQL_PARAM_OUTPUT ? "" : " streamed") + " piece " +
                     std::to_string(piece));
        const i16 ctype = is_blob(t) ? DSQL_C_BINARY : DSQL_C_NCHAR;
        const i16 sqltype = !lob ? DSQL_VARCHAR : is_blob(t) ? DSQL_BLOB : DSQL_CLOB;
        const std::string plain = select_into(this, std::string("P_") + t.name, direction, ctype, sqltype, piece);
        EXPECT_NE(plain.substr(0, 1), "!") << plain;
        EXPECT_EQ(select_into(this, std::string("E_") + t.name, direction, ctype, sqltype, piece), plain);
      }
    }
}

// An encrypted CLOB or BLOB output parameter read into a buffer gives the
// first row's plain value.
TEST_P(FencRead, LobOutputParametersIntoABufferGiveThePlainValue) {
  for (const col_type& t : types()) {
    if (t.name[0] != 'C' && !is_blob(t)) continue;
    SCOPED_TRACE(t.name);
    EXPECT_EQ(select_into(this, std::string("E_") + t.name, DSQL_PARAM_OUTPUT, is_blob(t) ? DSQL_C_BINARY : DSQL_C_NCHAR,
                          is_blob(t) ? DSQL_BLOB : DSQL_CLOB),
              std::string(t.v1, is_blob(t) ? 4 : std::strlen(t.v1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FencRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Batch" : "Rows"; });

}  // namespace fenc_read
}  // namespace
