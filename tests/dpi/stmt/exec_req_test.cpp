// EXECUTE requests: heads by server version, the other heads, parameter
// descriptions, every length word, locators and cursor parameters, the
// parameter-set loop with its status array and row map, error skipping,
// data at execution, splitting before the message limit and the codes a
// failed value records.  Requests are read back with the peer's decoder.
#include "dpi/stmt/dpi_exec_plan.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/stmt_test_util.h"

namespace {

// One parameter as params() takes it. The first four fields go into the implementation descriptor,
// ctype and buf_len into the application one. A mode of 0 makes an input parameter and any other
// value an output one; buf_len is also the distance in bytes between two sets in the column's
// array.
struct param_def {
  u16 type;
  i32 prec;
  u8 authority;
  u16 mode;
  i16 ctype;
  i64 buf_len;
};

}  // namespace

// Fixture that binds column-wise arrays to a statement, builds a request and decodes it. The
// descriptors hold raw pointers into the vectors below, so a test may overwrite elements after
// params() but must not make a vector reallocate.
struct ExecReq : stmt_fixture {
  std::vector<std::vector<u8>> data;  // column-wise arrays
  // One length or indicator per set for each parameter, starting at 0.
  std::vector<std::vector<i64>> ind;
  std::vector<u16> status;
  std::vector<i64> affected;
  // Describes and binds the parameters in defs for the given number of sets. Each call replaces
  // all the arrays and points the descriptors at the new ones, so values and indicators have to be
  // filled in after it, not before.
  void params(const std::vector<param_def>& defs, u64 sets) {
    ASSERT_EQ(dpi_set_desc_count(&stmt->ipd, static_cast<u32>(defs.size())), DPI_SUCCESS);
    ASSERT_EQ(dpi_set_desc_count(&stmt->apd, static_cast<u32>(defs.size())), DPI_SUCCESS);
    stmt->apd.array_size = sets;
    data.assign(defs.size(), {});
    ind.assign(defs.size(), std::vector<i64>(sets, 0));
    for (u32 i = 0; i < defs.size(); ++i) {
      dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i + 1);
      p->described = 1;
      p->c.dtype = dpi_dtype{defs[i].type, defs[i].prec, 0, nullptr, 0};
      p->c.authority = defs[i].authority;
      p->c.param_mode = defs[i].mode;
      p->param_kind = defs[i].mode == 0 ? DPI_PARAM_INPUT : DPI_PARAM_OUTPUT;
      p->view_type = static_cast<i16>(defs[i].type);
      // Zeroed storage for all sets of one column: a buf_len of 70000 with 6 sets takes 420,000
      // bytes. A buf_len of 0 leaves the column without storage, which suits a test that only
      // looks at descriptions.
      data[i].assign(static_cast<size_t>(defs[i].buf_len * static_cast<i64>(sets)), 0);
      dpi_apd_rec* a = dpi_apd(&stmt->apd, i + 1);
      a->bound = 1;
      a->ctype = defs[i].ctype;
      a->buf_len = defs[i].buf_len;
      a->data = data[i].data();
      a->ind = ind[i].data();
    }
    // 99 and -9 are placeholders that show whether the library wrote an entry: a set still at 99
    // was not given a status.
    status.assign(sets, 99);
    affected.assign(sets, -9);
    stmt->apd.status_ptr = status.data();
    stmt->apd.affect_rows_ptr = affected.data();
  }
  // Stores a 4-byte integer and its length. param counts from 1 and set from 0, as in the
  // descriptors and the arrays. The offset is set * 4, so the column must have been declared with
  // a buf_len of 4.
  void set_i32(u32 param, u64 set, i32 v) {
    std::memcpy(data[param - 1].data() + set * 4, &v, 4);
    ind[param - 1][set] = 4;
  }
  // Builds the whole request and returns it decoded. dpi_req_exec writes the head, descriptions
  // and rows, and dpi_req_exec_final has to follow before the bytes are read. want is the expected
  // result of the first call: 0, or 1 when sets were skipped with errors. The connection's
  // protocol level goes to the decoder because the layout of values such as locators depends on
  // it.
  qzp::exec_req build_ok(i32 want = 0) {
    EXPECT_EQ(dpi_req_exec(stmt, buf, 0), want) << (stmt->diag.count ? stmt_rec(1)->text : "");
    EXPECT_EQ(dpi_req_exec_final(stmt, buf), 0);
    qzp::exec_req r;
    std::string why;
    EXPECT_TRUE(qzp::decode_exec_req(request_bytes(buf), &r, &why, con->proto_level)) << why;
    return r;
  }
};

TEST_F(ExecReq, HeadByServerVersion) {
  params({{DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}}, 1);
  set_i32(1, 0, 5);
  con->autocommit = 1;
  stmt->max_rows = 77;
  stmt->ign_bp_err = 1;
  stmt->query_timeout = 30;
  stmt->bp_max_errs = 12;
  stmt->fldr_flag = 1;
  // Two neighbouring versions on either side of the switch: up to 0x07010280 the command is 6,
  // from 0x07010281 it is 13. The offsets checked below are the same for both.
  const std::pair<u32, u16> versions[] = {{0x07010280, 6}, {0x07010281, 13}};
  for (const auto& v : versions) {
    con->svr[0].svr_ver_num = v.first;
    qzp::exec_req r = build_ok();
    EXPECT_EQ(r.h.cmd, v.second);
    EXPECT_EQ(r.h.stmt_id, 7);
    EXPECT_EQ(r.h.at(20), 1);
    EXPECT_EQ(r.h.get_u16(21), 1);
    EXPECT_EQ(r.h.at(23), 1);
    // The 32-bit word at offset 24 is the number of rows in the message; later tests and the
    // exchange hook read it there too.
    EXPECT_EQ(r.h.get_i32(24), 1);
    EXPECT_EQ(r.h.get_i32(40), 77);
    EXPECT_EQ(r.h.at(49), 1);
    EXPECT_EQ(r.h.get_i32(52), 30);
    EXPECT_EQ(r.h.get_i32(56), 12);
    EXPECT_EQ(r.h.at(60), 1);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].v, (bytes{5, 0, 0, 0}));
  }
}

