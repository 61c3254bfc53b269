// Shared pieces of the statement-command tests: a connection with one
// statement, replies made by the peer's encoder put where the receiving
// side leaves them.
#pragma once

#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_validate.h"
#include "peer_stmt.h"
#include "qz/charset.h"
#include "wire_test_util.h"

struct stmt_fixture : con_fixture {
  dpi_stmt* stmt = nullptr;
  void SetUp() override {
    con_fixture::SetUp();
    con->proto_level = 22;
    con->svr[0].svr_ver_num = 0x08010000;
    stmt = static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt)));
    dpi_stmt_init(stmt, con);
    stmt->svr_stmt_id[0] = 7;
    stmt->svr_stmt_id[1] = 9;
  }
  void TearDown() override {
    dpi_stmt_deinit(stmt);
    std::free(stmt);
    con_fixture::TearDown();
  }
  // Puts the reply into the buffer (request left in place) and validates
  // it as the reply to cmd.
  i32 reply(u16 cmd, const bytes& r) {
    put_reply(buf, r);
    if (buf->stmt == nullptr) buf->stmt = stmt;
    if (buf->svr_sel < 0) buf->svr_sel = 0;
    return dpi_msg_validate(cmd, buf, con);
  }
  std::vector<i32> stmt_codes() {
    std::vector<i32> out;
    for (u32 i = 1; i <= stmt->diag.count; ++i) out.push_back(dpi_get_diag_nth_rec(&stmt->diag, i)->code);
    return out;
  }
  const dpi_diag_rec* stmt_rec(u32 n) { return dpi_get_diag_nth_rec(&stmt->diag, n); }
};

inline bytes str_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }
