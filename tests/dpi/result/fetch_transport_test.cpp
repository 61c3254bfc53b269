// A forward-only query read to its end over every transport of the
// loopback peer, in row and in batch form, with nothing bound (the fetch
// only counts rows, as a row counter does), with get data, and with bound
// columns: results that the opening reply holds whole (100 rows), that
// need a FETCH for their last row (101) and for most of them (1,000), in
// rowsets of 1, 101 and 1,000 rows.  Every fetch must give the rows left
// up to the rowset, every value read must be its row's, and the end must
// come after the last row.  Get data reads every row of rowsets of one;
// on a larger rowset a forward-only cursor refuses it, and the fetch
// alone is checked.
#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

enum class reads { NOTHING_BOUND, GET_DATA, BOUND_COLUMNS };

const char* name_of(reads r) {
  switch (r) {
    case reads::NOTHING_BOUND: return "NothingBound";
    case reads::GET_DATA: return "GetData";
    case reads::BOUND_COLUMNS: return "BoundColumns";
  }
  return "";
}

constexpr int TABLE_ROWS[] = {100, 101, 1000};
constexpr ulength ROWSETS[] = {1, 101, 1000};
constexpr slength TEXT_ROOM = 32;

// Row i of every table: ID 7 * i + 1, S "row <i>" (NULL every 10th row).
sdint4 id_of(int i) { return 7 * i + 1; }
bool null_at(int i) { return i % 10 == 9; }
std::string text_of(int i) { return "row " + std::to_string(i); }

// The certificates of the TLS cases, made once for the program (empty
// when they could not be made).
std::string tls_certs() {
  static TempDir dir{"qzcertsft"};
  static const bool made = make_certs(dir.path, "ca");
  return made ? dir.path : std::string();
}

struct FetchTransport : CoreFixture, ::testing::WithParamInterface<std::tuple<via, bool, reads>> {
  TempDir ipc_home{"qzipcft"};
  TempDir sock{"qzsockft", TempDir::SOCKETS};
  std::unique_ptr<EnvGuard> home;
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  via link = std::get<0>(GetParam());
  bool batch = std::get<1>(GetParam());
  reads how = std::get<2>(GetParam());

  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    CoreFixture::TearDown();
    demo.reset();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // The in-process peer on the link with tables T100, T101 and T1000,
  // logged in to.
  ::testing::AssertionResult open() {
    // QZ_HOME keys the IPC objects; for RDMA it leads to the stand-in verbs
    // and connection-manager libraries.
    home = std::make_unique<EnvGuard>("QZ_HOME", link == via::RDMA ? std::string(QZT_RDMA_STUB_HOME) : ipc_home.path);
    qzp::peer_options po;
    po.threaded = link == via::RDMA;
    po.record_requests = false;
    const std::string certs = link == via::TLS ? tls_certs() : std::string();
    if (link == via::TLS) {
      if (certs.empty()) return ::testing::AssertionFailure() << "no certificates";
      po.tls_kind = 1;
      po.tls_dir = certs + "/server";
    }
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    if (!start_on(p, link, sock.path)) return ::testing::AssertionFailure() << "the peer did not start";
    qzp::demo_options opt;
    opt.batch = batch;
    demo = std::make_unique<qzp::peer_demo>(p, opt);
    for (const int n : TABLE_ROWS) {
      std::vector<std::vector<qzp::peer_demo::cell>> rows;
      for (int i = 0; i < n; ++i) rows.push_back({int_cell(id_of(i)), null_at(i) ? null_cell() : text_cell(text_of(i))});
      demo->load("T" + std::to_string(n), {{"ID", 7, 4, 0}, {"S", 2, 20, 0}}, rows);
    }
    const std::string server = client_on(con, link, p);
    const std::string client_dir = certs + "/client";
    dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(link == via::TLS ? client_dir.c_str() : ""), DSQL_NTS);
    if (login(server) != DSQL_SUCCESS) return ::testing::AssertionFailure() << "login: " << text();
    if (dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return ::testing::AssertionFailure() << "no statement";
    return ::testing::AssertionSuccess();
  }

