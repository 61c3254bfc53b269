// Result rows and FETCH, and the small statement exchanges: opening
// replies in every form with the cache extension, FETCH requests and
// replies in both forms, package bounds, MORE_RESULT, cursor names,
// isolation, EXPLAIN, COMMIT and ROLLBACK.
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/wire/dpi_types.h"
#include "peer_batch.h"
#include "dpi/stmt_test_util.h"

// Builds server messages byte by byte and runs them through the client's reply validator and its
// parsers, with no server involved. A dpi_req_ call writes a request into buf, reply() then loads
// an encoded answer and returns the validator's verdict, and a dpi_resp_ call parses that answer
// into stmt->cursor. An opening reply has to be parsed before FETCH replies, because those update
// the cursor it creates, and the validator measures a FETCH reply against the request written
// before it. Where a test sets con->msg_validate to 0 and loads the bytes with put_reply, the
// parser has to refuse broken input by itself.
struct Fetch : stmt_fixture {
  void TearDown() override {
    // The cache goes before the base teardown, and the pointer is cleared so that the base finds
    // no reference to a destroyed cache.
    dpi_rs_cache_destroy(con->rs_cache);
    con->rs_cache = nullptr;
    stmt_fixture::TearDown();
  }
  // Encodes a query's opening reply: cols column descriptors, then rows_part unchanged. The count
  // in rows is written as given and not derived from rows_part, so a caller can make the two
  // disagree. Form 0 is the row form, 1 the raw packages and 2 the decoded batch.
  qzp::exec_reply opening(u8 form, const bytes& rows_part, u32 rows, u16 cols = 1) {
    qzp::exec_reply r;
    r.stmt_type = 160;
    r.cols = cols;
    // The announced total stays far above the rows delivered, so the result counts as unfinished
    // and FETCH replies may follow. Tests about totals or caching overwrite it.
    r.rows = 500;
    r.rows_in_reply = rows;
    r.form = form;
    r.col_pos = 3;
    qzp::writer w;
    for (u16 i = 0; i < cols; ++i) qzp::put_desc(w, qzp::desc_rec{});
    w.raw(rows_part);
    r.part = w.b;
    return r;
  }
};

TEST_F(Fetch, RequestForRows101To200) {
  stmt->fetch_pkg_size = 4096;
  dpi_req_fetch(stmt, 101, 100, buf);
  bytes req = request_bytes(buf);
  ASSERT_EQ(req.size(), 64u);
  qzp::header h = qzp::decode_header(req.data());
  EXPECT_EQ(h.cmd, 7);
  EXPECT_EQ(h.stmt_id, 7);
  // The start row travels 1-based and unchanged: 100 rows from 101 end at row 200.
  EXPECT_EQ(h.get_i32(20), 101);
  EXPECT_EQ(h.get_i32(28), 100);
  EXPECT_EQ(h.get_i32(38), 4096);
}

TEST_F(Fetch, OpeningReplyRowFormAndFetches) {
  const bytes rows = qzp::encode_rows({{bytes{1, 2}}, {bytes{3}}});
  ASSERT_EQ(reply(13, qzp::encode_exec_reply(opening(0, rows, 2))), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  ASSERT_NE(stmt->cursor, nullptr);
  EXPECT_EQ(stmt->cursor_open, 1);
  EXPECT_EQ(stmt->cursor->total_rows, 500);
  EXPECT_EQ(stmt->cursor->rows_held, 2);
  // The row buffer takes the row data alone; the column descriptor in front of it in the body is
  // not part of it.
  EXPECT_EQ(bytes(stmt->cursor->rb.bytes, stmt->cursor->rb.bytes + stmt->cursor->rb.len), rows);
  EXPECT_EQ(stmt->ird.count, 1u);
  // FETCH: rows after a skipped prefix; the end of rows; a count above the request.
  dpi_req_fetch(stmt, 3, 100, buf);
  // The last argument puts 5 bytes in front of the row. The parser has to step over them, which
  // the buffer length below shows by matching the encoded row alone.
  ASSERT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 1, qzp::encode_rows({{bytes{9}}}), 5)), DPI_SUCCESS);
  i64 n = 0;
  EXPECT_EQ(dpi_resp_fetch(stmt, 0, buf, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(stmt->cursor->rb.len, qzp::encode_rows({{bytes{9}}}).size());
  ASSERT_EQ(reply(7, qzp::encode_fetch_reply(-7036, 500, 0, {})), DPI_SUCCESS);
  // Zeroed so that the 500 checked below can only have come from the end-of-rows reply, which
  // carries a total although it has no rows.
  stmt->cursor->total_rows = 0;
  EXPECT_EQ(dpi_resp_fetch(stmt, 0, buf, &n), 100);
  EXPECT_EQ(stmt->cursor->total_rows, 500);
  EXPECT_EQ(n, 0);
  // Asks for one row, so the two-row reply that follows exceeds the request. The reply after it
  // reports success with no rows, which is refused as well: an empty answer has to come as the end
  // of rows.
  dpi_req_fetch(stmt, 3, 1, buf);
  EXPECT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 2, rows)), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 0, {})), DPI_ERR_INVALID_COMM_MSG);
  bytes off_past = qzp::encode_fetch_reply(0, 500, 1, {1, 2});
  // Sets the skipped prefix to 3 bytes where the body has 2, so the rows would start past its end.
  msg_put_u32(off_past.data() + 39, 3);
  EXPECT_EQ(reply(7, off_past), DPI_ERR_INVALID_COMM_MSG);
  con->msg_validate = 0;
  put_reply(buf, off_past);
  EXPECT_EQ(dpi_resp_fetch(stmt, 0, buf, &n), -1);
}

