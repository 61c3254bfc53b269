// The exported one-request calls: each checks its handle, clears its
// diagnostics, builds one request with the fast-loader, XA, link,
// subscription or rio builder, aims it at the primary server where the
// command needs the session that holds the load, exchanges it and hands
// the reply to its parser.  Outputs that come back as bytes are written
// only within the capacity the caller gives.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_rows_affect.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_single.h"
#include "dpi/stmt/dpi_sql_text.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qzdpi.h"

namespace {

// These are typed DPIRETURN on purpose. The parse lambdas below have no declared return type, and
// one that returns ERR on one path and diag_parsed on another compiles only if both have the same
// type.
constexpr DPIRETURN ERR = DSQL_ERROR;
constexpr DPIRETURN OK = DSQL_SUCCESS;
constexpr DPIRETURN OK_INFO = DSQL_SUCCESS_WITH_INFO;
// Values for the aim argument of one: PRIMARY is written into the buffer's svr_sel, while ANY
// leaves the selection as the buffer has it.
constexpr i32 PRIMARY = 0;
constexpr i32 ANY = -1;
// Reply head fields the table and column calls hand back.
constexpr u32 TAB_B28_AT = 28;
// A two-byte field at an odd offset, right behind the single byte at 28. It is read through
// dpi_head_i16 and not through a cast pointer, which would be misaligned.
constexpr u32 TAB_B29_AT = 29;
constexpr u32 COL_B20_AT = 20;
// The same offset as TAB_B28_AT but a different field: four bytes in the column reply, one byte in
// the table reply. The two constants must not be merged.
constexpr u32 COL_B28_AT = 28;
constexpr i32 XA_START = 7;
constexpr u32 SUB_ALIGN = 512;
// A LOB head comes in two sizes. The 32-bit value at LOB_LEN_AT decides: -1 means the long form of
// 29 bytes, anything else the short one of 21.
constexpr u32 LOB_HEAD_LONG = 29;
constexpr u32 LOB_HEAD_SHORT = 21;
constexpr u32 LOB_LEN_AT = 9;
// Spare bytes allocated behind the copied message in dpi_fldr_insert_direct, beyond the len bytes
// the caller gave.
constexpr u32 DIRECT_SLACK = 64;
constexpr u32 DIRECT_REPLY_AREA = 0x8000;
// Size of each name buffer in dpi_get_table_fast_insert_info. The whole array is copied out, so
// the application's name buffers need 129 bytes however short the name is.
constexpr i32 SUB_NAME_MAX = 129;

// Gives nullptr for a handle that fails the magic check, which callers turn into
// DSQL_INVALID_HANDLE. It does not look at whether the connection is open; calls that depend on
// that test con->connected themselves.
dpi_con* con_of(dhcon h) {
  auto* con = static_cast<dpi_con*>(h);
  return hhead_magic_valid(con, DPI_HNDL_CON) != 0 ? con : nullptr;
}

dpi_stmt* stmt_of(dhstmt h) {
  auto* stmt = static_cast<dpi_stmt*>(h);
  // The order matters: stmt->con is read only after the statement itself has passed, and the
  // connection behind it must pass too.
  return dpi_stmt_usable(stmt) && hhead_magic_valid(stmt->con, DPI_HNDL_CON) != 0 ? stmt : nullptr;
}

// Adds one record and returns ERR whatever the code is, so that a caller can write return
// add(...). After a warning code the result has to be ignored, as dpi_xa does. An empty text is
// passed as nullptr, the same as no text.
DPIRETURN add(dpi_diag* diag, const dpi_con* con, i32 code, const char* text = nullptr) {
  dpi_diag_add_rec(diag, code, -1, -1, text != nullptr && text[0] != '\0' ? text : nullptr, con->cnvt.lang,
                   con->cnvt.local_code);
  return ERR;
}

// One exchange: the borrowed buffer is built by build (0 or 1 to go on),
// aimed, exchanged and parsed by parse (its DPIRETURN), then given back.
template <typename Build, typename Parse>
DPIRETURN one(dpi_con* con, dpi_diag* diag, i32 aim, Build build, Parse parse) {
  // From here on every way out has to give the buffer back to the connection, once.
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return add(diag, con, DPI_ERR_OUT_OF_MEMORY);
  i32 rc = build(buf);
  // A failed build adds no record here. A negative result becomes ERR, and any positive one other
  // than 1 is returned to the application unchanged.
  if (rc != 0 && rc != 1) {
    dpi_release_con_msgbuf(con, buf);
    return static_cast<DPIRETURN>(rc < 0 ? ERR : rc);
  }
  // Set after the build, so the aim wins over any selection the builder made.
  if (aim != ANY) buf->svr_sel = aim;
  rc = dpi_msg(con, buf);
  if (rc < 0) {
    dpi_release_con_msgbuf(con, buf);
    return add(diag, con, rc);
  }
  // The parser reads the reply inside the buffer, so it has to copy out what the caller needs
  // before the release on the next line.
  const DPIRETURN ret = parse(buf);
  dpi_release_con_msgbuf(con, buf);
  return ret;
}

// A parser that records its own diagnostics: 0 / 1 through, -1 stays.
DPIRETURN diag_parsed(i32 rc) { return static_cast<DPIRETURN>(rc < 0 ? ERR : rc); }

// A parser that answers a negative code and a message text.
DPIRETURN msg_parsed(dpi_diag* diag, const dpi_con* con, i32 rc, const char* msg) {
  // Unlike diag_parsed, this records the error itself and turns each result from 0 up into plain
  // success, so a parser's 1 does not reach the application.
  if (rc < 0) return add(diag, con, rc, msg);
  return OK;
}

const char* txt(const sdbyte* s) { return reinterpret_cast<const char*>(s); }

// Names, data and lengths the application gives: a length with no bytes
// is refused before anything is built.
bool bytes_ok(const void* p, udint4 n) { return p != nullptr || n == 0; }

}  // namespace