TEST_F(ExecReq, OtherHeads) {
  params({{DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}}, 1);
  ASSERT_EQ(dpi_req_pre_exec(buf, stmt), 0);
  bytes req = request_bytes(buf);
  EXPECT_EQ(qzp::decode_header(req.data()).cmd, 90);
  EXPECT_EQ(qzp::decode_header(req.data()).get_u16(20), 1);
  // A 64-byte header and one 13-byte parameter description, with no rows.
  EXPECT_EQ(req.size(), 64u + 13);
  // Rewritten statements: 91 below 65,536 constants, 93 from there (level 14).
  const char text[] = "INSERT INTO T VALUES(?)";
  const u8 desc[] = {0, 7, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  const u8 row[] = {4, 0, 1, 0, 0, 0};
  stmt->c2p = dpi_c2p_info{};
  stmt->c2p.text = text;
  // The terminating zero is not part of the statement text, hence the minus one; the decoded SQL
  // is compared with text itself.
  stmt->c2p.len = static_cast<u32>(sizeof text - 1);
  stmt->c2p.n_consts = 1;
  stmt->c2p.desc = desc;
  stmt->c2p.desc_len = sizeof desc;
  stmt->c2p.row = row;
  stmt->c2p.row_len = sizeof row;
  stmt->c2p.code = PG_GB18030;
  ASSERT_EQ(dpi_req_exec_c2p(stmt, buf), 0);
  qzp::exec_req r;
  std::string why;
  ASSERT_TRUE(qzp::decode_exec_req(request_bytes(buf), &r, &why)) << why;
  EXPECT_EQ(r.h.cmd, 91);
  EXPECT_EQ(r.sql, text);
  EXPECT_EQ(r.rows.size(), 1u);
  // 70000 does not fit in 16 bits, so the request needs the form with the wide count. At level 13
  // that form is not available and the build fails before anything could be sent.
  stmt->c2p.n_consts = 70000;
  con->proto_level = 13;
  EXPECT_EQ(dpi_req_exec_c2p(stmt, buf), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_SVR_VERSION);
  con->proto_level = 14;
  con->autocommit = 1;
  ASSERT_EQ(dpi_req_exec_c2p(stmt, buf), 0);
  req = request_bytes(buf);
  // Just the header is decoded here: n_consts was raised to 70000 while the description and row
  // data still cover one constant, so the body does not match the count.
  qzp::header h = qzp::decode_header(req.data());
  EXPECT_EQ(h.cmd, 93);
  EXPECT_EQ(h.at(20), 3);
  // In this head the count is a 32-bit field at offset 21, which pushes the row count to offset
  // 25.
  EXPECT_EQ(h.get_i32(21), 70000);
  EXPECT_EQ(h.get_i32(25), 1);
}

// With no binding, the authority decides the description. The first parameter, authority 0, goes
// out as type 2 with precision 8188 although it was described as INT, while the second and third
// keep their described types.
TEST_F(ExecReq, DescriptionsByAuthorityAndLevel) {
  params({{DPI_DT_INT, 4, 0, 0, 0, 0}, {DPI_DT_BIGINT, 8, 2, 0, 0, 0}, {DPI_DT_VARCHAR, 50, 1, 0, 0, 0}}, 1);
  for (u32 i = 1; i <= 3; ++i) dpi_apd(&stmt->apd, i)->bound = 0;
  dpi_ipd(&stmt->ipd, 3)->c.dtype.scale = 7;
  dpi_ipd(&stmt->ipd, 3)->c.dtype.char_len = 12;
  dpi_set_req_exec_head(buf, stmt);
  ASSERT_EQ(dpi_fill_param_info_if_necessary(buf, stmt), DPI_SUCCESS);
  // The request stops after the descriptions, so the row count is set to zero; otherwise the
  // decoder would look for rows that were not written. The message length is then set from what
  // the buffer holds.
  msg_put_u64(msgbuf_hdr(buf) + 24, 0);
  msgbuf_set_nlen(buf);
  qzp::exec_req r;
  std::string why;
  ASSERT_TRUE(qzp::decode_exec_req(request_bytes(buf), &r, &why)) << why;
  ASSERT_EQ(r.descs.size(), 3u);
  EXPECT_EQ(r.descs[0].type, 2);
  EXPECT_EQ(r.descs[0].prec, 8188);
  EXPECT_EQ(r.descs[1].type, 8);
  EXPECT_EQ(r.descs[1].prec, 8);
  EXPECT_EQ(r.descs[2].prec, 12);  // character length
  EXPECT_EQ(r.descs[2].scale, 7);
  // A bound binding decides; old servers get DEC(p,129) as 0,0 and ROWID as BIGINT.
  // The bindings' type blocks: DEC(10,129) and ROWID.
  dpi_ipd_type_block& dec = dpi_ipd(&stmt->ipd, 1)->tb;
  dec.type = DSQL_DEC;
  dec.prec = 10;
  dec.scale = 129;
  dpi_ipd(&stmt->ipd, 2)->tb.type = DSQL_ROWID;
  for (u32 i = 1; i <= 2; ++i) dpi_apd(&stmt->apd, i)->bound = 1;
  dpi_apd(&stmt->apd, 1)->ctype = 1;
  dpi_apd(&stmt->apd, 2)->ctype = 2;
  // The levels lie around both switches. Level 1 sends DEC as 0,0 and ROWID as type 8; level 8
  // sends 10,129 but still type 8; level 9 sends 10,129 and type 28.
  const u16 levels[] = {1, 8, 9};
  for (u16 level : levels) {
    con->proto_level = level;
    dpi_set_req_exec_head(buf, stmt);
    ASSERT_EQ(dpi_fill_param_info_if_necessary(buf, stmt), DPI_SUCCESS);
    msgbuf_set_nlen(buf);
    qzp::exec_req e;
    ASSERT_TRUE(qzp::decode_exec_req(request_bytes(buf), &e, &why)) << why;
    EXPECT_EQ(e.descs[0].prec, level < 2 ? 0 : 10) << level;
    EXPECT_EQ(e.descs[0].scale, level < 2 ? 0 : 129) << level;
    EXPECT_EQ(e.descs[1].type, level < 9 ? 8 : 28) << level;
  }
}

TEST_F(ExecReq, LengthWords) {
  params({{DPI_DT_VARCHAR, 70000, 1, 0, DPI_C_NCHAR, 70000}}, 4);
  std::memset(data[0].data(), 'a', data[0].size());
  // 65,534 is the NULL word itself and 65,529 the blob-head marker: lengths
  // from 0xFFF9 on take the long form.
  ind[0] = {0, 65529, 65530, 65534, 65535, DPI_NULL_DATA};
  // Binding again gives all arrays six sets, which the six lengths below need.
  params({{DPI_DT_VARCHAR, 70000, 1, 0, DPI_C_NCHAR, 70000}}, 6);
  std::memset(data[0].data(), 'a', data[0].size());
  // The list has exactly as many elements as the vector, so the assignment reuses the storage that
  // the descriptor's ind points to. 65528 is 0xFFF8, the last length that fits the short form, and
  // 65529 is 0xFFF9, the first that takes the long one.
  ind[0] = {65528, 65529, 65530, 65534, 65535, DPI_NULL_DATA};
  qzp::exec_req r = build_ok();
  ASSERT_EQ(r.rows.size(), 6u);
  const i64 want[] = {65528, 65529, 65530, 65534, 65535};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.rows[i][0].v.size(), static_cast<u64>(want[i])) << i;
    EXPECT_EQ(r.rows[i][0].long_form, want[i] >= 0xFFF9) << i;
  }
  EXPECT_EQ(r.rows[5][0].kind, qzp::param_value::NUL);
}