// In the row form the rows the reply counts are its row data: rows given
// with their length or walked, a byte or a row more or fewer, before the
// end of the body or before the cache extension.
TEST_F(Fetch, OpeningRowsFillTheRowDataExactly) {
  const std::vector<std::vector<std::optional<bytes>>> two = {{bytes{1, 2}}, {bytes{3}}};
  qzp::rows_opt walked;
  walked.given_len = false;
  const bytes rows = qzp::encode_rows(two), walk = qzp::encode_rows(two, walked), one = qzp::encode_rows({two[0]});
  // Takes its argument by value, so the shared byte strings stay as they are; the comma expression
  // returns the copy with n zero bytes added.
  auto plus = [](bytes b, size_t n) { return b.insert(b.end(), n, 0), b; };
  // The count is wrong in both directions: two encoded rows announced as 1 or 3, and a single row
  // announced as 2. No rows with a count of 0 is valid, but one stray byte after them is not.
  const struct {
    bytes data;
    u32 count;
    bool ok;
  } cases[] = {
      {rows, 2, true},           {walk, 2, true},           {{}, 0, true},
      {plus(rows, 1), 2, false}, {plus(walk, 1), 2, false}, {plus({}, 1), 0, false},
      {rows, 1, false},          {rows, 3, false},          {one, 2, false},
      {bytes(rows.begin(), rows.end() - 1), 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(13, qzp::encode_exec_reply(opening(0, c.data, c.count))) == DPI_SUCCESS, c.ok)
        << c.data.size() << " " << c.count;
    // The same rows before a cache extension.
    qzp::exec_reply r = opening(0, c.data, c.count);
    // An offset from the start of the message, 64 header bytes included, at which the row data
    // ends. It has to be taken before the extension is appended, or it would point behind the
    // pairs.
    r.cache_end = static_cast<u32>(64 + r.part.size());
    qzp::writer w;
    // A pair count, then a table id and a timestamp for each pair: 2 + 4 + 8 = 14 bytes here.
    w.u16(1).i32(11).u64(1111);
    r.part.insert(r.part.end(), w.b.begin(), w.b.end());
    EXPECT_EQ(reply(13, qzp::encode_exec_reply(r)) == DPI_SUCCESS, c.ok) << c.data.size() << " " << c.count;
  }
}