  // Row i's values as read into (id, its indicator, text, its indicator).
  static void expect_row(int i, sdint4 id, slength id_ind, const char* s, slength s_ind) {
    EXPECT_EQ(id_ind, 4) << "row " << i;
    EXPECT_EQ(id, id_of(i)) << "row " << i;
    if (null_at(i)) {
      EXPECT_EQ(s_ind, DSQL_NULL_DATA) << "row " << i;
    } else {
      EXPECT_EQ(s_ind, static_cast<slength>(text_of(i).size())) << "row " << i;
      EXPECT_EQ(std::string(s), text_of(i)) << "row " << i;
    }
  }

  // SELECT of table T<rows> in rowsets of set rows, read to its end.
  void read_all(int rows, ulength set) {
    SCOPED_TRACE(testing::Message() << rows << " rows, rowset " << set);
    // A case that failed half-way left its cursor open and columns bound.
    dpi_close_cursor(stmt);
    dpi_unbind_columns(stmt);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(set), 0), DSQL_SUCCESS);
    const std::string sql = "SELECT ID, S FROM T" + std::to_string(rows);
    ASSERT_EQ(dpi_exec_direct(stmt, sb(sql.c_str())), DSQL_SUCCESS) << stmt_text();
    std::vector<sdint4> ids(set);
    std::vector<char> texts(set * TEXT_ROOM);
    std::vector<slength> id_ind(set), s_ind(set);
    if (how == reads::BOUND_COLUMNS) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, id_ind.data()), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, texts.data(), TEXT_ROOM, s_ind.data()), DSQL_SUCCESS);
    }
    int n = 0;
    for (;;) {
      const ulength want = std::min<ulength>(set, static_cast<ulength>(rows - n));
      ulength got = 0;
      const DPIRETURN rc = dpi_fetch(stmt, &got);
      if (want == 0) {
        EXPECT_EQ(rc, DSQL_NO_DATA) << stmt_text();
        break;
      }
      ASSERT_EQ(rc, DSQL_SUCCESS) << "after " << n << " rows: " << stmt_text();
      ASSERT_EQ(got, want) << "after " << n << " rows";
      if (how == reads::GET_DATA) {
        sdint4 id = 0;
        char s[TEXT_ROOM] = {};
        slength ii = 0, si = 0;
        if (set > 1) {
          EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &id, 4, &ii), DSQL_ERROR);
          EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_CURSOR_POSITION});
        } else {
          ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &id, 4, &ii), DSQL_SUCCESS) << "row " << n << ": " << stmt_text();
          ASSERT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, s, TEXT_ROOM, &si), DSQL_SUCCESS) << stmt_text();
          expect_row(n, id, ii, s, si);
        }
      } else if (how == reads::BOUND_COLUMNS) {
        for (ulength k = 0; k < got; ++k)
          expect_row(n + static_cast<int>(k), ids[k], id_ind[k], &texts[k * TEXT_ROOM], s_ind[k]);
      }
      n += static_cast<int>(got);
    }
    EXPECT_EQ(n, rows);
  }
};

}  // namespace

TEST_P(FetchTransport, ForwardOnlyReadsEveryRow) {
  ASSERT_TRUE(open());
  for (const int rows : TABLE_ROWS)
    for (const ulength set : ROWSETS) read_all(rows, set);
}

INSTANTIATE_TEST_SUITE_P(Transports, FetchTransport,
                         ::testing::Combine(::testing::Values(via::TCP, via::UNIX, via::TLS, via::IPC, via::UDP_SINGLE,
                                                              via::UDP_MULTI, via::RDMA),
                                            ::testing::Bool(),
                                            ::testing::Values(reads::NOTHING_BOUND, reads::GET_DATA,
                                                              reads::BOUND_COLUMNS)),
                         [](const ::testing::TestParamInfo<std::tuple<via, bool, reads>>& i) {
                           return std::string(name_of(std::get<0>(i.param))) + "_" +
                                  (std::get<1>(i.param) ? "Batch" : "Rows") + "_" + name_of(std::get<2>(i.param));
                         });
