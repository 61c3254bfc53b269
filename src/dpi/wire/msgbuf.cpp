// The message buffer: a 64-byte header and the body in an inline 32 KB
// block plus chained 64 KB blocks that stay allocated across resets, and
// the inline 32 KB receive area.  A failed block allocation marks the
// buffer failed; later writes do nothing until the next reset, so nothing
// is written through a missing block and the builder can report it.
#include "dpi/wire/msgbuf.h"

#include "dpi/core/dpi_mdl.h"
#include "qz/mem.h"

// Keeps one request and its reply in a buffer meant to be used again and again. After msgbuf_init,
// writes append at cur_blk and count into total_len, and msgbuf_get_new moves on to the next block
// when one is full. msgbuf_set_nlen belongs after the last write, and msgbuf_gather then yields
// the bytes in one run. msgbuf_reset starts a new message on the same chain, while
// msgbuf_free_tail gives the chained blocks back.
static_assert(MSG_HDR_SIZE == 64);
static_assert(sizeof(msgbuf_blk) % 8 == 0, "block data follows its head aligned");

namespace {

// Frees a reply buffer only when it is neither the inline area nor taken by msgbuf_take_recv,
// whose taker frees it. Pointing back to the inline area makes a second call harmless.
void free_recv(msgbuf* buf) {
  if (buf->recv_buf != nullptr && buf->recv_buf != msgbuf_recv_area(buf) && buf->recv_heap != MSGBUF_RECV_TAKEN)
    mem_free(dpi_mdl_get_env(), buf->recv_buf);
  buf->recv_buf = msgbuf_recv_area(buf);
  buf->recv_heap = 0;
}

void fill_head(msgbuf* buf) {
  buf->svr_sel = -1;
  buf->login_gen = 0;
  buf->stmt = nullptr;
  buf->stmt_id[0] = buf->stmt_id[1] = -1;
  buf->total_len = MSG_HDR_SIZE;
  buf->cur_blk = &buf->first_blk;
  buf->failed = 0;
  buf->extra_buf = nullptr;
  buf->extra_len = 0;
  // Only the header is cleared; old body bytes stay but lie beyond used.
  std::memset(buf->inline_area, 0, MSG_HDR_SIZE);
}

}  // namespace

QZ_API void msgbuf_init(msgbuf* buf, u16 kind) {
  buf->kind = kind;
  fill_head(buf);
  buf->capacity = MSGBUF_FIRST_BLK_SIZE;
  buf->first_blk = msgbuf_blk{buf->inline_area, MSGBUF_FIRST_BLK_SIZE, MSG_HDR_SIZE, nullptr};
  buf->recv_buf = msgbuf_recv_area(buf);
  buf->recv_heap = 0;
  buf->recv_len = 0;
  buf->prev = nullptr;
  buf->next = nullptr;
}

QZ_API void msgbuf_reset(msgbuf* buf) {
  // msgbuf_get_new hands out a chained block without touching used, and msgbuf_gather takes a
  // second block with 0 used as an empty tail, so both rely on this loop.
  for (msgbuf_blk* b = buf->first_blk.next; b != nullptr; b = b->next) b->used = 0;
  buf->first_blk.used = MSG_HDR_SIZE;
  fill_head(buf);
  free_recv(buf);
  buf->recv_len = 0;
}

QZ_API void msgbuf_free_tail(msgbuf* buf) {
  msgbuf_blk* b = buf->first_blk.next;
  while (b != nullptr) {
    // Read before the block that holds it is freed.
    msgbuf_blk* next = b->next;
    di_free(&dpi_mem_mgmt, b);
    b = next;
  }
  buf->first_blk.next = nullptr;
  buf->capacity = MSGBUF_FIRST_BLK_SIZE;
  buf->cur_blk = &buf->first_blk;
  free_recv(buf);
}

QZ_API void msgbuf_set_stmt(msgbuf* buf, dpi_stmt* stmt) { buf->stmt = stmt; }

QZ_API void msgbuf_set_stmt_id(msgbuf* buf, i32 primary_id, i32 second_id) {
  buf->stmt_id[0] = primary_id;
  buf->stmt_id[1] = second_id;
}

QZ_API void msgbuf_set_ncmd(msgbuf* buf, u16 code) { msg_put_u16(msgbuf_hdr(buf) + MSG_HDR_CMD, code); }

QZ_API void msgbuf_set_nlen(msgbuf* buf) {
  // The header is not counted: a message of 164 bytes stores 100.
  msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_LEN, buf->total_len - MSG_HDR_SIZE);
}

QZ_API msgbuf_blk* msgbuf_get_new(msgbuf* buf) {
  msgbuf_blk* cur = buf->cur_blk;
  if (cur->next != nullptr) {
    buf->cur_blk = cur->next;
    return buf->cur_blk;
  }
  // Head and data are one allocation, so freeing the block frees both.
  auto* blk = static_cast<msgbuf_blk*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf_blk) + MSGBUF_BLK_SIZE, __FILE__, __LINE__));
  if (blk == nullptr) {
    buf->failed = 1;
    return nullptr;
  }
  *blk = msgbuf_blk{reinterpret_cast<u8*>(blk + 1), MSGBUF_BLK_SIZE, 0, nullptr};
  cur->next = blk;
  buf->cur_blk = blk;
  buf->capacity += MSGBUF_BLK_SIZE;
  return blk;
}

void msgbuf_write_value_slow(msgbuf* buf, const u8* bytes, u32 width) {
  if (buf->failed != 0) return;
  // A value is never split. With 3 bytes left, a 4-byte value goes whole into the next block and
  // the 3 stay unused; msgbuf_gather copies only used bytes, so the message has no gap.
  if (buf->cur_blk->capacity - buf->cur_blk->used < width && msgbuf_get_new(buf) == nullptr) return;
  msgbuf_blk* b = buf->cur_blk;
  std::memcpy(b->data + b->used, bytes, width);
  b->used += width;
  buf->total_len += width;
}

void msgbuf_write_slow(msgbuf* buf, const u8* data, u32 n) {
  if (buf->failed != 0) return;
  u32 left = n;
  while (left > 0) {
    msgbuf_blk* b = buf->cur_blk;
    u32 room = b->capacity - b->used;
    u32 k = left < room ? left : room;
    std::memcpy(b->data + b->used, data, k);
    b->used += k;
    buf->total_len += k;
    data += k;
    left -= k;
    // Moves on as soon as a block is full, even with nothing left to write, so after a success
    // cur_blk has room. This is why msgbuf_put takes its fast path only when the room is greater
    // than n.
    if (b->used == b->capacity && msgbuf_get_new(buf) == nullptr) return;
  }
}

QZ_API void msgbuf_write(msgbuf* buf, const void* data, u32 n) { msgbuf_put(buf, data, n); }
QZ_API void msgbuf_write_1byte(msgbuf* buf, u8 value) { msgbuf_put_1(buf, value); }
QZ_API void msgbuf_write_2bytes(msgbuf* buf, u16 value) { msgbuf_put_2(buf, value); }
QZ_API void msgbuf_write_4bytes(msgbuf* buf, u32 value) { msgbuf_put_4(buf, value); }
QZ_API void msgbuf_write_8bytes(msgbuf* buf, u64 value) { msgbuf_put_8(buf, value); }

QZ_API void msgbuf_write_lob_len(msgbuf* buf, u64 length, i32 long_form) {
  if (long_form != 0)
    msgbuf_put_8(buf, length);
  else
    msgbuf_put_4(buf, static_cast<u32>(length));
}

QZ_API void msgbuf_switch_comm_svr(msgbuf* buf) {
  // The first call turns the initial -1 into 0; later ones alternate between 1 and 0. With a
  // statement set, the header then gets the id that belongs to the chosen side.
  buf->svr_sel = buf->svr_sel != 0 ? 0 : 1;
  if (buf->stmt != nullptr)
    msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(buf->stmt_id[buf->svr_sel == 0 ? 0 : 1]));
}

u8* msgbuf_gather(msgbuf* buf, u32* len, i32* owned) {
  if (buf->failed != 0) return nullptr;
  msgbuf_blk* second = buf->first_blk.next;
  // Blocks fill in chain order, so an empty second block means the message lies wholly in the
  // first and needs no copy.
  if (second == nullptr || second->used == 0) {
    *len = buf->first_blk.used;
    *owned = 0;
    return buf->first_blk.data;
  }
  u32 total = 0;
  for (msgbuf_blk* b = &buf->first_blk; b != nullptr; b = b->next) total += b->used;
  auto* out = static_cast<u8*>(mem_malloc_ex(dpi_mdl_get_env(), total + 4, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  u32 at = 0;
  for (msgbuf_blk* b = &buf->first_blk; b != nullptr; b = b->next) {
    std::memcpy(out + at, b->data, b->used);
    at += b->used;
  }
  *len = total;
  *owned = 1;
  return out;
}

// The value covers bytes 20 and 21 of the request header, and for a PREPARE byte 21 selects the
// reply check.
void dpi_put_data_set_head(msgbuf* buf, i16 value) { msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(value)); }