TEST_F(ExecReq, LobLocatorsByLevelAndVersion) {
  params({{DPI_DT_BLOB, 0x7FFFFFFF, 1, 0, DPI_C_LOB_HANDLE, 8}}, 1);
  auto* loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
  hhead_set_magic(loc, DPI_HNDL_LOB);
  loc->con = con;
  dpi_lob_locator* p = loc;
  // The column holds the handle, a pointer of 8 bytes, and not the locator itself. Changes made to
  // the locator later therefore show in the next request without binding again.
  std::memcpy(data[0].data(), &p, 8);
  ind[0][0] = 8;
  // Unassigned: 0xFFFA above 0x0701058F, length 0 for older servers.
  con->svr[0].svr_ver_num = 0x07010590;
  qzp::exec_req r = build_ok();
  EXPECT_EQ(r.rows[0][0].kind, qzp::param_value::UNASSIGNED);
  con->svr[0].svr_ver_num = 0x0701058F;
  r = build_ok();
  EXPECT_EQ(r.rows[0][0].kind, qzp::param_value::VALUE);
  EXPECT_EQ(r.rows[0][0].v.size(), 0u);
  // An assigned locator: 12-byte ROWID from level 9, the old 8-byte form below.
  loc->assigned = 1;
  loc->info.is_null = 0;
  loc->info.kind = 2;
  loc->dtype.type = DPI_DT_BLOB;
  loc->info.lob_id = 0x1122334455667788;
  loc->info.tab_id = 1001;
  loc->info.col_id = 2;
  // An all-zero ROWID fits both forms, so the same locator can be sent at level 9 and at level 8.
  for (u8 i = 0; i < 12; ++i) loc->info.rowid[i] = 0;
  r = build_ok();
  ASSERT_EQ(r.rows[0][0].kind, qzp::param_value::LOCATOR);
  const bytes& v = r.rows[0][0].v;
  // 27 fixed bytes, the 12-byte ROWID and 8 more make 47; with the old ROWID below the same sum
  // gives 43.
  ASSERT_EQ(v.size(), 27u + 12 + 8);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(msg_get_u32(v.data() + 9), 0xFFFFFFFFu);
  EXPECT_EQ(msg_get_u32(v.data() + 21), 1001u);
  con->proto_level = 8;
  // The old ROWID packs its parts into 8 bytes, so the connection has to carry the bit widths and
  // upper limits of those parts before level 8 can be used.
  con->rowid_bits_epno = 20;
  con->rowid_bits_real = 30;
  con->rowid_max_hpno = 0xFFFF;
  con->rowid_max_epno = 0xFFFF;
  r = build_ok();
  EXPECT_EQ(r.rows[0][0].v.size(), 27u + 8 + 8);
  // A ROWID the old form cannot hold.
  std::memset(loc->info.rowid, 0xFF, 12);
  EXPECT_EQ(dpi_req_exec(stmt, buf, 0), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_ROWID_VERSION);
  hhead_bzero(loc);
  std::free(loc);
}

