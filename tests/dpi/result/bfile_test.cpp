// BFILE values and handles: the conversions of stored BFILE text into text
// and handles (one value and rowsets) and of text and handles into
// parameters, then the handle calls against the test peer's demo store,
// which keeps BFILE values with ids of their own and serves the bytes of
// files this test writes.
#include <gtest/gtest.h>

#include <iconv.h>

#include <filesystem>
#include <fstream>

#include "dpi/conv_fixture.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/c2d.h"
#include "dpi/conv/d2c.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_bfile.h"
#include "peer_demo.h"

namespace {

// Tests the conversions directly on handles built on the stack, then the dpi_bfile_* calls over a
// logged-in session. A value is the text `dir:file`, optionally followed by a colon and a
// ten-character id. The Bfiles fixture writes two files, points the demo store at their directory
// and keeps one statement and one handle; its tests call start() first and return if it failed. A
// handle gains an id through store_and_fetch: the constructed value goes out as a parameter and
// comes back into another handle, which can then be read.
const dpi_dtype BFILE_T = dtype_of(2, 512, 6);

// A BFILE handle outside any connection, for the conversions (they touch
// only its names, id and server).
struct loose_bfile {
  dpi_bfile bf{};
  // The conversions take the address of a handle variable, and p plays that variable. It points
  // into this same object, so a copy would still aim at the original.
  dpi_bfile* p = &bf;
  // The magic is what lets a conversion accept the pointer as a BFILE handle. The server number
  // starts at -1, so a test expecting 0 or 1 can tell that the conversion wrote it.
  loose_bfile() {
    dpi_init_diag(&bf.diag, DPI_HNDL_BFILE, &bf);
    hhead_set_magic(&bf, DPI_HNDL_BFILE);
    bf.svr_sel = -1;
  }
  ~loose_bfile() { dpi_deinit_diag(&bf.diag); }
};

// Builds the text as the store keeps it, with the id right-aligned in ten places: id 42 after
// DIR1:data.bin gives eight blanks and then 42, 24 bytes in all.
std::string stored(const std::string& dir, const std::string& file, int id) {
  char t[16];
  std::snprintf(t, sizeof t, ":%10d", id);
  return dir + ":" + file + t;
}

TEST(BfileConv, TextAndHandlesIntoParameters) {
  conv_ctx c;
  struct row {
    std::string text;
    i32 rc;
    std::string sent;
  };
  // The limits are tried on both sides: 128 and 129 bytes for the directory, 256 and 257 for the
  // file. An empty part makes the value NULL with a warning, while a missing or a second colon is
  // an error.
  const row rows[] = {
      {"DIR1:data.bin", DPI_SUCCESS, "DIR1:data.bin"},
      {"DIR1:data.bin   ", DPI_SUCCESS, "DIR1:data.bin"},  // trailing blanks dropped
      {":data.bin", DPI_WARN_EMPTY_AS_NULL, ""},
      {"DIR1:", DPI_WARN_EMPTY_AS_NULL, ""},
      {"DIR1", DPI_ERR_INVALID_CVT_STR, ""},
      {"DIR1:a:b", DPI_ERR_INVALID_CVT_STR, ""},
      {std::string(128, 'd') + ":f", DPI_SUCCESS, std::string(128, 'd') + ":f"},
      {std::string(129, 'd') + ":f", DPI_ERR_INVALID_CVT_STR, ""},
      {"d:" + std::string(256, 'f'), DPI_SUCCESS, "d:" + std::string(256, 'f')},
      {"d:" + std::string(257, 'f'), DPI_ERR_INVALID_CVT_STR, ""},
      {std::string(600, 'x'), DPI_ERR_INVALID_CVT_STR, ""},  // longer than the column
  };
  for (const auto& t : rows) {
    const auto r = c2d_text(c, BFILE_T, t.text, 1024);
    EXPECT_EQ(r.rc, t.rc) << t.text.substr(0, 20);
    // The text is compared for plain successes alone; the other rows expect a warning or an error
    // and have no text to check.
    if (t.rc == DPI_SUCCESS) {
      EXPECT_EQ(stored_text(r), t.sent) << t.text.substr(0, 20);
    }
  }
  // Text lengths are read as for any text: NUL-terminated, or refused.
  const char nts[] = "DIR1:data.bin";
  auto r0 = c2d(c, BFILE_T, nts, -3, DSQL_C_NCHAR, 64);
  ASSERT_EQ(r0.rc, DPI_SUCCESS);
  EXPECT_EQ(stored_text(r0), "DIR1:data.bin");
  EXPECT_EQ(c2d(c, BFILE_T, nts, -7, DSQL_C_NCHAR, 64).rc, DPI_ERR_INVALID_STR_LEN);
  loose_bfile h;
  std::strcpy(h.bf.dir, "DIR1");
  std::strcpy(h.bf.file, "data.bin");
  // Passes the address of the handle variable with the size of a pointer. h is captured by
  // reference, so the changes made to h.bf below show in the next call.
  auto from_handle = [&](u64 cap) { return c2d(c, BFILE_T, &h.p, sizeof h.p, DSQL_C_BFILE, cap); };
  auto r = from_handle(64);
  ASSERT_EQ(r.rc, DPI_SUCCESS);
  // The id starts at zero, so the ten-place field holds nine blanks and a 0.
  EXPECT_EQ(stored_text(r), "DIR1:data.bin:         0");
  // A minus sign and nine digits fill the ten places exactly, so this is the lowest id that can be
  // sent.
  h.bf.file_id = -999999999;
  EXPECT_EQ(stored_text(from_handle(64)), "DIR1:data.bin:-999999999");
  h.bf.file_id = -1000000000;  // eleven characters cannot be sent
  EXPECT_EQ(from_handle(64).rc, DPI_ERR_OUT_OF_RANGE);
  h.bf.file_id = 7;
  // The full text takes 4 + 1 + 8 + 1 + 10 = 24 bytes, so 23 is one too few.
  EXPECT_EQ(from_handle(23).rc, DPI_ERR_BUF_NOT_ENOUGH);
  // For a BFILE parameter the default C type means the handle, not text.
  EXPECT_EQ(c2d(c, BFILE_T, &h.p, sizeof h.p, DSQL_C_DEFAULT, 64).rc, DPI_SUCCESS);
  // The directory and the id are still set here, so an empty file name is enough to make the value
  // NULL.
  h.bf.file[0] = '\0';  // a name never set: NULL
  EXPECT_EQ(from_handle(64).rc, DPI_WARN_EMPTY_AS_NULL);
  // Not a BFILE handle: refused, nothing read through it.
  conv_ctx other;
  void* not_bfile = &other;
  EXPECT_EQ(c2d(c, BFILE_T, &not_bfile, sizeof not_bfile, DSQL_C_BFILE, 64).rc, DPI_ERR_INVALID_DATA_BUF);
}

TEST(BfileConv, StoredValuesIntoTextAndHandles) {
  conv_ctx c;
  // Differs from the -1 a loose handle starts with, so the check on svr_sel below proves that the
  // conversion copied it.
  c->svr_sel = 1;
  const bytes v = bytes_of(stored("DIR1", "data.bin", 42));
  auto r = d2c(c, BFILE_T, v, DSQL_C_NCHAR, 64);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  // The text form drops the id: 13 characters and the terminating zero.
  EXPECT_EQ(text_of(r, 14), std::string("DIR1:data.bin\0", 14));
  // Cut to the buffer: still 70000, written below the full length.
  r = d2c(c, BFILE_T, v, DSQL_C_NCHAR, 6);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  // Six bytes hold five characters and the zero, while the full length still reports all 13.
  EXPECT_EQ(r.full, 13);
  EXPECT_EQ(text_of(r, 6), std::string("DIR1:\0", 6));
  // Into a handle: names, id and server; 8 written.
  loose_bfile h;
  d2c_result out;
  i32 used = 0;
  i64 w = 0, full = 0;
  // Called without the d2c helper because the target is an existing handle: the conversion follows
  // the pointer in h.p and fills the object behind it. The 8 is the size of that pointer, and it
  // is also the length reported as written.
  ASSERT_EQ(dpi_dtype2ctype(&BFILE_T, v.data(), static_cast<u32>(v.size()), DSQL_C_BFILE, &h.p, 8, c, nullptr, &used,
                            &w, &full),
            DPI_SUCCESS);
  EXPECT_STREQ(h.bf.dir, "DIR1");
  EXPECT_STREQ(h.bf.file, "data.bin");
  EXPECT_EQ(h.bf.file_id, 42);
  EXPECT_EQ(h.bf.svr_sel, 1);
  EXPECT_EQ(w, 8);
  // All 24 stored bytes count as consumed, id included, although the handle reports 8.
  EXPECT_EQ(used, static_cast<i32>(v.size()));
  // A null handle variable is refused with an error code, in the same way as a pointer to
  // something else.
  void* nothing = nullptr;
  EXPECT_EQ(dpi_dtype2ctype(&BFILE_T, v.data(), static_cast<u32>(v.size()), DSQL_C_BFILE, &nothing, 8, c, nullptr,
                            &used, &w, &full),
            DPI_ERR_INVALID_DATA_BUF);
  EXPECT_EQ(d2c(c, BFILE_T, v, DSQL_C_SLONG, 8).rc, DPI_ERR_DTYPE_CNVT);
}

TEST(BfileConv, RowsetsIntoTextAndHandles) {
  conv_ctx c;
  test_col col(2, 4);
  col.set_text(0, stored("D", "a.txt", 1));
  col.set_null(1);
  // This value has no id part, so the handle filled from it ends with id 0.
  col.set_text(2, "DIR2:b.bin");
  {
    test_run run(3, 8);
    std::vector<i32> src(3, -7);
    ASSERT_EQ(run_ex(c, BFILE_T, col, 0, 3, DSQL_C_NCHAR, run, src.data()), DPI_SUCCESS);
    // Seven characters and the zero fit the 8-byte element exactly, which makes this the longest
    // text that is not cut.
    EXPECT_EQ(run.text(0, 8), std::string("D:a.txt\0", 8));
    EXPECT_EQ(run.len[0], 7);
    // The source length too counts the text without its id: 7, not the 18 bytes stored.
    EXPECT_EQ(src[0], 7);
    EXPECT_EQ(run.ind[1], -1);
    // Ten characters do not fit, so seven and the zero are written while len keeps the full 10.
    EXPECT_EQ(run.text(2, 8), std::string("DIR2:b.\0", 8));  // cut: no warning
    EXPECT_EQ(run.len[2], 10);
    EXPECT_TRUE(run.records().empty());
  }
  {
    // Without a data buffer: the full lengths only, no warning.
    test_run run(3, 8, false);
    ASSERT_EQ(run_ex(c, BFILE_T, col, 0, 3, DSQL_C_NCHAR, run), DPI_SUCCESS);
    EXPECT_EQ(run.len[0], 7);
    EXPECT_EQ(run.len[2], 10);
    EXPECT_TRUE(run.records().empty());
  }
  {
    loose_bfile h[3];
    std::strcpy(h[1].bf.dir, "KEPT");
    test_run run(3, sizeof(void*));
    // The elements hold pointers to handles that exist already. The conversion reads each pointer
    // and fills its handle, so the array must be set up before the run.
    for (u32 i = 0; i < 3; ++i) std::memcpy(run.elem(i), &h[i].p, sizeof(void*));
    // Again a value other than the initial -1, so the check on the first handle shows a real
    // write.
    c->svr_sel = 0;
    ASSERT_EQ(run_ex(c, BFILE_T, col, 0, 3, DSQL_C_DEFAULT, run), DPI_SUCCESS);
    EXPECT_STREQ(h[0].bf.dir, "D");
    EXPECT_EQ(h[0].bf.file_id, 1);
    EXPECT_EQ(h[0].bf.svr_sel, 0);
    EXPECT_STREQ(h[1].bf.dir, "KEPT");  // the NULL row's handle is left alone
    EXPECT_STREQ(h[2].bf.file, "b.bin");
    EXPECT_EQ(h[2].bf.file_id, 0);
    EXPECT_EQ(run.len[2], 8);
    // An element that names no BFILE handle fails its row only.
    void* bad = &c;
    std::memcpy(run.elem(0), &bad, sizeof bad);
    // The call still succeeds; the bad first element shows up as one record, with the error code
    // and 1.
    ASSERT_EQ(run_ex(c, BFILE_T, col, 0, 3, DSQL_C_BFILE, run), DPI_SUCCESS);
    EXPECT_EQ(run.records(), (std::vector<std::pair<i32, i64>>{{DPI_ERR_INVALID_DATA_BUF, 1}}));
    // Elements too narrow for a pointer: the call fails before any row.
    test_run narrow(3, 4);
    EXPECT_EQ(run_ex(c, BFILE_T, col, 0, 3, DSQL_C_BFILE, narrow), DPI_ERR_BUF_NOT_ENOUGH);
    // An indicator still at -77 shows that no row was begun.
    EXPECT_EQ(narrow.ind[0], -77);
  }
}

// ---- Handles against the peer -------------------------------------------------------

struct Bfiles : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  std::filesystem::path dir;
  dhstmt stmt = nullptr;
  dhbfile bf = nullptr;
  std::string content;  // DIR1/data.bin