TEST_F(Fetch, BatchFormsAndPackageBounds) {
  // Two packages back to back, of two rows and of one row holding a null, hence the row count of 3
  // in the replies that carry both.
  const bytes pkgs = [] {
    bytes a, b;
    std::string why;
    EXPECT_TRUE(qzp::encode_package({2}, {{bytes{'a'}}, {bytes{'b', 'c'}}}, &a, &why)) << why;
    EXPECT_TRUE(qzp::encode_package({2}, {{std::nullopt}}, &b, &why)) << why;
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  ASSERT_EQ(reply(13, qzp::encode_exec_reply(opening(2, pkgs, 3))), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  EXPECT_EQ(stmt->cursor->bd.rowid_col, 3);
  EXPECT_EQ(stmt->cursor->rows_held, 3);
  EXPECT_NE(stmt->cursor->bd.batch, nullptr);
  // Packages one byte short of the body, a zero length, one past it.
  bytes shortp = qzp::encode_exec_reply(opening(2, pkgs, 3));
  shortp.push_back(0);
  // The header's body length is raised along with the extra byte. Otherwise the message would
  // already be inconsistent in its length, and the check of the packages against the body would
  // not be what refuses it.
  msg_put_u32(shortp.data() + 6, static_cast<u32>(shortp.size() - 64));
  EXPECT_EQ(reply(13, shortp), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(reply(13, qzp::encode_exec_reply(opening(2, bytes(20, 0), 1))), DPI_ERR_INVALID_COMM_MSG);
  dpi_req_fetch(stmt, 4, 10, buf);
  EXPECT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 3, pkgs)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_fetch_bdta(stmt, buf), 0);
  // Without its last byte the second package claims more than the body holds.
  bytes cut(pkgs.begin(), pkgs.end() - 1);
  EXPECT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 2, cut)), DPI_ERR_INVALID_COMM_MSG);
  con->msg_validate = 0;
  put_reply(buf, qzp::encode_fetch_reply(0, 500, 2, cut));
  // Refused unvalidated too, and the batch held before stays whole.
  const bdta3* held = stmt->cursor->bd.batch;
  // A value no reply here carries, so a parser that stores the total before it has checked the
  // packages is noticed.
  stmt->cursor->total_rows = 77;
  EXPECT_EQ(dpi_resp_fetch_bdta(stmt, buf), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_NE(held, nullptr);
  EXPECT_EQ(stmt->cursor->bd.batch, held);
  EXPECT_EQ(stmt->cursor->total_rows, 77);
}

// A FETCH reply's total against the rows the same reply delivers (the
// request's start row plus the reply's rows), in the row and the batch
// form: refused by the validator and, unvalidated, by the parser, which
// then leaves the cursor as it was.
TEST_F(Fetch, ATotalBelowTheRowsOfItsReplyIsRefused) {
  const bytes rows = qzp::encode_rows({{bytes{1}}, {bytes{2}}});
  bytes pkgs;
  std::string why;
  ASSERT_TRUE(qzp::encode_package({2}, {{bytes{'a'}}, {bytes{'b'}}}, &pkgs, &why)) << why;
  // Two rows from row 11 end at row 12, so a total of 12 passes and 11 fails; from row 1 the limit
  // is 2. The order of the cases matters: the end-of-rows replies hold no rows themselves, and
  // their limit of 12 comes from the earlier accepted replies that delivered rows 11 and 12.
  const struct {
    i32 ret;
    i64 first;  // 1-based start row of the request
    i64 total;
    bool ok;
  } cases[] = {
      {0, 11, 12, true},          {0, 11, INT64_MAX, true},   {0, 1, 2, true},  {0, 11, 11, false},
      {0, 11, 0, false},          {0, 11, -1, false},         {0, 1, 1, false}, {0, 11, INT64_MIN, false},
      // The end of rows against the 12 rows delivered by then.
      {DPI_RET_END_OF_ROWS, 11, 12, true},   {DPI_RET_END_OF_ROWS, 11, 11, false},
      {DPI_RET_END_OF_ROWS, 11, -1, false},
  };
  for (const u8 form : {u8{0}, u8{2}}) {
    const bytes& data = form == 0 ? rows : pkgs;
    ASSERT_EQ(reply(13, qzp::encode_exec_reply(opening(form, data, 2))), DPI_SUCCESS);
    ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "form " << int(form) << " ret " << c.ret << " first " << c.first
                                      << " total " << c.total);
      // Written anew for each case, since the start row the total is checked against is taken from
      // the request.
      dpi_req_fetch(stmt, c.first, 100, buf);
      const bytes r = c.ret == DPI_RET_END_OF_ROWS ? qzp::encode_fetch_reply(c.ret, c.total, 0, {})
                                                   : qzp::encode_fetch_reply(0, c.total, 2, data);
      EXPECT_EQ(reply(7, r), c.ok ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG);
      con->msg_validate = 0;
      put_reply(buf, r);
      dpi_cursor* cur = stmt->cursor;
      // Both copies of the total get a value that none of the replies holds, so a partial update
      // by a refused reply shows up.
      cur->total_rows = 77;
      cur->bd.svr_total = 77;
      const bdta3* held = cur->bd.batch;
      const u32 held_len = cur->rb.len;
      i64 n = 0;
      // Drops earlier records, so that the exact comparison below sees what the parser alone
      // reports.
      dpi_diag_clear(&stmt->diag);
      // The row parser takes the number of rows before the request, which is one less than the
      // 1-based start row: 10 for row 11.
      const i32 rc = form == 0 ? dpi_resp_fetch(stmt, c.first - 1, buf, &n) : dpi_resp_fetch_bdta(stmt, buf);
      // Switched on again before the continue below, or the next case's reply() would run without
      // the validator.
      con->msg_validate = 1;
      if (c.ok) {
        // Success is 0 for a reply with rows but 100 for the end of rows, so the test just
        // excludes the error value.
        EXPECT_NE(rc, -1);
        continue;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_INVALID_COMM_MSG});
      EXPECT_EQ(cur->total_rows, 77);
      EXPECT_EQ(cur->bd.svr_total, 77);
      EXPECT_EQ(cur->bd.batch, held);
      EXPECT_EQ(cur->rb.len, held_len);
    }
  }
}