// A cursor is bound by statement handle, but what travels is the server's id of that statement as
// 4 little-endian bytes: 0x0A0B0C0D becomes 0D 0C 0B 0A.
TEST_F(ExecReq, CursorParameter) {
  params({{DPI_DT_CURSOR, 8, 1, 0, DPI_C_RSET, 8}}, 1);
  dpi_stmt other;
  dpi_stmt_init(&other, con);
  other.svr_stmt_id[0] = 0x0A0B0C0D;
  dpi_stmt* p = &other;
  std::memcpy(data[0].data(), &p, 8);
  ind[0][0] = 8;
  qzp::exec_req r = build_ok();
  EXPECT_EQ(r.rows[0][0].v, (bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  con->rw_separate = 1;  // not under read-write separation
  EXPECT_EQ(dpi_req_exec(stmt, buf, 0), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_INVALID_DATA_BUF);
  dpi_stmt_deinit(&other);
}

TEST_F(ExecReq, OperationArraySkipsSets) {
  // Set 1 is marked to be left out. It gets status 7 and 0 affected rows, and the request carries
  // the other two sets.
  params({{DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}}, 3);
  u16 ops[3] = {0, 1, 0};
  u64 processed = 0;
  stmt->apd.operation_ptr = ops;
  stmt->apd.processed_ptr = &processed;
  for (u64 k = 0; k < 3; ++k) set_i32(1, k, static_cast<i32>(k * 10));
  qzp::exec_req r = build_ok();
  EXPECT_EQ(status, (std::vector<u16>{0, 7, 0}));
  EXPECT_EQ(affected[1], 0);
  EXPECT_EQ(stmt->batch.rows, 2);
  // The row map leads from a row's position in the message back to its set: message row 1 is set
  // 2, because set 1 was left out. Without it, results for the rows sent could not be assigned to
  // the right status entries.
  EXPECT_EQ(stmt->batch.row_map[0], 0);
  EXPECT_EQ(stmt->batch.row_map[1], 2);
  // The processed count includes the set that was left out, unlike the row count in the head.
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(r.h.get_i32(24), 2);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1][0].v, (bytes{20, 0, 0, 0}));
}

TEST_F(ExecReq, RowErrorsSkippedOrEndTheRequest) {
  params({{DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}, {DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}}, 3);
  for (u64 k = 0; k < 3; ++k) set_i32(1, k, 1), set_i32(2, k, 2);
  // Without an indicator array the value's state comes from the length array alone, so the default
  // marker in set 1 is met there.
  dpi_apd(&stmt->apd, 2)->ind = nullptr;
  std::vector<i64> lens = {4, DPI_DEFAULT_PARAM, 4};
  dpi_apd(&stmt->apd, 2)->len = lens.data();
  stmt->ign_bp_err = 1;
  // The result 1 says that the request is usable although a set failed. Set 1 is dropped with
  // status 5, and sets 0 and 2 are sent.
  qzp::exec_req r = build_ok(1);
  EXPECT_EQ(status, (std::vector<u16>{0, 5, 0}));
  EXPECT_EQ(r.rows.size(), 2u);
  ASSERT_EQ(stmt->diag.count, 1u);
  EXPECT_EQ(stmt_rec(1)->code, DPI_ERR_DEFAULT_PARAM);
  // Diagnostic positions count from 1: set 1 of the array is row 2, and the second parameter is
  // column 2.
  EXPECT_EQ(stmt_rec(1)->row, 2);
  EXPECT_EQ(stmt_rec(1)->col, 2);
  dpi_diag_clear(&stmt->diag);
  stmt->ign_bp_err = 0;
  EXPECT_EQ(dpi_req_exec(stmt, buf, 0), -1);
  EXPECT_EQ(status[1], 5);
  // With errors not ignored, the build ends at the failing set. The head already counts the one
  // complete row before it, and set 2 is not reached.
  EXPECT_EQ(msg_get_u32(msgbuf_hdr(buf) + 24), 1u);
}

TEST_F(ExecReq, DataAtExecutionStopsAndResumes) {
  params({{DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}, {DPI_DT_INT, 4, 1, 0, DPI_C_SLONG, 4}}, 2);
  for (u64 k = 0; k < 2; ++k) set_i32(1, k, 1), set_i32(2, k, 2);
  ind[1][1] = DPI_DATA_AT_EXEC;
  // 99 is the result that asks for data. The place where the build stopped is kept in dyn, with
  // the set counted from 0 and the parameter from 1.
  EXPECT_EQ(dpi_req_exec(stmt, buf, 0), 99);
  ASSERT_NE(stmt->dyn, nullptr);
  EXPECT_EQ(stmt->dyn->set, 1u);
  EXPECT_EQ(stmt->dyn->param, 2u);
  ind[1][1] = 4;
  // The second call continues from the saved place. Had it started over, the rows built before the
  // stop would appear twice and the request would hold more than two.
  EXPECT_EQ(dpi_req_exec(stmt, buf, 0), 0);
  EXPECT_EQ(dpi_req_exec_final(stmt, buf), 0);
  qzp::exec_req r;
  std::string why;
  ASSERT_TRUE(qzp::decode_exec_req(request_bytes(buf), &r, &why)) << why;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1][1].v, (bytes{2, 0, 0, 0}));
}

namespace {

// Requests in the order they were handed over. The hook's arguments leave no room for a test's own
// state, so the list is global and has to be cleared before each execution that uses it.
std::vector<bytes> g_sent;

// Stands in for the server when a large execution is split: it keeps the request and answers that
// every row in it was affected.
i32 capture_exchange(dpi_con*, msgbuf* buf, i32) {
  // The copy must come first, since the reply is put into the same buffer and overwrites the
  // request.
  g_sent.push_back(request_bytes(buf));
  qzp::exec_reply e;
  e.rows = static_cast<i64>(msg_get_u32(msgbuf_hdr(buf) + 24));
  put_reply(buf, qzp::encode_exec_reply(e));
  return DPI_SUCCESS;
}

}  // namespace

