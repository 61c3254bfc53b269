// The peer's statement-command codec (see peer_stmt.h).
#include "peer_stmt.h"

#include <cstring>

namespace qzp {

// Builds statement replies byte by byte and takes execute requests apart again. Each encoder fills
// the fixed offsets of a header, collects the body in a writer and joins the two through
// message(); the put_ functions append to a writer of the caller, so records, values and trees can
// be strung together. The decoder walks a request after its 64-byte head and must end exactly on
// its last byte. The code table at the end serves set_reply_code, which patches a finished reply
// in place from the type word the encoders put at byte 20.
void put_desc(writer& w, const desc_rec& d) {
  w.u32(d.type).i32(d.prec).u32(d.scale).i32(d.nullable).u16(d.flags).i32(d.svr_value).u16(d.mode);
  w.u16(static_cast<uint16_t>(d.name.size())).u16(static_cast<uint16_t>(d.type_name.size()));
  w.u16(static_cast<uint16_t>(d.tab.size())).u16(static_cast<uint16_t>(d.sch.size()));
  w.raw(d.name).raw(d.type_name).raw(d.tab).raw(d.sch);
  // The fifth text carries its length right before its bytes, unlike the four above, and is
  // written when base is set, whatever flags says; the caller keeps the two in step.
  if (d.base) w.u16(static_cast<uint16_t>(d.base->size())).raw(*d.base);
  if (d.flags & 0x0002) w.i32(d.table_id).u16(static_cast<uint16_t>(d.col_id));
  if (d.flags & 0x0200) {
    w.i32(d.key_id).u16(static_cast<uint16_t>(d.key_name.size())).raw(d.key_name);
    // Bit 0x1000 counts only together with 0x0200, since the search byte closes the key part.
    if (d.flags & 0x1000) w.u8(d.search);
  }
}

void put_tree_scalar(writer& w, int32_t code, int32_t prec, int32_t scale) { w.i32(code).i32(prec).i32(scale); }

void put_tree_class(writer& w, const std::string& name, int32_t kind, int32_t head0) {
  w.i32(119).u16(static_cast<uint16_t>(name.size())).raw(name).i32(0).u32(0).i32(kind).i32(0);
  if (kind == 4) {
    w.i32(head0).i32(0).u16(0).u16(1).i32(0);  // collection kind 1: nested table
    put_tree_scalar(w, 7, 4, 0);
  } else {
    w.u16(1);
    put_tree_scalar(w, 2, 10, 0);
  }
}

void put_tree_nested(writer& w, int depth) {
  // Each level writes an opening of 27 bytes (4 + 2 + 1 + 20) and one scalar ends them all; depth
  // 0 leaves the bare scalar.
  for (int i = 0; i < depth; ++i) {
    w.i32(117).u16(1).raw("A");
    for (int k = 0; k < 20; ++k) w.u8(0);
  }
  put_tree_scalar(w, 7, 4, 0);
}

void put_value(writer& w, const std::optional<bytes>& v, bool long_form) {
  if (!v) {
    w.u16(0xFFFE);
    return;
  }
  // Lengths from 0xFFFA on take the long form, because words such as 0xFFFA, 0xFFFB and 0xFFFE
  // mark special values. An empty value is length 0 and stays distinct from NULL.
  if (long_form || v->size() >= 0xFFFA)
    w.u16(0xFFFF).i32(static_cast<int32_t>(v->size()));
  else
    w.u16(static_cast<uint16_t>(v->size()));
  w.raw(*v);
}

bytes encode_prepare_reply(const prepare_reply& r) {
  header h;
  h.cmd = 0;
  h.ret = r.ret;
  h.stmt_id = r.stmt_id;
  h.put_u16(20, r.stmt_type);
  h.put_u16(22, static_cast<uint16_t>(r.params.size()));
  h.put_u16(24, static_cast<uint16_t>(r.cols.size()));
  h.put_i32(34, r.trx);
  writer w;
  // A negative ret replaces the whole body with the error record, though the head still carries
  // the counts; zero and positive codes keep the records.
  if (r.ret < 0) {
    put_err_record(w, "", "", "", r.err);
    return message(h, w.b);
  }
  for (const auto& d : r.params) put_desc(w, d);
  for (const auto& d : r.cols) put_desc(w, d);
  w.raw(r.trees);
  return message(h, w.b);
}

bytes encode_exec_reply(const exec_reply& r) {
  header h;
  h.cmd = r.code;
  h.ret = r.ret;
  h.stmt_id = r.stmt_id;
  h.put_u16(20, r.stmt_type);
  h.put_u16(22, r.cols);
  // The 64-bit row count goes out low half first: 0x100000002 rows give 2 at byte 24 and 1 at byte
  // 28.
  h.put_i32(24, static_cast<int32_t>(r.rows));
  h.put_i32(28, static_cast<int32_t>(r.rows >> 32));
  h.put_u16(32, r.n_out);
  h.at(34) = r.updatable;
  h.put_i32(35, static_cast<int32_t>(r.rows_in_reply));
  h.put_i32(39, static_cast<int32_t>(r.print.size()));
  h.at(43) = r.form;
  if (r.form == 2) h.put_u16(44, r.col_pos);
  // The old ROWID covers bytes 43 to 50, so it has to come after form and col_pos, which it
  // overwrites. It must hold at least 8 bytes.
  if (r.old_rowid)
    for (size_t i = 0; i < 8; ++i) h.at(43 + i) = (*r.old_rowid)[i];
  h.put_i32(51, r.exec_id);
  h.put_i32(55, static_cast<int32_t>(r.cache_end));
  h.at(59) = r.flags;
  h.put_i32(60, r.trx);
  writer w;
  // On an error the print text follows the error record; otherwise it opens the body. Its length
  // stands at byte 39 in both cases.
  if (r.ret < 0) {
    put_err_record(w, "", "", "", r.err);
    w.raw(r.print);
    return message(h, w.b);
  }
  w.raw(r.print).raw(r.part);
  return message(h, w.b);
}

void put_warn_block(writer& w, const std::vector<row_warn>& e) {
  w.u32(0).u32(static_cast<uint32_t>(e.size()));
  for (const auto& x : e) w.u32(x.row).i32(x.code).u16(static_cast<uint16_t>(x.text.size())).raw(x.text);
}

bytes encode_fetch_reply(int32_t ret, int64_t total, uint32_t rows, const bytes& body, uint32_t skip) {
  header h;
  h.ret = ret;
  h.put_i32(20, static_cast<int32_t>(total));
  h.put_i32(24, static_cast<int32_t>(total >> 32));
  h.put_i32(28, static_cast<int32_t>(rows));
  h.put_i32(39, static_cast<int32_t>(skip));
  writer w;
  // Filler before the rows: a reader that ignores the skip count at byte 39 would take these bytes
  // for row data.
  for (uint32_t i = 0; i < skip; ++i) w.u8(0xEE);
  w.raw(body);
  return message(h, w.b);
}

bytes make_package(uint32_t n, uint8_t fill) {
  bytes p(n, fill);
  // Writes n little-endian at bytes 6 to 9, as far as the package reaches: 300 gives 2C 01 00 00,
  // while a package of 8 bytes gets just the low two.
  for (int i = 0; i < 4 && 6u + i < n; ++i) p[6 + i] = static_cast<uint8_t>(n >> (8 * i));
  return p;
}

bytes make_rowid(uint16_t node, uint32_t part, int64_t row) {
  bytes r(12);
  r[0] = static_cast<uint8_t>(node >> 8);
  r[1] = static_cast<uint8_t>(node);
  for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<uint8_t>(part >> (24 - 8 * i));
  // Keeps the low 48 bits of the row. Node 1, partition 2, row 3 gives 00 01, 00 00 00 02, 00 00
  // 00 00 00 03.
  for (int i = 0; i < 6; ++i) r[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(row) >> (40 - 8 * i));
  return r;
}

bytes encode_rows(const std::vector<std::vector<std::optional<bytes>>>& rows, const rows_opt& opt) {
  writer w;
  int64_t k = 0;
  for (const auto& row : rows) {
    const size_t n = row.size();
    const size_t rid = opt.level < 9 ? 8 : 12;
    // Offsets count from the start of the record: two fields with a 12-byte ROWID make a head of 2
    // + 12 + 4 = 18, so the first offset is 18. The fields go to a writer of their own because
    // their offsets precede them.
    const size_t head = 2 + rid + 2 * n;
    writer f;
    std::vector<uint16_t> offs;
    for (const auto& v : row) {
      offs.push_back(static_cast<uint16_t>(head + f.b.size()));
      put_value(f, v, opt.long_form && v.has_value());
    }
    const size_t len = head + f.b.size();
    // A record too long for 16 bits gets 0 as well, which sends the reader through the fields.
    w.u16(opt.given_len && len <= 0xFFFF ? static_cast<uint16_t>(len) : 0);
    if (rid == 12) {
      w.raw(make_rowid(1, 2, opt.rowid_base + k));
    } else {
      w.u64(static_cast<uint64_t>(opt.rowid_base + k));
    }
    for (uint16_t o : offs) w.u16(o);
    w.raw(f.b);
    ++k;
  }
  return w.b;
}

bool decode_exec_req(const bytes& msg, exec_req* out, std::string* why, int proto_level) {
  // Fields of out are appended to, so pass a fresh exec_req; after a failure it may be partly
  // filled.
  if (msg.size() < 64) return *why = "short", false;
  out->h = decode_header(msg.data());
  reader r(msg, 64);
  if (out->h.cmd == 91) {
    size_t end = 64;
    while (end < msg.size() && msg[end] != 0) ++end;
    if (end == msg.size()) return *why = "sql without NUL", false;
    out->sql.assign(msg.begin() + 64, msg.begin() + static_cast<long>(end));
    r.at = end + 1;
  }
  const uint16_t n = out->h.get_u16(21);
  for (uint16_t i = 0; i < n; ++i) {
    param_desc d;
    d.mode = r.u8();
    d.type = r.i32();
    d.prec = r.i32();
    d.scale = r.i32();
    // For these object types the third word is the byte length of the tree that follows, not a
    // scale.
    if (d.type == 117 || d.type == 119 || d.type == 121 || d.type == 122) d.tree = r.raw(static_cast<size_t>(d.scale));
    out->descs.push_back(d);
  }
  // Each half is made unsigned before widening; a low half with its top bit set would otherwise
  // fill the high half with ones.
  const uint64_t rows = static_cast<uint32_t>(out->h.get_i32(24)) | (static_cast<uint64_t>(static_cast<uint32_t>(out->h.get_i32(28))) << 32);
  // The count comes from the request, so the loop also stops once the reader has run short.
  for (uint64_t k = 0; k < rows && r.ok; ++k) {
    std::vector<param_value> row;
    for (const auto& d : out->descs) {
      // A row can therefore hold fewer values than there are descriptions, and the two indexes
      // need not match.
      if (d.mode == 1) continue;
      param_value v;
      const uint16_t word = r.u16();
      if (word == 0xFFFE) {
        v.kind = param_value::NUL;
      } else if (word == 0xFFFA) {
        v.kind = param_value::UNASSIGNED;
      } else if (word == 0xFFFB) {
        v.kind = param_value::LOCATOR;
        const size_t rowid = proto_level < 9 ? 8 : 12;
        bytes head = r.raw(27);
        bytes rest = r.raw(rowid + 8);
        v.v = head;
        v.v.insert(v.v.end(), rest.begin(), rest.end());
      } else if (word == 0xFFF9) {  // a LOB sent before the row: its blob head
        v.kind = param_value::BLOB_HEAD;
        // Peeks at the kind byte without consuming it, since it belongs to the head and decides
        // its length.
        const uint8_t kind = r.at < msg.size() ? msg[r.at] : 0;
        v.v = r.raw(kind == 4 ? 29 : 21);
      } else if (word == 0xFFFF) {
        v.long_form = true;
        v.v = r.raw(r.u32());
      } else {
        v.v = r.raw(word);
      }
      row.push_back(v);
    }
    out->rows.push_back(row);
  }
  if (!r.ok) return *why = "truncated", false;
  if (r.at != msg.size()) return *why = "trailing bytes", false;
  return true;
}

bytes encode_lob_read_reply(uint8_t last, const bytes& data, int16_t w4, int32_t w5, int64_t cur_len, bool lob64,
                            std::optional<int32_t> chars) {
  header h;
  writer w;
  // The length of data is sent before w4 and w5, and the current LOB length, 4 or 8 bytes wide by
  // lob64, stands between them and the data.
  w.u8(last).i32(static_cast<int32_t>(data.size())).u16(static_cast<uint16_t>(w4)).i32(w5);
  if (lob64)
    w.u64(static_cast<uint64_t>(cur_len));
  else
    w.u32(static_cast<uint32_t>(cur_len));
  w.raw(data);
  if (chars) w.i32(*chars);
  return message(h, w.b);
}

bytes encode_get_data_reply(uint8_t end, const bytes& data, int16_t w4, int32_t w5, uint16_t w6) {
  header h;
  writer w;
  w.u8(end).i32(static_cast<int32_t>(data.size())).u16(static_cast<uint16_t>(w4)).i32(w5).u16(w6).raw(data);
  return message(h, w.b);
}

// ---- reply codes ------------------------------------------------------

namespace {

// Statement type -> the reply code a server answers it with.
struct type_code {
  int type;
  uint16_t code;
};
// Types left out, such as 15 or 27, fall back to CODE_OTHER_TYPE. Several types may share a code
// (1 and 53 both give 133), but a type must appear once, as the first match wins.
constexpr type_code STMT_REPLY_CODES[] = {
    {-1, 127},
    {0, 129}, {1, 133}, {2, 157}, {3, 158}, {4, 147}, {5, 148}, {6, 135}, {7, 160}, {8, 159}, {9, 128}, {10, 149},
    {11, 143}, {12, 137}, {13, 136}, {14, 138}, {16, 150}, {17, 151}, {18, 139}, {19, 140}, {20, 141}, {21, 143},
    {22, 131}, {23, 152}, {24, 144}, {25, 145}, {26, 162}, {28, 142}, {29, 146}, {30, 188}, {31, 197}, {32, 198},
    {33, 199}, {34, 201}, {35, 200}, {36, 154}, {37, 155}, {38, 190}, {40, 139}, {41, 192}, {43, 194}, {44, 195},
    {45, 196}, {47, 204}, {48, 205}, {49, 206}, {50, 207}, {51, 208}, {52, 129}, {53, 133}, {54, 139}, {55, 146},
    {56, 209}, {57, 210}, {58, 211}, {59, 212}, {60, 213}, {61, 214}, {62, 215}, {63, 216}, {64, 217}, {65, 218},
    {66, 219}, {67, 220}, {68, 221}, {69, 222}, {70, 223}, {71, 224}, {72, 225}, {73, 163}, {75, 226}, {76, 227},
    {77, 233}, {78, 234}, {79, 235}, {80, 236}, {81, 237}, {82, 238}, {83, 239}, {84, 153}, {85, 164}, {86, 165},
    {87, 240}, {88, 241}, {89, 242}, {90, 162}, {91, 244}, {92, 245}, {93, 246}, {94, 247}, {95, 248}, {96, 249},
    {97, 250}, {98, 166}, {99, 143}, {100, 233}, {101, 131}, {102, 260}, {103, 253}, {104, 254}, {105, 252},
    {106, 251}, {107, 255}, {108, 256}, {109, 257}, {110, 258}, {111, 259}, {112, 262}, {113, 263}, {114, 264},
    {115, 265}, {116, 266}, {117, 267}, {118, 268}, {119, 270}, {122, 271}, {123, 272}, {124, 273}, {125, 274},
    {126, 275},
};
constexpr uint16_t CODE_OTHER_TYPE = 187;

}  // namespace

uint16_t reply_code_of_stmt_type(int type) {
  for (const type_code& e : STMT_REPLY_CODES)
    if (e.type == type) return e.code;
  return CODE_OTHER_TYPE;
}

uint16_t reply_code_of_type_word(uint16_t word) {
  // Shared codes do no harm here: word 139 is found at type 18, which maps back to 139.
  for (const type_code& e : STMT_REPLY_CODES)
    if (e.code == word) return reply_code_of_stmt_type(e.type);
  return CODE_OTHER_TYPE;
}

bool runs_statement(const bytes& req) {
  if (req.size() < 64) return false;
  const header h = decode_header(req.data());
  switch (h.cmd) {
    case 5:  // PREPARE: only with its execute flag
      return h.at(21) == 1;
    case 6:
    case 13:
    case 45:
    case 91:
    case 93:
      return true;
    default:
      return false;
  }
}

void set_reply_code(const bytes& req, bytes& reply) {
  // Code 0 means not chosen, so a script cannot force 0 on a request that runs a statement. The
  // size test covers the bytes read and written below.
  if (reply.size() < 64 || reply[4] != 0 || reply[5] != 0 || !runs_statement(req)) return;
  const uint16_t code = reply_code_of_type_word(static_cast<uint16_t>(reply[20] | (reply[21] << 8)));
  reply[4] = static_cast<uint8_t>(code);
  reply[5] = static_cast<uint8_t>(code >> 8);
}

}  // namespace qzp