TEST_F(Fetch, RawPackagesAndTheBufferSize) {
  ASSERT_EQ(reply(13, qzp::encode_exec_reply(opening(1, qzp::make_package(30), 1))), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  dpi_cursor* cur = stmt->cursor;
  // For an opening reply the raw length is that of the whole body, as the header gives it at
  // offset 6, so it covers the column descriptor as well as the package.
  EXPECT_EQ(cur->bd.raw_len, msg_get_u32(buf->recv_buf + 6));
  ASSERT_EQ(dpi_realloc_bdta_rs_buf(&cur->bd.raw, &cur->bd.raw_cap, 10000), DPI_SUCCESS);
  // The buffer gets 1024 bytes more than asked for: 10000 + 1024 = 11024.
  EXPECT_EQ(cur->bd.raw_cap, 11024u);
  dpi_req_fetch(stmt, 2, 10, buf);
  ASSERT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 1, qzp::make_package(12000))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_fetch_bdta(stmt, buf), 0);
  // The 12000 bytes do not fit into 11024, so the parser has enlarged the buffer by the same rule:
  // 12000 + 1024 = 13024.
  EXPECT_EQ(cur->bd.raw_cap, 13024u);
  EXPECT_EQ(cur->bd.raw_len, 12000u);
}

// The raw form keeps its packages undecoded and holds the rows its head
// counts: an opening total below them, and an end of rows below the rows
// delivered, are refused by the validator and the parser alike.
TEST_F(Fetch, ARawFormTotalBelowItsRowsIsRefused) {
  const struct {
    i64 total;
    bool ok;
  } opening_totals[] = {{3, true}, {INT64_MAX, true}, {2, false}, {0, false}, {-1, false}};
  for (const auto& c : opening_totals) {
    SCOPED_TRACE(testing::Message() << "opening total " << c.total);
    qzp::exec_reply r = opening(1, qzp::make_package(30), 3);
    r.rows = c.total;
    const bytes b = qzp::encode_exec_reply(r);
    EXPECT_EQ(reply(13, b), c.ok ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG);
    con->msg_validate = 0;
    put_reply(buf, b);
    dpi_diag_clear(&stmt->diag);
    EXPECT_EQ(dpi_resp_exec(stmt, buf), c.ok ? 0 : -1);
    con->msg_validate = 1;
    if (!c.ok) {
      EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_INVALID_COMM_MSG});
    }
  }
  // Rows 4-5 delivered after the opening reply's 3: an end of rows at 5,
  // not at 4.
  ASSERT_EQ(reply(13, qzp::encode_exec_reply(opening(1, qzp::make_package(30), 3))), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  dpi_req_fetch(stmt, 4, 10, buf);
  ASSERT_EQ(reply(7, qzp::encode_fetch_reply(0, 500, 2, qzp::make_package(20))), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_fetch_bdta(stmt, buf), 0);
  for (const i64 total : {i64{4}, i64{5}}) {
    const bytes end = qzp::encode_fetch_reply(DPI_RET_END_OF_ROWS, total, 0, {});
    EXPECT_EQ(reply(7, end), total == 5 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG) << total;
    con->msg_validate = 0;
    put_reply(buf, end);
    // Reset for both totals: the refused 4 has to leave 77 in place, and the accepted 5 has to
    // replace it.
    stmt->cursor->total_rows = 77;
    EXPECT_EQ(dpi_resp_fetch_bdta(stmt, buf), total == 5 ? 100 : -1) << total;
    EXPECT_EQ(stmt->cursor->total_rows, total == 5 ? 5 : 77) << total;
    con->msg_validate = 1;
  }
}