  // Kept apart from SetUp so that a test can choose the store's options first. A failed ASSERT
  // here returns from start() alone, so callers must check HasFatalFailure before they use the
  // handles. The process id in the directory name keeps test programs running side by side apart.
  void start(qzp::demo_options o = {}) {
    dir = std::filesystem::temp_directory_path() / ("qz_bfile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "DIR1");
    // The letters run a, h, o, v, c and so on, and repeat after 26 bytes because 7 and 26 share no
    // factor. A read from a slightly wrong offset therefore gives different text.
    for (int i = 0; i < 150000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    std::ofstream(dir / "DIR1" / "data.bin", std::ios::binary) << content;
    std::ofstream(dir / "DIR1" / "small.txt", std::ios::binary) << "hello";
    o.bfile_dir = dir.string();
    qzp::peer_options po;
    po.lob64 = 1;
    qzp::peer_server& p = start_peer(po);
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_bfile(con, &bf), DSQL_SUCCESS);
  }
  void TearDown() override {
    // start() may have stopped early, so each handle is checked before it is freed, and both go
    // before the base class tears down. An empty dir means start() never ran.
    if (bf != nullptr) dpi_free_bfile(bf);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::vector<int> codes(dhbfile h) { return api_diag_codes(DSQL_HANDLE_BFILE, h); }
  // The pointer leads into s. With a literal argument, s is a temporary that lasts until the end
  // of the full call expression, so the result must not be kept beyond that call.
  udbyte* ub(const std::string& s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s.c_str())); }