extern "C" {

// io_b29 is read for the request and overwritten from the reply, so it may not be null, whereas
// out_b28 is optional. hdr has to hold five sdint2 values. If the exchange or the parser fails,
// out_len is 0 and hdr, out_b28 and io_b29 keep what they had.
DPIRETURN dpi_fldr_get_table_info(dhcon hcon, udbyte flag1, sdbyte* schema, sdbyte* table, udbyte flag2,
                                  sdint2* hdr, udbyte* buf, udint4 cap, udint4* out_len, sdint4* out_b28,
                                  sdint2* io_b29) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (hdr == nullptr || !bytes_ok(buf, cap) || out_len == nullptr || io_b29 == nullptr)
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  // The lambdas capture locals and parameters by reference. That holds because one runs both
  // before it returns and keeps neither.
  return use.done(one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) { return dpi_req_fldr_get_tab_info(con, m, flag1, txt(schema), txt(table), *io_b29, flag2); },
      [&](msgbuf* m) {
        // The header goes through a local array, so a reply the parser refuses leaves the caller's
        // hdr untouched.
        i16 h[5];
        u32 n = 0;
        const i32 rc = dpi_resp_fldr_get_tab_info(con, m, &con->diag, h, buf, cap, &n);
        if (rc < 0) return ERR;
        std::memcpy(hdr, h, sizeof h);
        *out_len = n;
        // A single unsigned byte widened to sdint4, so the caller sees 0 to 255.
        if (out_b28 != nullptr) *out_b28 = dpi_head_u8(m->recv_buf, TAB_B28_AT);
        *io_b29 = dpi_head_i16(m->recv_buf, TAB_B29_AT);
        return diag_parsed(rc);
      }));
}

DPIRETURN dpi_fldr_get_index_info(dhcon hcon, sdbyte* schema, sdbyte* table, udbyte flag1, udbyte flag2, sdint4 n,
                                  sdint4* out_handle, udbyte* buf, udint4 cap, udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (out_len == nullptr || out_handle == nullptr || !bytes_ok(buf, cap))
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  // The count of bytes and the head value are written whatever happens.
  *out_len = 0;
  *out_handle = 0;
  // No primary aim here, unlike the table and column calls. The parser writes the handle value,
  // the bytes and the length directly to the caller, within cap.
  return use.done(one(
      con, &con->diag, ANY,
      [&](msgbuf* m) { return dpi_req_fldr_get_index_info(con, m, txt(schema), txt(table), flag1, flag2, n); },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_fldr_get_index_info(con, m, &con->diag, out_handle, buf, cap, out_len)); }));
}