TEST_F(ExecReq, LargeExecutionsAreSplitBeforeTheLimit) {
  // Each row has 100 bytes of text and a 2-byte length, so 2000 rows make 204,000 bytes and cannot
  // go into one message under a limit of 60,000.
  const u64 sets = 2000;
  params({{DPI_DT_VARCHAR, 100, 1, 0, DPI_C_NCHAR, 100}}, sets);
  for (u64 k = 0; k < sets; ++k) ind[0][k] = 100;
  g_sent.clear();
  con->exchange_hook = capture_exchange;
  dpi_set_msg_len_limit(60000);
  qzp::exec_req last = build_ok();
  // The limit is set without naming a connection or statement, so it is put back to 0 at once and
  // does not reach other tests.
  dpi_set_msg_len_limit(0);
  ASSERT_GE(g_sent.size(), 2u);
  u64 rows = last.rows.size();
  for (const bytes& m : g_sent) {
    qzp::exec_req e;
    std::string why;
    ASSERT_TRUE(qzp::decode_exec_req(m, &e, &why)) << why;
    EXPECT_LE(m.size(), 60000u + 32768 + 200);
    // Each message must stand on its own, so the descriptions are repeated in every one.
    EXPECT_EQ(e.descs.size(), 1u);
    rows += e.rows.size();
  }
  EXPECT_EQ(rows, sets);
  // The last message is built but not exchanged. The statement's row count is thus the sum of the
  // hook's replies, which is all sets except those of the last message.
  EXPECT_EQ(stmt->diag.row_count + 0, static_cast<i64>(sets - last.rows.size()));
}

// ---- the plan of an execution ---------------------------------------------

namespace {

// One parameter of a plan case: its description, binding and rows.
// arrays: 'n' neither array, 's' one array as indicator and length, 'i'
// indicator only, 'l' length only, 'b' both apart.
struct plan_col {
  u16 type;
  i32 prec;
  u8 authority;
  i16 ctype;
  i64 buf_len;
  char arrays;
  std::vector<bytes> vals;  // per row, zero padded to the element
  std::vector<i64> ind;     // per row, for 's', 'i' and 'b'
  std::vector<i64> len;     // per row, for 'l' and 'b'
  // 0 is an input parameter; any other value makes bind() describe it as an output.
  u16 mode = 0;
  i32 char_set = 0;
};

// One execution built twice, with the plan and without it. Every column needs the same number of
// rows, and that number includes the rows before row_off.
struct plan_case {
  const char* what;
  std::vector<plan_col> cols;
  // Whether dpi_exec_plan_make is expected to return a plan for these bindings; the two builds are
  // compared either way.
  bool planned;
  i64 bind_type = 0;  // row-wise binding: the row's size
  // Distance between two lengths or indicators. If 0, bind() uses bind_type, and if that is 0 too,
  // 8 bytes.
  i64 ind_bind_type = 0;
  i64 bind_offset = 0;
  i64 row_off = 0;    // the first row of the arrays
  u32 msg_limit = 0;  // splits the execution into several messages
  std::vector<u16> ops = {};  // the operation array (1: leave the set out)
};

// The low n bytes of v, lowest first: -1 in 2 bytes gives FF FF. n must not be above 8, because a
// shift by 64 bits or more is undefined.
bytes le_bytes(u64 v, u32 n) {
  bytes b(n);
  for (u32 i = 0; i < n; ++i) b[i] = static_cast<u8>(v >> (8 * i));
  return b;
}

// Rows of a fixed-size column: the values, little-endian.
std::vector<bytes> fixed(u32 size, std::vector<i64> v) {
  // Values are cut to the size, so -128 becomes 80 in one byte and 80 FF in two. For a
  // floating-point column they are bit patterns and not converted numbers.
  std::vector<bytes> out;
  for (i64 x : v) out.push_back(le_bytes(static_cast<u64>(x), size));
  return out;
}

// Takes each string's full size, so zeros inside it are kept and no terminator is added. A
// terminator is present just where the case writes one or where the zeroed buffer continues after
// the value.
std::vector<bytes> texts(std::vector<std::string> v) {
  std::vector<bytes> out;
  for (const auto& s : v) out.emplace_back(s.begin(), s.end());
  return out;
}

}  // namespace

struct ExecPlan : ExecReq {
  // Growing the outer vector moves the inner ones without moving their bytes, so pointers from
  // block() hold until blocks is cleared.
  std::vector<std::vector<u8>> blocks;  // data, indicator and length buffers
  // The descriptor keeps a pointer to the offset, so the value has to live in the fixture and not
  // in bind(). The same holds for ops.
  i64 bind_offset = 0;
  std::vector<u16> ops;
  // A zeroed buffer of n bytes with 16 spare ones behind it, so a text that fills its last element
  // is still followed by zeros.
  u8* block(u64 n) {
    blocks.emplace_back(n + 16, 0);
    return blocks.back().data();
  }
  // Lays out a case's values as an application would and binds them. Offsets and strides are
  // applied while writing but the bare buffer start is stored in the descriptor, so the library
  // has to apply the same ones to find the values.
  void bind(const plan_case& c) {
    const u32 n = static_cast<u32>(c.cols.size());
    // The arrays may begin before the first row sent: six rows with a row_off of 2 give 4 sets.
    const u64 sets = c.cols[0].vals.size() - static_cast<u64>(c.row_off);
    ASSERT_EQ(dpi_set_desc_count(&stmt->ipd, n), DPI_SUCCESS);
    ASSERT_EQ(dpi_set_desc_count(&stmt->apd, n), DPI_SUCCESS);
    stmt->apd.array_size = sets;
    stmt->apd.bind_type = c.bind_type;
    stmt->apd.ind_bind_type = c.ind_bind_type;
    bind_offset = c.bind_offset;
    stmt->apd.bind_offset = c.bind_offset != 0 ? &bind_offset : nullptr;
    const i64 len_stride = c.ind_bind_type != 0 ? c.ind_bind_type : c.bind_type != 0 ? c.bind_type : 8;
    for (u32 i = 0; i < n; ++i) {
      const plan_col& col = c.cols[i];
      const u64 rows = col.vals.size();
      dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i + 1);
      p->described = 1;
      p->c.dtype = dpi_dtype{col.type, col.prec, 0, nullptr, 0};
      p->c.authority = col.authority;
      p->c.param_mode = col.mode;
      p->param_kind = col.mode == 0 ? DPI_PARAM_INPUT : DPI_PARAM_OUTPUT;
      p->view_type = static_cast<i16>(col.type);
      dpi_apd_rec* a = dpi_apd(&stmt->apd, i + 1);
      a->bound = 1;
      a->ctype = col.ctype;
      a->buf_len = col.buf_len;
      a->char_set = col.char_set;
      const u32 fixed_size = dpi_ctype_fixed_size(col.ctype);
      // The distance between two values: the row size when binding row-wise, else the C type's
      // fixed size, else the buffer length. With a row size of 48 and a bind offset of 16, row 2
      // starts at byte 16 + 2 * 48 = 112.
      const i64 step = c.bind_type != 0 ? c.bind_type : fixed_size != 0 ? fixed_size : col.buf_len;
      u8* data = block(static_cast<u64>(c.bind_offset) + rows * static_cast<u64>(step));
      // Empty values are passed over because an empty vector may have a null data pointer, which
      // memcpy must not be given; the zeroed buffer already stands for them.
      for (u64 r = 0; r < rows; ++r)
        if (!col.vals[r].empty())
          std::memcpy(data + c.bind_offset + static_cast<i64>(r) * step, col.vals[r].data(), col.vals[r].size());
      a->data = data;
      // Writes one 8-byte length per row at len_stride, so v needs an entry for every row,
      // including those before row_off.
      auto lengths = [&](const std::vector<i64>& v) {
        u8* b = block(static_cast<u64>(c.bind_offset) + rows * static_cast<u64>(len_stride));
        for (u64 r = 0; r < rows; ++r) std::memcpy(b + c.bind_offset + static_cast<i64>(r) * len_stride, &v[r], 8);
        return reinterpret_cast<i64*>(b);
      };
      a->ind = col.arrays == 's' || col.arrays == 'i' || col.arrays == 'b' ? lengths(col.ind) : nullptr;
      // For 's' both pointers are the same, so ind has to be set first. With 'l' the indicator
      // stays null and a NULL value can only come from the length array.
      a->len = col.arrays == 's' ? a->ind : col.arrays == 'l' || col.arrays == 'b' ? lengths(col.len) : nullptr;
    }
    status.assign(sets, 99);
    stmt->apd.status_ptr = status.data();
    ops = c.ops;
    stmt->apd.operation_ptr = ops.empty() ? nullptr : ops.data();
    stmt->ign_bp_err = 1;  // rows that fail are skipped alike on both paths
  }
  // Every message of the execution (the intermediate ones an exchange
  // took, then the last), its result and its diagnostics.
  struct built {
    i32 rc;
    std::vector<bytes> msgs;
    std::vector<i32> codes;
    std::vector<u16> status;
  };
  // Builds the bound case once, with the plan switched on or off, and collects what can be
  // compared. Diagnostics and statuses are reset first so that the second build does not inherit
  // those of the first, and the limit and the plan switch are restored before returning.
  built build(const plan_case& c, bool plan) {
    dpi_exec_plan_enable(plan ? 1 : 0);
    dpi_set_msg_len_limit(c.msg_limit);
    g_sent.clear();
    dpi_diag_clear(&stmt->diag);
    std::fill(status.begin(), status.end(), static_cast<u16>(99));
    built b;
    b.rc = dpi_req_exec(stmt, buf, c.row_off);
    // Messages sent on the way are already in g_sent through the hook; the last one is added here.
    // After a negative result there is no last message to complete.
    if (b.rc >= 0 && dpi_req_exec_final(stmt, buf) == 0) g_sent.push_back(request_bytes(buf));
    dpi_set_msg_len_limit(0);
    dpi_exec_plan_enable(1);
    b.msgs = g_sent;
    b.codes = stmt_codes();
    b.status = status;
    return b;
  }
};