TEST_F(Fetch, CacheExtensionPairsAreStored) {
  // The cache has to be on the connection before the reply is parsed, because dpi_resp_exec itself
  // stores the entry.
  con->rs_cache = dpi_rs_cache_create(1, 0);
  ASSERT_NE(con->rs_cache, nullptr);
  const bytes rows = qzp::encode_rows({{bytes{1}}});
  qzp::exec_reply r = opening(0, rows, 1);
  r.rows = 1;  // the whole result: cacheable
  ASSERT_EQ(dpi_stmt_cache_sql(stmt, "SELECT C1 FROM T"), DPI_SUCCESS);
  qzp::writer w;
  w.u16(2).i32(11).u64(1111).i32(22).u64(2222);
  r.part.insert(r.part.end(), w.b.begin(), w.b.end());
  // The pairs are already appended here, so their size is subtracted again to get the offset where
  // the rows end.
  r.cache_end = static_cast<u32>(64 + r.part.size() - w.b.size());
  ASSERT_EQ(reply(13, qzp::encode_exec_reply(r)), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  const dpi_cr_node* g_node = con->rs_cache->newest;
  ASSERT_NE(g_node, nullptr);
  EXPECT_EQ(g_node->rows, 1);
  EXPECT_EQ(g_node->n_tables, 2);
  EXPECT_EQ(g_node->table_ids[1], 22);
  EXPECT_EQ(g_node->table_ts[1], 2222);
  // The entry keeps the row bytes alone, without the descriptor before them or the pairs after
  // them.
  EXPECT_EQ(bytes(g_node->data, g_node->data + g_node->data_len), rows);
  // The second pair loses its last byte, so the count of 2 promises more than the body holds.
  r.part.pop_back();
  EXPECT_EQ(reply(13, qzp::encode_exec_reply(r)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Fetch, MoreResults) {
  dpi_req_more_result(buf, stmt, 1);
  bytes req = request_bytes(buf);
  EXPECT_EQ(qzp::decode_header(req.data()).cmd, 44);
  EXPECT_EQ(qzp::decode_header(req.data()).get_u16(20), 1);
  qzp::header h;
  h.ret = 111;
  // Set to a value other than -1, so that the parser's change is visible when the server answers
  // 111 for no further result.
  stmt->cursor_svr = 0;
  ASSERT_EQ(reply(44, qzp::message(h, {})), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_more_result(stmt, buf), 100);
  EXPECT_EQ(stmt->cursor_svr, -1);
  EXPECT_EQ(stmt->no_more_results, 1);
  h.ret = 0;
  h.put_u16(20, 160);
  ASSERT_EQ(reply(44, qzp::message(h, {})), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_more_result(stmt, buf), 0);
  EXPECT_EQ(stmt->cursor_open, 0);
  qzp::exec_reply r = opening(0, qzp::encode_rows({{bytes{4}}}), 1);
  ASSERT_EQ(reply(44, qzp::encode_exec_reply(r)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_more_result(stmt, buf), 0);
  EXPECT_EQ(stmt->cursor_open, 1);
  // The reply accepted just above is refused once it carries print text, which is the one thing
  // changed.
  r.print = "p";
  EXPECT_EQ(reply(44, qzp::encode_exec_reply(r)), DPI_ERR_INVALID_COMM_MSG);
  // A result without columns has no body.
  h.put_u16(20, 160);
  EXPECT_EQ(reply(44, qzp::message(h, bytes(1, 0))), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Fetch, CursorNameIsolationAndExplain) {
  stmt->sql_charset = PG_UTF8;
  std::string name;
  while (name.size() < 600) name += "\xE4\xB8\xAD";
  // 200 characters of three bytes fill 600 bytes exactly, so no character is cut here. The request
  // then holds 200 characters of two bytes in the local charset, 400 bytes, plus one byte and the
  // trailing four-byte number. The buffer size allows four bytes for each input byte and one more:
  // 600 * 4 + 1 = 2401.
  name.resize(600);
  EXPECT_EQ(dpi_text_buf_size(600, DPI_CNVT_UTF8_TO_LOCAL), 2401u);
  ASSERT_EQ(dpi_req_set_cur_name(buf, stmt, name.c_str(), 600, 1), 0);
  bytes req = request_bytes(buf);
  EXPECT_EQ(qzp::decode_header(req.data()).cmd, 27);
  EXPECT_EQ(req.size(), 64u + 400 + 1 + 4);
  EXPECT_EQ(msg_get_u32(req.data() + req.size() - 4), 1u);
  // The first two bytes of a three-byte character: conversion has to report the incomplete
  // character instead of sending a shortened name.
  std::string cut = "\xE4\xB8";
  EXPECT_EQ(dpi_req_set_cur_name(buf, stmt, cut.c_str(), 2, 1), DPI_ERR_UTF_NOT_INTEGRATED);
  dpi_req_sessiso(buf, 3);
  req = request_bytes(buf);
  EXPECT_EQ(qzp::decode_header(req.data()).cmd, 52);
  // The isolation request belongs to the session, so it names no statement.
  EXPECT_EQ(qzp::decode_header(req.data()).stmt_id, -1);
  EXPECT_EQ(qzp::decode_header(req.data()).get_i32(20), 3);
  qzp::header h;
  h.put_u16(20, 149);
  qzp::writer w;
  w.u32(4).raw("PLAN");
  ASSERT_EQ(reply(21, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_explain(stmt, buf), 0);
  EXPECT_STREQ(stmt->plan_text, "PLAN");
  // The text length still says 4 while five bytes follow; the surplus byte makes the reply
  // invalid.
  bytes more = w.b;
  more.push_back('!');
  EXPECT_EQ(reply(21, qzp::message(h, more)), DPI_ERR_INVALID_COMM_MSG);
  // The same body under another statement type is not an EXPLAIN answer and is refused.
  h.put_u16(20, 160);
  EXPECT_EQ(reply(21, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Fetch, CommitAndRollbackReplies) {
  con->rw_active = 1;
  put_reply(buf, qzp::encode_error_reply(0, -6402, "deadlock"));
  buf->svr_sel = 0;
  EXPECT_EQ(dpi_resp_commit(con, buf), -1);
  EXPECT_EQ(diag_codes(), std::vector<i32>{-6402});
  EXPECT_EQ(con->trx_cnt[0], 1);  // balanced all the same
  qzp::header h;
  put_reply(buf, qzp::message(h, {}));
  EXPECT_EQ(dpi_resp_rollback(con, buf), 0);
  // The failed commit and the successful rollback have each added one.
  EXPECT_EQ(con->trx_cnt[0], 2);
}

// An opening reply whose result form is none of the three is broken: the
// check refuses it, and with the check off the parser still refuses it
// before a fetch could read rows through a form it does not know.
TEST_F(Fetch, UnknownResultFormIsABrokenReply) {
  bytes pkg;
  std::string why;
  ASSERT_TRUE(qzp::encode_package({2}, {{bytes{'a'}}, {bytes{'b', 'c'}}}, &pkg, &why)) << why;
  // 3 is the first value past the batch form. 0x80 and 0xFF have the top bit set, so a comparison
  // on a signed byte would take them for negative numbers and let them pass an upper limit.
  for (u8 form : {3, 4, 0x80, 0xFF}) {
    // Each pass ends with the validator off, so it is switched on again here.
    con->msg_validate = 1;
    EXPECT_EQ(reply(13, qzp::encode_exec_reply(opening(form, pkg, 2))), DPI_ERR_INVALID_COMM_MSG) << int(form);
    con->msg_validate = 0;
    put_reply(buf, qzp::encode_exec_reply(opening(form, pkg, 2)));
    EXPECT_EQ(dpi_resp_exec(stmt, buf), -1) << int(form);
    EXPECT_EQ(stmt_codes().back(), DPI_ERR_INVALID_COMM_MSG) << int(form);
    // The parser may refuse before a cursor exists or leave one in place, but no cursor may carry
    // an unknown form.
    EXPECT_TRUE(stmt->cursor == nullptr || stmt->cursor->form <= DPI_FORM_BATCH) << int(form);
  }
}
