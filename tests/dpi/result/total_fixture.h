// The fixture of the row-total tests: a table T of 300 rows (ID 1..300)
// behind a demo peer that answers at most 100 rows a reply, in the row or
// the batch form; the rows read through a bound column or with nothing
// bound; a new session per case with reply validation on or off.  The
// teardown clears the reply hook a case left on the peer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"

namespace {

constexpr int TOTAL_T_ROWS = 300;
constexpr ulength TOTAL_ROWSET_MAX = 100;

struct TotalFixture : CoreFixture {
  const bool batch;
  const bool bound;
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;
  sdint4 ids[TOTAL_ROWSET_MAX];
  slength ind[TOTAL_ROWSET_MAX];

  TotalFixture(bool batch_form, bool bound_column) : batch(batch_form), bound(bound_column) {}

  void SetUp() override {
    CoreFixture::SetUp();
    peer = &start_peer();
    qzp::demo_options o;
    o.batch = batch;
    o.max_reply_rows = 100;
    demo = std::make_unique<qzp::peer_demo>(*peer, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int id = 1; id <= TOTAL_T_ROWS; ++id) data.push_back({int_cell(id)});
    demo->load("T", {{"ID", 7, 4, 0}}, data);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // A new session (a reply the validator refuses ends the one it came on)
  // and a statement on it.
  void fresh(bool validated) {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    static_cast<dpi_con*>(con)->msg_validate = validated ? 1 : 0;
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }

  // The form and read part of an instance's name.
  static std::string form_name(bool batch_form, bool bound_column) {
    return std::string(batch_form ? "Batch" : "Rows") + "_" + (bound_column ? "Bound" : "NothingBound");
  }
};

}  // namespace