// The plan writes what the general path writes, byte for byte, for the
// bindings it covers and the values it hands back to the general path.
TEST_F(ExecPlan, SameMessagesAsTheGeneralPath) {
  const std::vector<i64> ints = {0, -1, 127, -128, 77};
  std::vector<std::string> many;
  // Lengths run from 0 to 96 and start again, so a copy meets every remainder of a word many
  // times. The 3000 rows hold 143,685 bytes of text, enough to pass the case's limit of 60,000
  // more than once.
  for (int k = 0; k < 3000; ++k) many.push_back(std::string(static_cast<size_t>(k % 97), static_cast<char>('a' + k % 26)));
  // Cases marked true cover bindings that need no conversion, including rows with bad or special
  // lengths. Those marked false need a conversion, use the default C type or contain an output
  // parameter, and must yield no plan.
  const plan_case cases[] = {
      {"fixed types with their own C types, NULL through a shared array",
       {{DPI_DT_SMALLINT, 2, 1, 1, 2, 'n', fixed(2, ints), {}, {}},
        {DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 's', fixed(4, ints), {4, -1, 4, 0, 4}, {}},
        {10, 4, 1, 5, 4, 'n', fixed(4, ints), {}, {}},
        {DPI_DT_DOUBLE, 8, 1, DPI_C_DOUBLE, 8, 'i', fixed(8, ints), {8, 8, -1, 8, 8}, {}},
        {DPI_DT_TINYINT, 1, 1, 8, 1, 'l', fixed(1, ints), {}, {1, -1, 1, 1, 1}},
        {DPI_DT_BIGINT, 8, 1, DPI_C_SBIGINT, 8, 'b', fixed(8, ints), {0, 0, -1, 0, 0}, {8, -3, 8, 8, -5}}},
       true},
      {"sets left out by the operation array",
       {{DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 's', fixed(4, ints), {4, -1, 4, 4, 4}, {}},
        {DPI_DT_CHAR, 4, 1, DPI_C_NCHAR, 4, 'n', texts({"a", "bb", "", "dddd", "e"}), {}, {}}},
       true, 0, 0, 0, 0, 0, {0, 1, 0, 1, 0}},
      {"counted text: lengths, NULL, empty, too long, NTS, default",
       {{DPI_DT_CHAR, 10, 1, DPI_C_NCHAR, 12, 's', texts({"abc", "abcdefghij", "x", "", "abcdefghijk", "nts", "d"}),
         {3, 10, -1, 0, 11, DPI_NTS, DPI_DEFAULT_PARAM}, {}},
        {DPI_DT_VARCHAR, 20, 1, DPI_C_NCHAR, 20, 'b', texts({"12345678", "1234567890123456", "12345678901234567", "q",
                                                             "", "r", "st"}),
         {0, 0, 0, -1, 0, 0, -7}, {8, 16, 17, 1, 0, 1, 2}},
        {DPI_DT_VARCHAR, 40, 1, DPI_C_NCHAR, 40, 'l', texts({std::string(33, 'z'), std::string(32, 'y'), "ab",
                                                             "abc", "abcd", "abcdefg", "ab"}),
         {}, {33, 32, 2, 3, 4, 7, -1}}},
       true},
      {"text measured to its terminator within the buffer",
       {{DPI_DT_VARCHAR, 30, 1, DPI_C_NCHAR, 24, 'n',
         texts({std::string("\0abc", 4), std::string("abcdefg\0", 8), std::string("abcdefgh\0", 9),
                std::string(15, 'p') + '\0', std::string(16, 'p') + '\0', std::string(23, 'p') + '\0',
                std::string(24, 'p')}),
         {}, {}},
        {DPI_DT_VARCHAR, 60, 1, DPI_C_NCHAR, 40, 'n',
         texts({"a", std::string(33, 'm'), std::string(40, 'n'), "", std::string(39, 'o'), "short", "x"}), {}, {}},
        {DPI_DT_CHAR, 3, 1, DPI_C_NCHAR, 5, 'n', texts({"ab", "abc", "abcd", "abcde", "", "a", "b"}), {}, {}},
        {DPI_DT_VARCHAR, 20, 1, DPI_C_NCHAR, 20, 'n',
         texts({std::string(11, 'u') + '\0', std::string(12, 'u') + '\0', std::string(13, 'u') + '\0',
                std::string(19, 'u') + '\0', std::string(20, 'u'), std::string(7, 'u') + '\0', "v"}),
         {}, {}}},
       true},
      {"row-wise binding with an indicator bind type, a bind offset and a first row",
       {{DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 'i', fixed(4, {1, 2, 3, 4, 5, 6}), {4, 4, 4, -1, 4, 4}, {}},
        {DPI_DT_VARCHAR, 16, 1, DPI_C_NCHAR, 16, 's', texts({"one", "two", "three", "four", "", "six"}),
         {3, 3, 5, 4, -1, 3}, {}}},
       true, 48, 24, 16, 2},
      {"types derived from the binding",
       {{DPI_DT_VARCHAR, 8188, 0, DPI_C_SLONG, 4, 'n', fixed(4, {9, 8, 7}), {}, {}},
        {DPI_DT_VARCHAR, 8188, 0, DPI_C_NCHAR, 6, 'n', texts({"abc", "abcdef", ""}), {}, {}}},
       true},
      {"many rows through the row buffer and several messages",
       {{DPI_DT_VARCHAR, 100, 1, DPI_C_NCHAR, 100, 's', texts(many), std::vector<i64>(), {}}}, true, 0, 0, 0, 0,
       60000},
      {"a conversion: unsigned into INT",
       {{DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 'n', fixed(4, {1, 2}), {}, {}},
        {DPI_DT_INT, 4, 1, 4, 4, 'n', fixed(4, {3, 0xFFFFFFFF}), {}, {}}},
       false},
      {"a conversion: INT into BIGINT", {{DPI_DT_BIGINT, 8, 1, DPI_C_SLONG, 4, 'n', fixed(4, {1, -2}), {}, {}}}, false},
      {"a conversion: text into DEC", {{DPI_DT_DEC, 10, 1, DPI_C_NCHAR, 4, 'n', texts({"1.5", "-2"}), {}, {}}}, false},
      {"UTF-16 text",
       {{DPI_DT_VARCHAR, 10, 1, DPI_C_NCHAR, 4, 'n', texts({std::string("a\0b\0", 4), std::string("c\0\0\0", 4)}), {},
         {}, 0, DPI_PG_UTF16}},
       false},
      {"the default C type", {{DPI_DT_INT, 4, 1, DPI_C_DEFAULT, 4, 'n', fixed(4, {5, 6}), {}, {}}}, false},
      {"an output parameter among the inputs",
       {{DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 'n', fixed(4, {5, 6}), {}, {}},
        {DPI_DT_INT, 4, 1, DPI_C_SLONG, 4, 'n', fixed(4, {0, 0}), {}, {}, 1}},
       false},
  };
  con->exchange_hook = capture_exchange;
  // Each case is copied because missing indicators are filled in below.
  for (plan_case c : cases) {
    SCOPED_TRACE(c.what);
    // A shared array left empty means that every value is counted at its own size. This has to
    // happen before bind(), which reads one entry per row.
    for (plan_col& col : c.cols)
      if (col.arrays == 's' && col.ind.empty())
        for (const bytes& v : col.vals) col.ind.push_back(static_cast<i64>(v.size()));
    bind(c);
    // Made here only to see whether the bindings are covered; build() lets the library decide for
    // itself.
    dpi_exec_plan* plan = dpi_exec_plan_make(stmt, c.row_off);
    EXPECT_EQ(plan != nullptr, c.planned);
    dpi_exec_plan_free(plan);
    const built with = build(c, true);
    const built without = build(c, false);
    EXPECT_EQ(with.rc, without.rc);
    // A difference in number ends the test, since the loop below indexes both lists.
    ASSERT_EQ(with.msgs.size(), without.msgs.size());
    for (size_t m = 0; m < with.msgs.size(); ++m) EXPECT_EQ(with.msgs[m], without.msgs[m]) << "message " << m;
    EXPECT_EQ(with.codes, without.codes);
    EXPECT_EQ(with.status, without.status);
    qzp::exec_req r;
    std::string why;
    ASSERT_FALSE(with.msgs.empty());
    // Equal bytes alone would also hold for two requests broken in the same way, so the last
    // message must decode as well.
    EXPECT_TRUE(qzp::decode_exec_req(with.msgs.back(), &r, &why)) << why;
    // Released after both builds, because the descriptors point into these buffers until the next
    // bind().
    blocks.clear();
  }
}