DPIRETURN dpi_fldr_get_col_info(dhcon hcon, sdbyte* schema, sdbyte* table, udbyte* buf, udint4 cap, udint4* out_len,
                                sdint2* out_b20, sdint4* out_b28) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // cap may be 0 with a null buf, which still runs the request; the two head fields are optional
  // as well.
  if (out_len == nullptr || !bytes_ok(buf, cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  return use.done(one(
      con, &con->diag, PRIMARY, [&](msgbuf* m) { return dpi_req_fldr_get_col_info(con, m, txt(schema), txt(table)); },
      [&](msgbuf* m) {
        const i32 rc = dpi_resp_fldr_get_col_info(con, m, &con->diag, buf, cap, out_len);
        // The head's fields of a reply that was taken, as the body.
        if (rc >= 0) {
          // Read while the buffer is still borrowed, as recv_buf belongs to it. After a refused
          // reply these outputs keep their old values.
          if (out_b20 != nullptr) *out_b20 = dpi_head_i16(m->recv_buf, COL_B20_AT);
          if (out_b28 != nullptr) *out_b28 = dpi_head_i32(m->recv_buf, COL_B28_AT);
        }
        return diag_parsed(rc);
      }));
}

DPIRETURN dpi_fldr_col_fun_info(dhcon hcon, udint2 value, sdbyte* name1, sdbyte* name2, udbyte* buf, udint4 cap,
                                udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (out_len == nullptr || !bytes_ok(buf, cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  // The record only points at the caller's names and is itself passed by address. It stays valid
  // because the request is built inside the call to one below.
  const dpi_fldr_col_fun rec{value, txt(name1), txt(name2)};
  return use.done(one(
      con, &con->diag, ANY, [&](msgbuf* m) { return dpi_req_fldr_col_fun_info(con, m, &rec); },
      [&](msgbuf* m) {
        char msg[DPI_MSG_TEXT_BUF];
        // The parser fills msg, and msg_parsed adds it to the record when the result is negative,
        // all before msg goes out of scope.
        return msg_parsed(&con->diag, con, dpi_resp_fldr_col_fun_info(con, m, msg, buf, cap, out_len), msg);
      }));
}

DPIRETURN dpi_fldr_get_mpp_info(dhcon hcon, udbyte flag1, sdbyte* schema, sdbyte* table, udbyte h1, udbyte h2,
                                udbyte* buf, udint4 cap, udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // This check comes before out_len is cleared, since that store needs a pointer that is not null.
  // The same order is kept in the calls around it.
  if (out_len == nullptr || !bytes_ok(buf, cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  return use.done(one(
      con, &con->diag, ANY,
      [&](msgbuf* m) { return dpi_req_fldr_get_mpp_info(con, m, flag1, txt(schema), txt(table), h1, h2); },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_fldr_get_tab_mpp_info(con, m, &con->diag, buf, cap, out_len)); }));
}

DPIRETURN dpi_fldr_set(dhcon hcon, sdbyte* schema, sdbyte* table, const sdint4* nums, sdbyte* third, udint2 map_k,
                       udbyte* map, udbyte* block, udint4 block_len, udbyte* options, udint4 options_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // A map may be missing only when map_k is 0. The numbers are required, because the copy below
  // reads them unconditionally.
  if (nums == nullptr || (map == nullptr && map_k != 0)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  dpi_fldr_set_rec s{};
  // Copies as many numbers as the record's array holds, so the caller's nums must be at least that
  // long. Growing the array would silently raise what applications have to supply.
  std::memcpy(s.nums, nums, sizeof s.nums);
  s.third = txt(third);
  s.map_k = map_k;
  s.map = map;
  s.block = block;
  // A null block forces its length to 0, so the builder never sees a length without bytes. The
  // options below are treated the same way, which is why neither is refused.
  s.block_len = block == nullptr ? 0 : block_len;
  s.options = options;
  s.options_len = options == nullptr ? 0 : options_len;
  return use.done(one(
      con, &con->diag, PRIMARY, [&](msgbuf* m) { return dpi_req_fldr_set2(con, m, txt(schema), txt(table), &s); },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_fldr_set2(&con->diag, m, &con->cnvt)); }));
}

DPIRETURN dpi_fldr_set_huge_sub(dhcon hcon, sdbyte* schema, sdbyte* table, const sdint4* nums) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (nums == nullptr) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  dpi_fldr_set_rec s{};
  // Only the first 14 numbers are taken from the caller here. The others stay 0 from the
  // initialisation, and so do the map, block and options.
  std::memcpy(s.nums, nums, 14 * sizeof s.nums[0]);
  return use.done(one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) { return dpi_req_fldr_set_huge_sub(con, m, txt(schema), txt(table), &s); },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_fldr_set2(&con->diag, m, &con->cnvt)); }));
}

namespace {

// Shared body of the two calls below. It takes no dpi_use and returns plain codes, because its
// callers hold the connection and pass the result through use.done.
DPIRETURN nset(dhcon hcon, bool huge, sdint2 value, udbyte* data, udint4 len) {
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&con->diag);
  if (!bytes_ok(data, len)) return add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE);
  return one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) {
        // Only the request differs for the huge form; the aim and the reply parser are common to
        // both.
        return huge ? dpi_req_fldr_nset_huge_sub(con, m, value, data, len) : dpi_req_fldr_nset(con, m, value, data, len);
      },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_fldr_set2(&con->diag, m, &con->cnvt)); });
}

}  // namespace

DPIRETURN dpi_fldr_nset(dhcon hcon, sdint2 value, udbyte* data, udint4 len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  return use.done(nset(hcon, false, value, data, len));
}

DPIRETURN dpi_fldr_nset_huge_sub(dhcon hcon, sdint2 value, udbyte* data, udint4 len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  return use.done(nset(hcon, true, value, data, len));
}

DPIRETURN dpi_fldr_insert(dhcon hcon, sdint4 value, udbyte* data, udint4 len) {
  // The load calls are aimed at PRIMARY, so that rows, settings and the closing COMMIT reach the
  // same session.
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (!bytes_ok(data, len)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  return use.done(one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) {
        // -1 with no rows ends the load: a COMMIT of the loading session.
        if (value == -1 && len == 0) {
          // Both conditions are needed: value -1 with len 0 sends COMMIT, while -1 with, say, 200
          // bytes is sent as rows. The lambda returns 0 because this builder's call yields no
          // result to test.
          dpi_req_nsimple(m, DPI_CMD_COMMIT, nullptr);
          return 0;
        }
        return dpi_req_fldr_insert(con, m, value, data, len);
      },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_nsimple(&con->diag, m, &con->cnvt)); }));
}