  // Stores the constructed handles' values through a prepared INSERT and
  // fetches them back into the handles `into` (the store adds ids).
  void store_and_fetch(const std::vector<std::pair<std::string, std::string>>& names, dhbfile* into) {
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (id INT, f BFILE)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?)")), DSQL_SUCCESS);
    for (size_t k = 0; k < names.size(); ++k) {
      i32 id = static_cast<i32>(k);
      // One handle serves all the rows: it is constructed anew for each and sent by dpi_exec
      // before the next round overwrites it. This works because bf never receives a fetched value,
      // which could not be constructed over.
      ASSERT_EQ(dpi_bfile_construct(bf, ub(names[k].first), ub(names[k].second)), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr),
                DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BFILE, DSQL_BFILE, 512, 6, &bf, sizeof bf, nullptr),
                DSQL_SUCCESS);
      ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    }
    // The first parameter points at id, which ended with the loop body, so the binding must not
    // remain.
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    const ulength n = names.size();
    // With the rowset as large as the table, a single fetch fills all the handles. The size stays
    // set after this helper returns, and BoundFetchedAndRead depends on it when it fetches two
    // rows as text.
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(n), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT f FROM B")), DSQL_SUCCESS);
    // The column is an array of handle variables, so the handles in `into` must be allocated
    // before the fetch. The binding also outlives this helper, so a caller that fetches again has
    // to bind its own buffer first.
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_BFILE, into, sizeof into[0], ind), DSQL_SUCCESS);
    ulength got = 0;
    ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    ASSERT_EQ(got, n);
    ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  }
  // One indicator per fetched row, so store_and_fetch takes at most four names. A member and not a
  // local, because the column stays bound to it after the helper returns.
  slength ind[4] = {};
};

TEST_F(Bfiles, ConstructAndGetName) {
  start();
  if (HasFatalFailure()) return;
  // Null names are accepted and clear the value; both lengths then go from 9 to 0.
  ASSERT_EQ(dpi_bfile_construct(bf, nullptr, nullptr), DSQL_SUCCESS);
  udbyte a[300], f[300];
  udint4 al = 9, fl = 9;
  ASSERT_EQ(dpi_bfile_get_name(bf, a, sizeof a, &al, f, sizeof f, &fl), DSQL_SUCCESS);
  EXPECT_EQ(al, 0u);
  EXPECT_EQ(fl, 0u);
  struct row {
    std::string dir, file;
    DPIRETURN rc;
  };
  const row rows[] = {
      {std::string(128, 'd'), std::string(256, 'f'), DSQL_SUCCESS},
      {std::string(129, 'd'), "f", DSQL_ERROR},
      {"d", std::string(257, 'f'), DSQL_ERROR},
  };
  for (const auto& t : rows) {
    EXPECT_EQ(dpi_bfile_construct(bf, ub(t.dir), ub(t.file)), t.rc);
    if (t.rc == DSQL_ERROR) {
      EXPECT_EQ(codes(bf), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
    }
  }
  // 1-byte buffers: empty texts, the full lengths, 70004 for each.
  ASSERT_EQ(dpi_bfile_construct(bf, ub("DIR1"), ub("data.bin")), DSQL_SUCCESS);
  // Marks the first bytes, so the zeros checked below must have been written by the call.
  a[0] = f[0] = 'z';
  EXPECT_EQ(dpi_bfile_get_name(bf, a, 1, &al, f, 1, &fl), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(al, 4u);
  EXPECT_EQ(fl, 8u);
  EXPECT_EQ(codes(bf), (std::vector<int>{DPI_WARN_STR_TRUNCATE, DPI_WARN_STR_TRUNCATE}));
  // Lengths only, then the whole names.
  EXPECT_EQ(dpi_bfile_get_name(bf, nullptr, 0, &al, nullptr, 0, &fl), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(fl, 8u);
  // A null buffer passed with size 0 just above; with size 5 it is an error.
  EXPECT_EQ(dpi_bfile_get_name(bf, nullptr, 5, &al, f, 9, &fl), DSQL_ERROR);
  EXPECT_EQ(codes(bf), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
  // 5 and 9 bytes are the name lengths 4 and 8 plus the zero, the smallest buffers that give no
  // truncation warning.
  EXPECT_EQ(dpi_bfile_get_name(bf, a, 5, &al, f, 9, &fl), DSQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(f), "data.bin");
  // A constructed value has no id: it cannot be read.
  char buf[8];
  slength n = -1;
  EXPECT_EQ(dpi_bfile_read(bf, 1, DSQL_C_BINARY, 0, buf, sizeof buf, &n), DSQL_ERROR);
  EXPECT_EQ(codes(bf), std::vector<int>{DPI_ERR_HANDLE_STATUS});
  // A statement handle is recognised as the wrong kind and refused.
  EXPECT_EQ(dpi_bfile_construct(stmt, nullptr, nullptr), DSQL_INVALID_HANDLE);
}

// The text through iconv, the outside reference of the code pages.
std::string iconv_to(const char* to, const char* from, const std::string& s) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes per input byte is room enough for either direction. iconv lowers ol by what
  // it writes, so the final resize cuts the string to the converted length.
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  char* o = out.data();
  size_t il = s.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &in, &il, &o, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

TEST_F(Bfiles, NamesCrossTheCodePages) {
  start();
  if (HasFatalFailure()) return;
  dpi_con* c = static_cast<dpi_con*>(con);
  auto* h = static_cast<dpi_bfile*>(bf);
  std::string cjk;  // 43 characters: 129 bytes of UTF-8, 86 of GB18030
  for (int i = 0; i < 43; ++i) cjk += "\xE7\x9B\xAE";
  const std::string name = "\xE6\x95\xB0\xE6\x8D\xAE.bin";
  struct cp {
    i32 local, server;
    const char* local_name;
    const char* server_name;
  };
  for (const cp& p : {cp{PG_UTF8, PG_GB18030, "UTF-8", "GB18030"}, cp{PG_GB18030, PG_UTF8, "GB18030", "UTF-8"}}) {
    // The codes are written straight into the connection, so dpi_cnvt_update_modes must follow
    // before the next call that converts names.
    c->cnvt.local_code = p.local, c->cnvt.svr_code = p.server;
    dpi_cnvt_update_modes(&c->cnvt);
    const std::string dir_in = iconv_to(p.local_name, "UTF-8", cjk), file_in = iconv_to(p.local_name, "UTF-8", name);
    // The 128-byte limit counts the name in the server's code page. From UTF-8 the 43 characters
    // become 86 bytes and pass; from GB18030 they grow from 86 to 129 and are refused.
    const DPIRETURN want = iconv_to(p.server_name, "UTF-8", cjk).size() <= 128 ? DSQL_SUCCESS : DSQL_ERROR;
    ASSERT_EQ(dpi_bfile_construct(bf, ub(dir_in), ub(file_in)), want) << p.local_name;
    if (want == DSQL_ERROR) {
      // Too long once converted; a shorter alias passes.
      EXPECT_EQ(codes(bf), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
      // 42 characters make 126 bytes of UTF-8, which is within the limit.
      const std::string shorter = iconv_to(p.local_name, "UTF-8", cjk.substr(0, 3 * 42));
      ASSERT_EQ(dpi_bfile_construct(bf, ub(shorter), ub(file_in)), DSQL_SUCCESS);
      EXPECT_EQ(std::string(h->dir), iconv_to(p.server_name, "UTF-8", cjk.substr(0, 3 * 42)));
    } else {
      EXPECT_EQ(std::string(h->dir), iconv_to(p.server_name, "UTF-8", cjk));
    }
    // The handle keeps names in the server's code page; dpi_bfile_get_name converts them back to
    // the local one, and its lengths count local bytes.
    EXPECT_EQ(std::string(h->file), iconv_to(p.server_name, "UTF-8", name));
    char a[400], f[64];
    udint4 al = 0, fl = 0;
    ASSERT_EQ(dpi_bfile_get_name(bf, reinterpret_cast<udbyte*>(a), sizeof a, &al, reinterpret_cast<udbyte*>(f),
                                 sizeof f, &fl),
              DSQL_SUCCESS);
    EXPECT_EQ(std::string(f), file_in);
    EXPECT_EQ(fl, file_in.size());
    // A buffer that ends inside a character: whole characters only.
    ASSERT_EQ(dpi_bfile_get_name(bf, reinterpret_cast<udbyte*>(a), 4, &al, reinterpret_cast<udbyte*>(f), sizeof f, &fl),
              DSQL_SUCCESS_WITH_INFO);
    // Four bytes leave three for text. That is one whole character in UTF-8, but in GB18030 the
    // third byte would split the second character, so two bytes are returned.
    EXPECT_EQ(std::string(a), dir_in.substr(0, p.local == PG_UTF8 ? 3 : 2));
  }
  // A stored name that ends inside a character.
  c->cnvt.local_code = PG_GB18030, c->cnvt.svr_code = PG_UTF8;
  dpi_cnvt_update_modes(&c->cnvt);
  // Two of the three bytes of a UTF-8 character, put directly into the handle, so the conversion
  // to the local page meets an unfinished character.
  std::strcpy(h->dir, "\xE7\x9B");
  udint4 al = 0, fl = 0;
  char a[8], f[8];
  EXPECT_EQ(
      dpi_bfile_get_name(bf, reinterpret_cast<udbyte*>(a), sizeof a, &al, reinterpret_cast<udbyte*>(f), sizeof f, &fl),
      DSQL_ERROR);
  EXPECT_EQ(codes(bf), std::vector<int>{DPI_ERR_STR_NOT_INTEGRATED});
}

TEST_F(Bfiles, BoundFetchedAndRead) {
  start();
  if (HasFatalFailure()) return;
  dhbfile got[2] = {nullptr, nullptr};
  for (auto& g : got) ASSERT_EQ(dpi_alloc_bfile(con, &g), DSQL_SUCCESS);
  store_and_fetch({{"DIR1", "data.bin"}, {"DIR1", "small.txt"}}, got);
  if (HasFatalFailure()) return;
  udbyte a[16], f[16];
  udint4 al = 0, fl = 0;
  ASSERT_EQ(dpi_bfile_get_name(got[1], a, sizeof a, &al, f, sizeof f, &fl), DSQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(f), "small.txt");
  // A fetched value cannot be constructed over.
  EXPECT_EQ(dpi_bfile_construct(got[0], ub("X"), ub("y")), DSQL_ERROR);
  EXPECT_EQ(codes(got[0]), std::vector<int>{DPI_ERR_HANDLE_STATUS});

  // 100,000 bytes in four requests; the file goes on: 1 with 70004.
  std::vector<char> buf(200000, 0);
  slength n = 0;
  EXPECT_EQ(dpi_bfile_read(got[0], 1, DSQL_C_BINARY, 100000, buf.data(), 200000, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(n, 100000);
  EXPECT_EQ(std::string(buf.data(), 100000), content.substr(0, 100000));
  // Three full requests bring 3 * 31616 = 94848 bytes, and the fourth asks for the remaining 5152.
  EXPECT_EQ(demo->bfile_counts(), (std::vector<uint32_t>{31616, 31616, 31616, 5152}));
  EXPECT_EQ(codes(got[0]), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  // The rest from offset 100,001 as far as the buffer goes: the end comes with data.
  EXPECT_EQ(dpi_bfile_read(got[0], 100001, DSQL_C_BINARY, 0, buf.data(), 200000, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 50000);
  EXPECT_EQ(std::string(buf.data(), 50000), content.substr(100000));
  // Past the end: 100 and nothing read.
  EXPECT_EQ(dpi_bfile_read(got[1], 6, DSQL_C_BINARY, 0, buf.data(), 10, &n), DSQL_NO_DATA);
  EXPECT_EQ(n, 0);
  // A buffer smaller than the file.
  EXPECT_EQ(dpi_bfile_read(got[1], 2, DSQL_C_BINARY, 0, buf.data(), 3, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(buf.data(), 3), "ell");
  // Argument checks, in their order.
  struct bad {
    udint8 off;
    sdint2 ctype;
    void* buf;
    slength len;
    int code;
  };
  // Each case spoils one argument and leaves the others valid, so the code names the check that
  // caught it.
  const bad bads[] = {{0, DSQL_C_BINARY, buf.data(), 10, DPI_ERR_DESC_INDEX},
                      {1, DSQL_C_BINARY, nullptr, 10, DPI_ERR_INVALID_DATA_BUF},
                      {1, DSQL_C_BINARY, buf.data(), 0, DPI_ERR_INVALID_DATA_BUF},
                      {1, DSQL_C_CHAR, buf.data(), 10, DPI_ERR_INVALID_CTYPE}};
  for (const auto& b : bads) {
    EXPECT_EQ(dpi_bfile_read(got[1], b.off, b.ctype, 0, b.buf, b.len, &n), DSQL_ERROR);
    EXPECT_EQ(codes(got[1]), std::vector<int>{b.code});
  }
  // As text the value has no id.
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT f FROM B")), DSQL_SUCCESS);
  // Two elements, because the rowset size is still the 2 that store_and_fetch set.
  char text[2][32] = {};
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, text, sizeof text[0], ind), DSQL_SUCCESS);
  ulength rows = 0;
  ASSERT_EQ(dpi_fetch(stmt, &rows), DSQL_SUCCESS);
  EXPECT_STREQ(text[0], "DIR1:data.bin");
  EXPECT_STREQ(text[1], "DIR1:small.txt");
  for (auto& g : got) dpi_free_bfile(g);
}

TEST_F(Bfiles, BatchResultsFillEveryHandle) {
  qzp::demo_options o;
  // Has to be set before start(), which builds the store from these options.
  o.batch = true;
  start(o);
  if (HasFatalFailure()) return;
  dhbfile got[2] = {nullptr, nullptr};
  for (auto& g : got) ASSERT_EQ(dpi_alloc_bfile(con, &g), DSQL_SUCCESS);
  store_and_fetch({{"DIR1", "small.txt"}, {"DIR1", "data.bin"}}, got);
  if (HasFatalFailure()) return;
  char buf[8];
  slength n = 0;
  // A read needs the id and not just the names, so reading both handles shows that both rows of
  // the batch were filled completely. Eight bytes of room hold the whole five-byte file, hence
  // plain success.
  EXPECT_EQ(dpi_bfile_read(got[0], 1, DSQL_C_BINARY, 0, buf, sizeof buf, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
  // The requested length of 3 is the limit here, not the 8-byte buffer, and the rest of the file
  // gives the warning result.
  EXPECT_EQ(dpi_bfile_read(got[1], 1, DSQL_C_BINARY, 3, buf, sizeof buf, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(buf, 3), content.substr(0, 3));
  for (auto& g : got) dpi_free_bfile(g);
}

TEST_F(Bfiles, AReplyLongerThanTheRoomIsRefused) {
  qzp::demo_options o;
  o.bfile_over = 1;
  start(o);
  if (HasFatalFailure()) return;
  dhbfile got[1] = {nullptr};
  ASSERT_EQ(dpi_alloc_bfile(con, &got[0]), DSQL_SUCCESS);
  store_and_fetch({{"DIR1", "small.txt"}}, got);
  if (HasFatalFailure()) return;
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  slength n = -1;
  // The call is told of 5 bytes in a 64-byte array filled with #. A write past that room would
  // land in memory the test owns and show as a changed buf[5].
  EXPECT_EQ(dpi_bfile_read(got[0], 1, DSQL_C_BINARY, 0, buf, 5, &n), DSQL_ERROR);
  EXPECT_EQ(codes(got[0]), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
  EXPECT_EQ(buf[5], '#');  // nothing past the room
  dpi_free_bfile(got[0]);
}

}  // namespace
