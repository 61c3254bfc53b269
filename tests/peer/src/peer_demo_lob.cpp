// The demo store's writes into LOB values kept in their rows (see
// peer_demo.h; GET_LOB_DATA reads them the same way, in lob_cmd).  A
// locator of such a value names no stored LOB of its own:
// SET_LOB_DATA and LOB_TRUNCATE find the value by the row reference they
// carry (table id, column id from 1, and the ROWID when the row forms
// carry it, else the row the value's LOB id names) and write into or cut
// the row's cell, starting from the value stored there.  The value stays in the row while it fits
// inrow_max (the reply's first start word -1 says so) and moves out of the
// row, with a LOB id of its own, once it grows past it.  Like every LOB
// write of the store it changes the row in place, outside transactions: a
// row the session changed or added in its open transaction is written in
// the session's image.
#include <algorithm>
#include <cstdint>

#include "peer_demo.h"

namespace qzp {

namespace {

// The row number a ROWID of the row reference gives (0 none): the 12-byte
// form carries it in its last six bytes, big-endian; the old 8-byte form
// below protocol level 9 is the number itself, little-endian.
int64_t row_number(const bytes& rid) {
  int64_t n = 0;
  if (rid.size() == 12) {
    for (size_t b = 6; b < 12; ++b) n = (n << 8) | rid[b];
    return n;
  }
  uint64_t u = 0;
  for (size_t b = 0; b < rid.size() && b < 8; ++b) u |= static_cast<uint64_t>(rid[b]) << (8 * b);
  return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
}

}  // namespace

peer_demo::row_t* peer_demo::row_for_write(table& tb, int64_t session, int64_t at) {
  // The row the session sees is the one it writes; the table is its own.
  return const_cast<row_t*>(visible(tb, own_tx(session, tb, false), at));
}

std::optional<bytes> peer_demo::in_row_cell(int32_t tab, int16_t col, const bytes& rid, int64_t id,
                                            int64_t session, in_row_ref* at) {
  table* tb = nullptr;
  for (auto& [name, t] : tables_)
    if (table_id_of(t) == tab) tb = &t;
  if (tb == nullptr || col < 1 || static_cast<size_t>(col) > tb->cols.size() ||
      (tb->cols[static_cast<size_t>(col - 1)].type != 12 && tb->cols[static_cast<size_t>(col - 1)].type != 19))
    return error(-6001, "no LOB column for the row reference");
  // Without the extension the locator has no ROWID of the row: its LOB id
  // names the row.
  const int64_t number = opt_.ext ? row_number(rid) : id > INROW_LOB_BASE ? id - INROW_LOB_BASE : 0;
  row_t* row = row_for_write(*tb, session, number - 1);
  if (row == nullptr) return error(-7035, "Invalid ROWID");
  *at = in_row_ref{tb, &(*row)[static_cast<size_t>(col - 1)], number};
  return std::nullopt;
}

// SET_LOB_DATA: CLOB flag, piece flags, LOB id, five words, current length,
// table id, column id, ROWID, position (0-based), data.
std::optional<bytes> peer_demo::write_in_row(const bytes& req, int64_t session) {
  reader r(req, 64);
  const bool clob = r.u8() != 0;
  r.u8();
  const int64_t id = static_cast<int64_t>(r.u64());
  r.raw(2 + 2 + 4 + 2 + 4);
  if (opt_.lob64) r.u64(); else r.u32();
  const int32_t tab = r.i32();
  const int16_t col = static_cast<int16_t>(r.u16());
  const bytes rid = r.raw(opt_.level < 9 ? 8 : 12);
  const int64_t pos = opt_.lob64 ? static_cast<int64_t>(r.u64()) : r.u32();
  const bytes data = r.lv32_bytes();
  // A stored LOB, or a locator without a row reference: lob_cmd's.
  if (!r.ok || lobs_.count(id) != 0 || tab == -1) return std::nullopt;
  in_row_ref at{};
  if (auto refused = in_row_cell(tab, col, rid, id, session, &at)) return *refused;
  cell& c = *at.c;
  bytes v = c.lob_id >= 0 ? lobs_[c.lob_id] : (c.null ? bytes{} : c.v);
  if (auto refused = write_units(v, clob, pos, data)) return *refused;
  c.null = false;
  c.v = v;
  ++at.tb->stamp;
  const bool out = v.size() > opt_.inrow_max;
  if (out) {
    if (c.lob_id < 0) {
      c.lob_id = next_lob_++;
      note_stored(v.size());
    }
    lobs_[c.lob_id] = v;
    marks_.erase(c.lob_id);
  }
  const int64_t units = clob ? chars_of(data, 0, data.size()) : static_cast<int64_t>(data.size());
  writer w;
  w.i32(static_cast<int32_t>(units)).u64(static_cast<uint64_t>(out ? c.lob_id : INROW_LOB_BASE + at.number));
  if (out)
    w.u16(0).u16(0).i32(0);
  else
    w.u16(0xFFFF).u16(0xFFFF).i32(-1);  // start word 1 of -1: the value is in the row
  w.u16(0).i32(0);
  if (opt_.lob64)
    w.u64(static_cast<uint64_t>(pos + units));
  else
    w.u32(static_cast<uint32_t>(pos + units));
  header a;
  return message(a, w.b);
}

// LOB_TRUNCATE: CLOB flag, LOB id, three words, table id, column id,
// ROWID, new length.  The value is cut at that many units (characters of
// a CLOB, as the server counts them); a length at or past the end leaves
// it whole.  The reply gives the length it has then and its LOB id.
std::optional<bytes> peer_demo::truncate_in_row(const bytes& req, int64_t session) {
  reader r(req, 64);
  const bool clob = r.u8() != 0;
  const int64_t id = static_cast<int64_t>(r.u64());
  r.raw(2 + 2 + 4);
  const int32_t tab = r.i32();
  const int16_t col = static_cast<int16_t>(r.u16());
  const bytes rid = r.raw(opt_.level < 9 ? 8 : 12);
  const int64_t nl = opt_.lob64 ? static_cast<int64_t>(r.u64()) : r.u32();
  if (!r.ok || lobs_.count(id) != 0 || tab == -1) return std::nullopt;
  in_row_ref at{};
  if (auto refused = in_row_cell(tab, col, rid, id, session, &at)) return *refused;
  cell& c = *at.c;
  bytes& v = c.lob_id >= 0 ? lobs_[c.lob_id] : c.v;
  const size_t cut = clob ? byte_of_char(v, nl) : std::min<size_t>(static_cast<size_t>(nl), v.size());
  v.resize(std::min(cut, v.size()));
  if (c.lob_id >= 0) marks_.erase(c.lob_id);
  ++at.tb->stamp;
  writer w;
  const int64_t len = clob ? chars_of(v, 0, v.size()) : static_cast<int64_t>(v.size());
  if (opt_.lob64)
    w.u64(static_cast<uint64_t>(len));
  else
    w.u32(static_cast<uint32_t>(len));
  w.u64(static_cast<uint64_t>(c.lob_id >= 0 ? c.lob_id : INROW_LOB_BASE + at.number));
  header a;
  return message(a, w.b);
}

std::vector<bytes> peer_demo::stored(const std::string& table_name, const std::string& col) {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<bytes> out;
  auto it = tables_.find(table_name);
  if (it == tables_.end()) return out;
  size_t j = 0;
  while (j < it->second.cols.size() && it->second.cols[j].name != col) ++j;
  if (j == it->second.cols.size()) return out;
  for (const auto& row : it->second.rows) {
    if (row.empty()) continue;
    const cell& c = row[j];
    auto lob = c.lob_id >= 0 ? lobs_.find(c.lob_id) : lobs_.end();
    out.push_back(lob != lobs_.end() ? lob->second : c.null ? bytes{} : c.v);
  }
  return out;
}

}  // namespace qzp