DPIRETURN dpi_fldr_insert_direct(dhcon hcon, udbyte* msg, udint4 len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  // The connection is checked like every other call's: a request sent
  // through a freed or logged-out handle would touch released memory.
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return use.done(add(&con->diag, con, DPI_ERR_CON_NOT_OPENED));
  // The message must hold at least a full header, since the command is read from it later, and may
  // not exceed the largest total a message buffer allows. Both limits themselves are accepted.
  if (msg == nullptr || len < MSG_HDR_SIZE || len > MSGBUF_MAX_TOTAL)
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  // The transport may frame the message in place: it goes from a copy
  // with room behind it, never from the application's bytes.
  auto* copy = static_cast<u8*>(os_malloc(static_cast<u64>(len) + DIRECT_SLACK));
  // First room for the reply, 32768 bytes. The exchange may point reply at another block instead,
  // which is why the clean-up compares the two.
  auto* area = static_cast<u8*>(os_malloc(DIRECT_REPLY_AREA));
  if (copy == nullptr || area == nullptr) {
    // Either allocation may be the one that failed, so both pointers are released, null or not.
    os_free(copy);
    os_free(area);
    return use.done(add(&con->diag, con, DPI_ERR_OUT_OF_MEMORY));
  }
  std::memcpy(copy, msg, len);
  u8* reply = area;
  u32 reply_len = 0;
  // reply and reply_len are passed by address because the exchange sets both. The message goes out
  // as the caller composed it, without the builders and without the borrowed buffer that one uses.
  const i32 rc = dpi_msg_direct(con, copy, len, &reply, &reply_len);
  DPIRETURN ret = DSQL_SUCCESS;
  if (rc < 0) {
    ret = add(&con->diag, con, rc);
  } else {
    // The exchange succeeding does not mean the server accepted the rows: its own return code
    // stands in the reply head. A code of 0 or above leaves ret at success.
    const i32 code = dpi_reply_head<i32>(reply, reply_len, MSG_HDR_RET);
    if (code < 0) {
      // The refusal's record ends where its status block starts.
      u32 own = reply_len;
      (void)dpi_reply_end_of(dpi_reply_head<u16>(copy, len, MSG_HDR_CMD), reply, reply_len, &own);
      char text[DPI_MSG_TEXT_BUF];
      // If no message text can be read from the refusal, the server's code is dropped and an
      // invalid-message error is recorded in its place.
      if (dpi_resp_get_err_msg(reply, own, &con->cnvt, text) < 0) {
        ret = add(&con->diag, con, DPI_ERR_INVALID_COMM_MSG);
      } else {
        ret = add(&con->diag, con, code, text);
      }
    }
  }
  // This still needs the copy, so it has to run before the copy is freed. It runs after a failed
  // exchange too.
  dpi_wire_reply_done(con, copy);
  // A reply in a block of its own comes from the memory environment and goes back there; area came
  // from os_malloc and is freed separately. Mixing the two would hand memory to the wrong
  // allocator.
  if (reply != area) mem_free(dpi_mdl_get_env(), reply);
  os_free(area);
  os_free(copy);
  return use.done(ret);
}

DPIRETURN dpi_fldr_clear(dhcon hcon, sdint4 value, sdint4* out_value, udbyte* buf, udint4 cap, udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (out_value == nullptr || out_len == nullptr || !bytes_ok(buf, cap))
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_value = 0;
  *out_len = 0;
  return use.done(one(
      con, &con->diag, PRIMARY, [&](msgbuf* m) { return dpi_req_fldr_clear(con, m, value); },
      [&](msgbuf* m) {
        const i32 rc = dpi_resp_fldr_clear(con, m, &con->diag, out_value, buf, cap, out_len);
        // The connection is marked transaction-idle only after an accepted reply; a failed clear
        // leaves its state as it was.
        if (rc >= 0) dpi_con_set_trx_idle(con, 1);
        return diag_parsed(rc);
      }));
}

DPIRETURN dpi_fldr_fresh_identity(dhcon hcon, sdbyte* schema, sdbyte* table, sdint8 value) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // No pointer check stands before this: the names go to the request builder as given, and there
  // are no outputs.
  return use.done(one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) { return dpi_req_fldr_fresh_identity(con, m, txt(schema), txt(table), value); },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_nsimple(&con->diag, m, &con->cnvt)); }));
}

// head is input and output: it goes into the request and is replaced by the head from the reply.
// head_len counts for both, so a caller sending a short head should still give room for a long one
// if the reply may bring it.
DPIRETURN dpi_fldr_put_lob(dhcon hcon, sdbyte* schema, sdbyte* table, udint2 col, udbyte* head, udint4 head_len,
                           udbyte flag, udbyte* data, udint4 len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return use.done(add(&con->diag, con, DPI_ERR_CON_NOT_OPENED));
  if (head == nullptr || !bytes_ok(data, len)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  return use.done(one(
      con, &con->diag, PRIMARY,
      [&](msgbuf* m) { return dpi_req_fldr_lob_put(con, m, txt(schema), txt(table), col, head, head_len, flag, data, len); },
      [&](msgbuf* m) {
        // The reply's head may be the long form whatever the caller sent:
        // it is read into a head of full size and handed back only when
        // the caller's room takes it.
        u8 fresh[LOB_HEAD_LONG];
        if (dpi_resp_fldr_lob_put(con, m, &con->diag, fresh) < 0) return ERR;
        i32 at9 = 0;
        // Reads the four bytes at 9 to 12. at9 starts at 0, so a value that is not read counts as
        // the short form.
        dpi_rd_at(fresh, sizeof fresh, LOB_LEN_AT, &at9);
        const u32 n = at9 == -1 ? LOB_HEAD_LONG : LOB_HEAD_SHORT;
        // Example: the reply's value is -1, so n is 29; with head_len 21 the call fails and the
        // caller's head stays as it was. With a short reply n is 21 and fits exactly.
        if (n > head_len) return add(&con->diag, con, DPI_ERR_INVALID_COMM_MSG);
        std::memcpy(head, fresh, n);
        return OK;
      }));
}

// Sends nothing: the flag is one the connection already keeps for its first server.
// dpi_fill_loblctr reads the same field to interpret a LOB head.
DPIRETURN dpi_fldr_get_lob_flag(dhcon hcon, sdint4* flag) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return use.done(add(&con->diag, con, DPI_ERR_CON_NOT_OPENED));
  if (flag == nullptr) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *flag = con->svr[0].lob_ids_flag;
  return use.done(OK);
}

DPIRETURN dpi_fldr_interval(dhcon hcon, sdint4 a, sdint4 b, udbyte f, udbyte* data, udint4 len, udbyte* out,
                            udint4 cap, udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // Input and output are separate pairs here and each is checked; either may be empty with a null
  // pointer.
  if (out_len == nullptr || !bytes_ok(data, len) || !bytes_ok(out, cap))
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  return use.done(one(
      con, &con->diag, ANY, [&](msgbuf* m) { return dpi_req_interval(con, m, a, b, f, data, len); },
      [&](msgbuf* m) {
        char msg[DPI_MSG_TEXT_BUF];
        return msg_parsed(&con->diag, con, dpi_resp_interval(con, m, msg, out, cap, out_len), msg);
      }));
}

// Runs a query whose rows dpi_fldr_get_bdta then hands out as raw packages. A cursor still open is
// refused before anything on the statement is reset, so the earlier result survives the error.
// Later failures leave the statement already reset.
DPIRETURN dpi_fldr_select(dhstmt hstmt, sdbyte* sql, sdint2 value) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = stmt->con;
  dpi_diag_clear(&stmt->diag);
  if (sql == nullptr) return use.done(add(&stmt->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  if (stmt->cursor_open != 0) return use.done(add(&stmt->diag, con, DPI_ERR_CURSOR_STATUS));
  dpi_rows_affect_reset(stmt);
  stmt_reset_for_prepare(stmt);
  u64 send = 0;
  // send receives the number of bytes to use. A negative result ends the call, 1 is a warning kept
  // for the return at the end, and at this point no copy has been allocated yet.
  const i32 text = dpi_stmt_check_sql_text(stmt, txt(sql), &send);
  if (text < 0) return use.done(ERR);
  // A last character the end of the text cuts off is left out: a copy of
  // the text before it goes.
  char* cut = nullptr;
  if (txt(sql)[send] != '\0') {
    // One byte more than is sent, for the terminator. Example: in a 10-byte text whose last
    // character is cut after its first byte, send is 9, so 10 bytes are allocated, 9 copied and
    // the tenth set to 0.
    cut = static_cast<char*>(di_malloc(&dpi_mem_mgmt, send + 1, __FILE__, __LINE__));
    if (cut == nullptr) return use.done(add(&stmt->diag, con, DPI_ERR_OUT_OF_MEMORY));
    std::memcpy(cut, txt(sql), send);
    cut[send] = '\0';
  }
  const char* sent = cut != nullptr ? cut : txt(sql);
  // The rows come back as the server's batch packages, kept undecoded for
  // dpi_fldr_get_bdta.
  stmt->result_form = DPI_FORM_RAW_PKG;
  // Stored on the statement before the request is built, because the builder takes its settings
  // from there.
  stmt->prepare_value = static_cast<u16>(value);
  const DPIRETURN rc = one(
      con, &stmt->diag, PRIMARY, [&](msgbuf* m) { return dpi_req_prepare(stmt, m, sent, 1); },
      [&](msgbuf* m) {
        const i32 rc = dpi_resp_exec(stmt, m);
        // The execute reply can already carry a first batch. Noting its rows as held makes the
        // first dpi_fldr_get_bdta return that batch without a fetch.
        if (rc >= 0 && stmt->cursor != nullptr && stmt->cursor->form == DPI_FORM_RAW_PKG) {
          stmt->cursor->first_row = 0;
          stmt->cursor->rows_held = stmt->cursor->bd.rows_last;
        }
        return diag_parsed(rc);
      });
  // Freed only now because the build lambda reads the text through sent. cut is null when the
  // application's own text was used.
  di_free(&dpi_mem_mgmt, cut);
  // The text's warning makes a plain success one with information.
  return use.done(rc == DSQL_SUCCESS && text == 1 ? DSQL_SUCCESS_WITH_INFO : rc);
}

// Each successful call returns one whole package. first_row is the position of the next package to
// hand out, and rows_held counts the rows of a package that is loaded but not yet delivered; 0
// means a fetch is due.
DPIRETURN dpi_fldr_get_bdta(dhstmt hstmt, udbyte* buf, udint4 size, udint4* out_len) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&stmt->diag);
  // Cleared ahead of the state checks so that a sequence error also reports length 0. The null
  // test is needed because the parameter check comes later.
  if (out_len != nullptr) *out_len = 0;
  dpi_cursor* cur = stmt->cursor;
  if (stmt->cursor_open == 0 || cur == nullptr || cur->form != DPI_FORM_RAW_PKG)
    return use.done(add(&stmt->diag, stmt->con, DPI_ERR_FUNC_SEQUENCE));
  if (out_len == nullptr || !bytes_ok(buf, size)) return use.done(add(&stmt->diag, stmt->con, DPI_ERR_INVALID_PARAM_VALUE));
  // The end is known only when the total is: then no rows are left once first_row has reached it.
  // With an unknown total, an empty fetch below signals the end.
  if (cur->total_rows != DPI_TOTAL_UNKNOWN && cur->total_rows == cur->first_row) return use.done(DSQL_NO_DATA);
  i32 rc = 0;
  if (cur->rows_held == 0) {
    // Asks for all that remains. With a total of 1000 and first_row 400 that is 600 rows. With an
    // unknown total the count is cut by first_row, so that start plus count does not pass the
    // marker value.
    rc = dpi_fetch_bdta_data(stmt, cur->first_row, cur->total_rows == DPI_TOTAL_UNKNOWN
                                                        ? DPI_TOTAL_UNKNOWN - cur->first_row
                                                        : cur->total_rows - cur->first_row);
    // Any other result is returned unchanged, with rows_held still 0, so the next call fetches
    // from the same position again.
    if (rc != 0 && rc != 1) return use.done(static_cast<DPIRETURN>(rc));
    cur->rows_held = cur->bd.rows_last;
    if (cur->rows_held == 0) return use.done(DSQL_NO_DATA);
  }
  // Too small: the caller learns the length, the rows stay for a retry.
  if (cur->bd.raw_len > size) {
    *out_len = cur->bd.raw_len;
    // The code itself is returned and no diagnostic record is added. first_row and rows_held are
    // not moved, so a retry with out_len bytes gets the same package without another fetch.
    return use.done(static_cast<DPIRETURN>(EC_OUT_OF_MEMORY));
  }
  // The length test keeps a null buf, which is allowed when size is 0, out of memcpy.
  if (cur->bd.raw_len != 0) std::memcpy(buf, cur->bd.raw, cur->bd.raw_len);
  *out_len = cur->bd.raw_len;
  // Moves on only after the copy. With first_row 0 and 300 rows held, first_row becomes 300 and
  // the next call fetches from there.
  cur->first_row += cur->rows_held;
  cur->rows_held = 0;
  return use.done(static_cast<DPIRETURN>(rc));
}

