// Pieces of the message frame shared by sending and receiving: the work
// buffers' size rule, the check byte, and the CRC-32 trailer.
#include "comm/comm_internal.h"
#include "elog/crc.h"
#include "knl/mem2.h"
#include "qz/mem.h"

namespace {

constexpr u32 FIRST_NEED_MAX = 32639;   // a first buffer up to this need ...
constexpr u32 FIRST_CAPACITY = 32640;   // ... gets this capacity (+4 spare bytes)
constexpr u32 SPARE = COMM_MSG_CRC_LEN;  // room for a CRC trailer after the data

}  // namespace

u8* comm_alloc_msg_buf(qzenv* env, u8** buffer, u32* capacity, u32 need) {
  if (need > COMM_MSG_MAX) {
    mem_free(env, *buffer);
    *buffer = nullptr;
    *capacity = 0;
    return nullptr;
  }
  if (*buffer != nullptr && *capacity >= need + SPARE) return *buffer;
  u32 cap = need;
  if (*buffer != nullptr) {
    mem_free(env, *buffer);
  } else if (need <= FIRST_NEED_MAX) {
    cap = FIRST_CAPACITY;
  }
  *buffer = static_cast<u8*>(MEM_MALLOC(env, cap + SPARE));
  *capacity = *buffer == nullptr ? 0 : cap;
  return *buffer;
}

u8 comm_msg_check_byte(const u8* msg) {
  u16 cmd = comm_msg_cmd(msg);
  if (cmd >= 379 && cmd <= 398) {
    u32 len = comm_msg_len(msg);
    u8 sum = 0;
    for (u32 i = 0; i < len; i++) sum = static_cast<u8>(sum + msg[COMM_MSG_HDR_SIZE + i]);
    return sum;
  }
  u8 x = 0;
  for (u32 i = 0; i < COMM_HDR_CHECK; i++) x = static_cast<u8>(x ^ msg[i]);
  return x;
}

void comm_msg_set_crc(u8* frame, u32* total) {
  u32 n = *total;
  comm_msg_set_len(frame, n - 60);
  comm_wr_u32(frame + n, utl_calc_crc32(frame, n));
  *total = n + SPARE;
}

u32 comm_msg_tail_len_get(comm_port* port) {
  return port->integrity_mode == COMM_CHECK_CRC && port->vio.kind != VIO_KIND_IPC ? COMM_MSG_CRC_LEN : 0;
}
