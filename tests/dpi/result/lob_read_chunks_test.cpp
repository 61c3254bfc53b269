// LOB reads across several GET_LOB_DATA chunks of the test peer's demo
// store whose value ends before the read expects it to: another session
// cuts the value between two chunks of the read, or a faulty server never
// marks its last chunk or answers an empty chunk that is not the last.
// A read that placed text returns it with 0 (never 100, "nothing at
// start"), its units and bytes written, the text terminated; a read whose
// first chunk is empty places an empty, terminated text; none of them asks
// for more than one chunk past the last one that brought text.  The same
// for dpi_lob_read, dpi_lob_readW and dpi_lob_readW3.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"

namespace {

constexpr int ROWS = 3;
constexpr size_t NOTE_CHARS = 12000;  // two chunks of 8,192 characters at most
constexpr uint16_t GET_LOB_DATA = 32;

// One of the three read calls: start 1, as much as fits; *bytes stays -99
// for the call without that output.
struct read_call {
  const char* name;
  slength unit;  // bytes a character of the note takes in the buffer
  std::function<DPIRETURN(dhloblctr, void*, slength, slength*, slength*)> run;
};

const read_call CALLS[] = {
    {"dpi_lob_read", 1,
     [](dhloblctr l, void* b, slength cap, slength* units, slength*) {
       return dpi_lob_read(l, 1, DSQL_C_NCHAR, 0, b, cap, units);
     }},
    {"dpi_lob_readW", 2,
     [](dhloblctr l, void* b, slength cap, slength* units, slength*) {
       return dpi_lob_readW(l, 1, DSQL_C_NCHAR, 0, b, cap, units);
     }},
    {"dpi_lob_readW3", 2,
     [](dhloblctr l, void* b, slength cap, slength* units, slength* bytes) {
       return dpi_lob_readW3(l, 1, DSQL_C_NCHAR, 0, b, cap, units, bytes);
     }},
};

struct LobReadChunks : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  std::string note;
  // The session that reads (con) and the one that cuts (other), each with
  // a locator of every row's note.
  dhcon other = nullptr;
  dhstmt stmt = nullptr, other_stmt = nullptr;
  dhloblctr loc[ROWS] = {}, other_loc[ROWS] = {};
  slength ind[ROWS] = {}, other_ind[ROWS] = {};

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = true;  // the cutting session is served while the reader waits
    peer = &start_peer(po);
    demo = std::make_unique<qzp::peer_demo>(*peer, qzp::demo_options{});
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    for (size_t i = 0; i < NOTE_CHARS; ++i) note += static_cast<char>('a' + i % 26);
    const std::string notes[ROWS] = {note, note, note};
    make_note_table(stmt, notes, ROWS);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(env, &other), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(other, sb(addr(*peer).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(other, &other_stmt), DSQL_SUCCESS);
    select_notes(stmt, loc, ind);
    if (HasFatalFailure()) return;
    select_notes(other_stmt, other_loc, other_ind);
  }
  void TearDown() override {
    peer->on_reply({});
    for (int i = 0; i < ROWS; ++i) {
      if (loc[i] != nullptr) dpi_free_lob_locator(loc[i]);
      if (other_loc[i] != nullptr) dpi_free_lob_locator(other_loc[i]);
    }
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (other_stmt != nullptr) dpi_free_stmt(other_stmt);
    if (other != nullptr) {
      dpi_logout(other);
      EXPECT_EQ(dpi_free_con(other), DSQL_SUCCESS);
    }
    CoreFixture::TearDown();
  }
  static void select_notes(dhstmt s, dhloblctr* locs, slength* inds) {
    for (int i = 0; i < ROWS; ++i) ASSERT_EQ(dpi_alloc_lob_locator(s, &locs[i]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(ROWS), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(s, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(s, 1, DSQL_C_LOB_HANDLE, locs, sizeof locs[0], inds), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(s, &n), DSQL_SUCCESS);
    ASSERT_EQ(n, static_cast<ulength>(ROWS));
    dpi_close_cursor(s);
  }

  // What a read placed: the result, the units and bytes written (-99 when
  // not), the text (as one byte a character) and whether a terminator
  // follows it.
  struct read_out {
    DPIRETURN rc;
    slength units, bytes;
    std::string text;
    bool terminated;
  };
  static read_out read(const read_call& c, dhloblctr l) {
    const size_t cap = (NOTE_CHARS + 1) * static_cast<size_t>(c.unit) + 64;
    std::vector<char> buf(cap, 'X');
    read_out o{0, -99, -99, {}, false};
    o.rc = c.run(l, buf.data(), static_cast<slength>(cap), &o.units, &o.bytes);
    size_t n = 0;
    while (n + static_cast<size_t>(c.unit) <= cap && buf[n * static_cast<size_t>(c.unit)] != 'X' &&
           buf[n * static_cast<size_t>(c.unit)] != '\0')
      o.text += buf[n++ * static_cast<size_t>(c.unit)];
    const size_t end = n * static_cast<size_t>(c.unit);
    o.terminated = end + static_cast<size_t>(c.unit) <= cap && buf[end] == '\0' && buf[end + c.unit - 1] == '\0';
    return o;
  }
};

// The reply to a GET_LOB_DATA request rewritten as an empty chunk that
// is not the last.
void empty_chunk(qzp::bytes& reply) {
  qzp::header h = qzp::decode_header(reply.data());
  h.ret = 0;
  const qzp::bytes fresh = qzp::encode_lob_read_reply(0, {}, 0, 0, 0, true, 0);
  reply = qzp::message(h, qzp::bytes(fresh.begin() + 64, fresh.end()));
}

uint16_t command_of(const qzp::bytes& req) { return static_cast<uint16_t>(req[4] | (req[5] << 8)); }

}  // namespace

// The reader's first chunk goes out with the whole value; before it
// arrives the other session cuts the value to 100 characters, so the
// reader's next request finds nothing at its position.  The read returns
// the 8,192 characters of its first chunk, terminated, with 0.
TEST_F(LobReadChunks, AValueCutBetweenTwoChunksEndsTheTextPlaced) {
  for (int i = 0; i < ROWS; ++i) {
    const read_call& c = CALLS[i];
    SCOPED_TRACE(c.name);
    std::atomic<bool> armed{true};
    dhloblctr cutter = other_loc[i];
    peer->on_reply([&](const qzp::bytes& req, qzp::bytes&) {
      if (command_of(req) != GET_LOB_DATA || !armed.exchange(false)) return;
      udint8 after = 0;
      EXPECT_EQ(dpi_lob_truncate2(cutter, 100, &after), DSQL_SUCCESS);
      EXPECT_EQ(after, 100u);
    });
    const int asked = demo->count(GET_LOB_DATA);
    const read_out o = read(c, loc[i]);
    peer->on_reply({});
    EXPECT_FALSE(armed.load());  // the premise: the value was cut during the read
    EXPECT_EQ(demo->count(GET_LOB_DATA) - asked, 2);
    EXPECT_EQ(o.rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc[i]);
    EXPECT_EQ(o.units, 8192);
    EXPECT_EQ(o.bytes, i == 2 ? 8192 * c.unit : -99);
    EXPECT_EQ(o.text, note.substr(0, 8192));
    EXPECT_TRUE(o.terminated);
    // The value is what the other session left.
    EXPECT_EQ(read(c, loc[i]).text, note.substr(0, 100));
  }
}

// A faulty server: it never marks its last chunk, it answers the request
// past the value's end with an empty chunk that is not the last either,
// or every chunk it sends is empty and not the last.  A read that placed
// text returns all of it with 0; one whose first chunk is empty places an
// empty, terminated text and returns 0 with 0 units; no read asks for more
// than one chunk past the text.
TEST_F(LobReadChunks, AServerThatNeverEndsItsValueCannotHoldTheRead) {
  enum fault { NEVER_LAST, EMPTY_AT_END, ALL_EMPTY };
  const struct {
    const char* what;
    fault f;
    size_t chars;  // the characters read
    int asked;     // GET_LOB_DATA requests of the read
  } faults[] = {{"never last", NEVER_LAST, NOTE_CHARS, 3},
                {"empty chunk past the end", EMPTY_AT_END, NOTE_CHARS, 3},
                {"empty chunks only", ALL_EMPTY, 0, 1}};
  for (const auto& f : faults) {
    peer->on_reply([&](const qzp::bytes& req, qzp::bytes& reply) {
      if (command_of(req) != GET_LOB_DATA) return;
      const int32_t ret = qzp::decode_header(reply.data()).ret;
      if (f.f == ALL_EMPTY || (f.f == EMPTY_AT_END && ret == 100)) {
        empty_chunk(reply);
      } else if (ret == 0) {
        reply[64] = 0;  // the last-chunk flag
      }
    });
    for (int i = 0; i < ROWS; ++i) {
      const read_call& c = CALLS[i];
      SCOPED_TRACE(std::string(f.what) + ", " + c.name);
      const int asked = demo->count(GET_LOB_DATA);
      const read_out o = read(c, loc[i]);
      EXPECT_EQ(demo->count(GET_LOB_DATA) - asked, f.asked);
      EXPECT_EQ(o.rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc[i]);
      EXPECT_EQ(o.units, static_cast<slength>(f.chars));
      EXPECT_EQ(o.bytes, i == 2 ? static_cast<slength>(f.chars) * c.unit : -99);
      EXPECT_EQ(o.text, note.substr(0, f.chars));
      EXPECT_TRUE(o.terminated);
    }
    peer->on_reply({});
  }
}