DPIRETURN dpi_fldr_stmt_set_inner(dhstmt hstmt, udbyte inner) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&stmt->diag);
  // Changes only the statement in memory; no request is sent, and the value is stored without a
  // range check.
  stmt->inner = inner;
  return use.done(OK);
}

DPIRETURN dpi_get_table_fast_insert_info(dhstmt hstmt, sdint4* flag, sdbyte* name1, sdbyte* name2, sdint2* count,
                                         sdint2* values, udint4 values_cap) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = stmt->con;
  dpi_diag_clear(&stmt->diag);
  if (flag == nullptr || count == nullptr || (values == nullptr && values_cap != 0))
    return use.done(add(&stmt->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *flag = 0;
  *count = 0;
  return use.done(one(
      con, &stmt->diag, PRIMARY,
      [&](msgbuf* m) {
        dpi_req_check_tab_fast_ins(m, stmt);
        return 0;
      },
      [&](msgbuf* m) {
        // The length test guards the read of the return code, which lies in the header. A server
        // error is recorded here, and the body is parsed only when there is none.
        if (m->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(m) < 0) return add(&stmt->diag, con, dpi_reply_ret(m));
        char n1[SUB_NAME_MAX] = {}, n2[SUB_NAME_MAX] = {};
        i32 f = 0;
        // The parser writes count and values straight to the caller, within values_cap. The flag
        // and the names go through locals and are handed over only on success, with any flag other
        // than 1 reported as 0.
        const i32 rc = dpi_resp_check_tab_fast_ins(m, &f, n1, n2, count, values, values_cap);
        if (rc < 0) return add(&stmt->diag, con, rc);
        *flag = f == 1 ? 1 : 0;
        if (name1 != nullptr) std::memcpy(name1, n1, sizeof n1);
        if (name2 != nullptr) std::memcpy(name2, n2, sizeof n2);
        return OK;
      }));
}

DPIRETURN dpi_xa(dhcon hcon, sdint4 op, sdint4 flags, const udbyte* xid, sdint4* result, udbyte* reply,
                 udint4 reply_cap) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return use.done(add(&con->diag, con, DPI_ERR_CON_NOT_OPENED));
  // Starting a branch is refused while autocommit is on; the other operations are not held back by
  // it.
  if (op == XA_START && dpi_con_autocommit(con) != 0) return use.done(add(&con->diag, con, DPI_ERR_XA_AUTOCOMMIT));
  if (xid == nullptr || result == nullptr || !bytes_ok(reply, reply_cap))
    return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *result = 0;
  dpi_xid x;
  // The bytes are copied into a local of the right type, so the caller's pointer needs no
  // alignment, but it has to give the full size of a dpi_xid.
  std::memcpy(&x, xid, sizeof x);
  const DPIRETURN ret = one(
      con, &con->diag, ANY,
      [&](msgbuf* m) {
        dpi_req_xa(m, op, flags, &x);
        return 0;
      },
      [&](msgbuf* m) {
        char msg[DPI_MSG_TEXT_BUF];
        i32 k = 0;
        dpi_xid* xids = nullptr;
        i32 r = 0;
        // r is the server's result for the operation; k and xids are the number and the block of
        // identifiers that a recover brings back.
        const i32 rc = dpi_resp_xa(m, &con->cnvt, msg, &r, op, &k, &xids);
        if (rc < 0) {
          os_free(xids);
          return add(&con->diag, con, rc, msg);
        }
        *result = r;
        if (op == DPI_XA_RECOVER) {
          // The identifiers found go to the reply buffer as far as it
          // takes whole ones; the result then counts them.
          const u32 fit = reply == nullptr ? 0 : reply_cap / DPI_XID_LEN;
          // The smaller of what was found and what fits. If the server reports five and the reply
          // buffer takes three, three are copied, result is 3 and the call returns success with
          // information. A null reply takes none.
          const u32 n = static_cast<u32>(k) < fit ? static_cast<u32>(k) : fit;
          if (n != 0) std::memcpy(reply, xids, static_cast<u64>(n) * DPI_XID_LEN);
          *result = static_cast<i32>(n);
          os_free(xids);
          if (n < static_cast<u32>(k)) {
            // add returns ERR even for this warning, so its result is dropped and OK_INFO is
            // returned in its place.
            add(&con->diag, con, DPI_WARN_STR_TRUNCATE);
            return OK_INFO;
          }
        }
        return OK;
      });
  // xa_active follows only a result of 0, and a successful start is what sets it to 1. A non-zero
  // result from the server leaves the flag alone.
  if (*result == 0) con->xa_active = ret >= 0 && op == XA_START ? 1 : 0;
  return use.done(ret);
}

DPIRETURN dpi_link_get_tv(dhcon hcon, sdbyte* first, sdbyte* object, sdint2 h, udbyte* buf, udint4 cap,
                          udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  // A null buf with cap 0 is accepted; out_len is required in any case.
  if (out_len == nullptr || !bytes_ok(buf, cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  return use.done(one(
      con, &con->diag, ANY, [&](msgbuf* m) { return dpi_req_link_get_tv(con, m, txt(first), txt(object), h); },
      [&](msgbuf* m) {
        char msg[DPI_MSG_TEXT_BUF];
        return msg_parsed(&con->diag, con, dpi_resp_link_get_tv(m, buf, cap, out_len, &con->cnvt, msg), msg);
      }));
}

DPIRETURN dpi_link_get_proc(dhcon hcon, sdbyte* n1, sdbyte* n2, sdbyte* n3, udint2 v, sdint2 h, udbyte* buf,
                            udint4 cap, udint4* out_len) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (out_len == nullptr || !bytes_ok(buf, cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  *out_len = 0;
  // The three names go to the builder in the order given, followed by v and h.
  return use.done(one(
      con, &con->diag, ANY, [&](msgbuf* m) { return dpi_req_link_get_proc(con, m, txt(n1), txt(n2), txt(n3), v, h); },
      [&](msgbuf* m) {
        char msg[DPI_MSG_TEXT_BUF];
        return msg_parsed(&con->diag, con, dpi_resp_link_get_proc(m, buf, cap, out_len, &con->cnvt, msg), msg);
      }));
}

DPIRETURN dpi_set_subscribe_log(dhstmt hstmt, sdint4 a, udint2 b, sdint8 v1, sdint8 v2, sdint8 v3, sdint8 v4,
                                udint4 len_word, sdint4 last) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = stmt->con;
  // A compressed stream needs zlib here to be read back.
  if (len_word >= 0x10000u && cpr_zlib_loaded() == 0)
    return use.done(add(&stmt->diag, con, EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT, "dpi_set_subscribe_log. zlib load failed."));
  dpi_diag_clear(&stmt->diag);
  const i64 v[4] = {v1, v2, v3, v4};
  // len_word carries two 16-bit values. For 0x00020200 the low half gives w[0] = 512 and the high
  // half gives w[2] = 2, with last between them. The zlib check above tests for 0x10000 or more,
  // which is the same as a high half that is not 0.
  const i32 w[3] = {static_cast<i32>(len_word & 0xFFFFu), last, static_cast<i32>(len_word >> 16)};
  return use.done(one(
      con, &stmt->diag, ANY,
      [&](msgbuf* m) {
        dpi_req_set_subscribe_log(stmt, m, a, b, v, w);
        return 0;
      },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_nsimple(&stmt->diag, m, &con->cnvt)); }));
}

DPIRETURN dpi_clear_subscribe_log(dhstmt hstmt) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = stmt->con;
  // This call keeps its diagnostics on the connection, although it takes a statement. The caller
  // has to look for its errors there, not on the statement as after dpi_set_subscribe_log.
  dpi_diag_clear(&con->diag);
  return use.done(one(
      con, &con->diag, ANY,
      [&](msgbuf* m) {
        dpi_req_subscribe_log_cmd(stmt, m, DPI_CMD_CLEAR_SUBSCRIBE, -1, 0xFFFF);
        return 0;
      },
      [&](msgbuf* m) { return diag_parsed(dpi_resp_nsimple(&con->diag, m, &con->cnvt)); }));
}

namespace {

// Shared body of the two readers below, which hold the statement and clear its diagnostics first.
// len_io brings the room in buf and takes back the length from the parser. vals has to hold seven
// sdint8 values; t1 and t2 may be null.
DPIRETURN get_log(dpi_stmt* stmt, u16 cmd, i32 a, u16 b, udbyte* buf, udint4* len_io, sdint8* vals, udbyte* flag,
                  sdint8* t1, sdint8* t2) {
  dpi_con* con = stmt->con;
  // len_io is tested first because the buffer check next to it already reads through it.
  if (len_io == nullptr || !bytes_ok(buf, *len_io) || vals == nullptr || flag == nullptr)
    return add(&stmt->diag, con, DPI_ERR_INVALID_PARAM_VALUE);
  return one(
      con, &stmt->diag, ANY,
      [&](msgbuf* m) {
        dpi_req_subscribe_log_cmd(stmt, m, cmd, a, b);
        return 0;
      },
      [&](msgbuf* m) {
        i64 v[7] = {};
        dpi_log_time x{}, y{};
        u32 n = *len_io;
        // n goes back to the caller before the result is judged, so len_io can change on an error
        // too. buf and flag are written by the parser directly, whereas the seven values and the
        // times are handed over only on success.
        const i32 rc = dpi_resp_get_subscribe_log(&stmt->diag, m, &con->cnvt, buf, &n, v, flag, &x, &y);
        *len_io = n;
        if (rc < 0) return ERR;
        std::memcpy(vals, v, sizeof v);
        if (t1 != nullptr) *t1 = x.value;
        if (t2 != nullptr) *t2 = y.value;
        return OK;
      });
}

}  // namespace