// Text that is not ASCII is judged in its code page on the plan's path as
// on the general path, wherever the byte that decides lies: in a word the
// copy loads once, only in the last word that overlaps the one before, in
// the bytes of a short value, or past a value's terminator (where it
// counts for nothing).  Rows with invalid text fail alike on both paths.
TEST_F(ExecPlan, TextIsJudgedWhereverItsBytesLie) {
  const struct {
    i32 code;
    const char* ok;  // a valid two-byte character of the code page
  } pages[] = {{PG_UTF8, "\xC3\xA9"}, {PG_GB18030, "\xD6\xD0"}};
  const std::string bad = "\xFF";  // no character of either page
  con->exchange_hook = capture_exchange;
  const auto lenient = con->cnvt_cfg.char_check;
  con->cnvt_cfg.char_check = 1;  // invalid text refused, not let through with a warning
  for (const auto& pg : pages) {
    SCOPED_TRACE(pg.code);
    // Local and server code page are the same, so the text is checked but not converted. The modes
    // have to be updated after the codes change.
    con->cnvt.local_code = con->cnvt.svr_code = pg.code;
    dpi_cnvt_update_modes(&con->cnvt);
    const std::string ok = pg.ok;
    // Measured to the terminator in a buffer of 20 bytes: words at 0, 8
    // and 12.
    const std::vector<std::string> measured = {
        std::string(17, 'a') + bad + "b" + '\0', std::string(17, 'a') + ok + '\0', std::string("abc\0", 4) + bad + bad,
        std::string(19, 'a') + bad,              bad + std::string(3, 'a') + '\0', std::string(10, 'a') + ok + bad + '\0',
        std::string(18, 'a') + ok};
    // Status 5 marks invalid text. In the first value the bad byte is at 17, in the word at 12 and
    // outside the one at 8. The third value passes because its bad bytes follow the terminator,
    // and the last passes although its 20 bytes have no terminator.
    const std::vector<u16> measured_status = {5, 0, 0, 5, 5, 5, 0};
    // Counted by an array: 3, 5, 20 and 40 bytes; then bad bytes that lie
    // only in the words overlapping those before: the last two words of 20
    // bytes, the third of 32 and the last of 35.
    const std::vector<std::string> counted = {"a" + bad + "b", "abcd" + bad, std::string(18, 'c') + ok,
                                              std::string(39, 'd') + bad,     "ab" + ok,     std::string(30, 'e') + bad + "ef",
                                              std::string(6, 'f') + ok,       std::string(19, 'g') + bad,
                                              std::string(20, 'h') + bad + std::string(11, 'h'),
                                              std::string(34, 'i') + bad};
    // Only the third, fifth and seventh values are valid, each ending in the two-byte character.
    // In the ninth the bad byte is at 20 of 32, and in the tenth at 34, the last of 35.
    const std::vector<u16> counted_status = {5, 5, 0, 5, 0, 5, 0, 5, 5, 5};
    plan_case c{"text judged in its code page",
                {{DPI_DT_VARCHAR, 60, 1, DPI_C_NCHAR, 20, 'n', texts(measured), {}, {}}},
                true};
    // The buffer of 48 bytes and the precision of 60 exceed the longest value, 40 bytes, so a row
    // can fail for its content but not for its length.
    plan_case d{"counted text judged in its code page",
                {{DPI_DT_VARCHAR, 60, 1, DPI_C_NCHAR, 48, 's', texts(counted), {}, {}}},
                true};
    for (const bytes& v : d.cols[0].vals) d.cols[0].ind.push_back(static_cast<i64>(v.size()));
    for (const auto& [pc, want] : {std::pair{&c, &measured_status}, std::pair{&d, &counted_status}}) {
      SCOPED_TRACE(pc->what);
      bind(*pc);
      const built with = build(*pc, true);
      const built without = build(*pc, false);
      EXPECT_EQ(with.rc, without.rc);
      ASSERT_EQ(with.msgs.size(), without.msgs.size());
      for (size_t m = 0; m < with.msgs.size(); ++m) EXPECT_EQ(with.msgs[m], without.msgs[m]) << "message " << m;
      EXPECT_EQ(with.codes, without.codes);
      // Both paths are held to a fixed list and not just to each other, so an error they share
      // would show. bind() ignores row errors, which lets the rows after a bad one be judged too.
      EXPECT_EQ(with.status, *want);
      EXPECT_EQ(without.status, *want);
      blocks.clear();
    }
  }
  con->cnvt_cfg.char_check = lenient;
}