DPIRETURN dpi_get_subscribe_log_orderly(dhstmt hstmt, udbyte* buf, sdint4 value, udint4* len_io, sdint8* vals,
                                        udbyte* flag, sdint8* t1, sdint8* t2) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&stmt->diag);
  // This form has no b parameter and sends 0xFFFF in its place, as dpi_clear_subscribe_log does.
  return use.done(get_log(stmt, DPI_CMD_GET_SUBSCRIBE_ORDERLY, value, 0xFFFF, buf, len_io, vals, flag, t1, t2));
}

DPIRETURN dpi_get_subscribe_log_singlely(dhstmt hstmt, udint2 b, udbyte* buf, sdint4 value, udint4* len_io,
                                         sdint8* vals, udbyte* flag, sdint8* t1, sdint8* t2) {
  const dpi_use use(hstmt, DPI_HNDL_STMT);
  dpi_stmt* stmt = stmt_of(hstmt);
  if (stmt == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = stmt->con;
  dpi_diag_clear(&stmt->diag);
  // The buffer must start on a 512-byte boundary: address 0x1200 is 9 times 512 and passes, 0x1210
  // leaves 16 and is refused. A null buffer passes here, and get_log then accepts it only with a
  // length of 0. The orderly form has no such rule.
  if (reinterpret_cast<uintptr_t>(buf) % SUB_ALIGN != 0) {
    add(&con->diag, con, DPI_ERR_INVALID_ARG);
    return use.done(ERR);
  }
  return use.done(get_log(stmt, DPI_CMD_GET_SUBSCRIBE_SINGLELY, value, b, buf, len_io, vals, flag, t1, t2));
}

DPIRETURN dpi_rio(dhcon hcon, udint2 kind, udbyte* data, udint4 len, udbyte* reply, udint4 reply_cap) {
  const dpi_use use(hcon, DPI_HNDL_CON);
  dpi_con* con = con_of(hcon);
  if (con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return use.done(add(&con->diag, con, DPI_ERR_CON_NOT_OPENED));
  if (!bytes_ok(data, len) || !bytes_ok(reply, reply_cap)) return use.done(add(&con->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  return use.done(one(
      con, &con->diag, ANY,
      [&](msgbuf* m) {
        // The reply buffer is given to the builder as well as to the parser, so it has to stay in
        // place for the whole exchange.
        dpi_req_rio(m, kind, data, len, reply, reply_cap);
        return 0;
      },
      [&](msgbuf* m) {
        // Any result from 0 up becomes plain success.
        const i32 rc = dpi_resp_rio(con, m, &con->cnvt, reply, reply_cap);
        if (rc >= 0) return OK;
        // The server's refusal is already recorded.
        if (rc != DPI_ERR_GENERAL) add(&con->diag, con, rc);
        return ERR;
      }));
}

DPIRETURN dpi_fill_loblctr(dhloblctr hlob, udbyte* bytes, udint4 len) {
  const dpi_use use(hlob, DPI_HNDL_LOB);
  auto* lob = static_cast<dpi_lob_locator*>(hlob);
  // The locator also needs a connection, because its settings decide how the bytes are read and
  // its language how errors are recorded.
  if (dpi_lob_is_valid(lob) == 0 || lob->con == nullptr) return use.done(DSQL_INVALID_HANDLE);
  dpi_con* con = lob->con;
  dpi_diag_clear(&lob->diag);
  // The order keeps bytes[0] from being read when there are no bytes. A first byte of 1 is refused
  // before the locator is changed, so its old content survives this error.
  if (bytes == nullptr || len == 0 || bytes[0] == 1) return use.done(add(&lob->diag, con, DPI_ERR_INVALID_PARAM_VALUE));
  // From here the old content is gone. The locator is given a BLOB type whatever it held before,
  // and its info is reset before the head is read into it.
  dpi_lob_clear(lob);
  lob->dtype = dpi_dtype_make(DSQL_BLOB, 0x7FFFFFFF, 0, nullptr, 0);
  lob->assigned = 1;
  dpi_reset_lob_info(&lob->info);
  // The first server's flag is needed to interpret the bytes, so they have to come from a server
  // with the same setting.
  const i32 rc = dpi_read_outrow_lob_info(con, &lob->info, bytes, len, con->svr[0].lob_ids_flag);
  if (rc < 0) {
    // Takes back the mark set above, so a locator whose head could not be read does not count as
    // assigned.
    lob->assigned = 0;
    return use.done(add(&lob->diag, con, rc));
  }
  return use.done(OK);
}

}  // extern "C"
