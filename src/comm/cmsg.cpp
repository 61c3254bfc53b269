// Pipe messages between processes of one installation: the 18-byte header
// (native byte order, packed, so every field is read and written as an
// unaligned value), the error-only reply and the receive that grows the
// caller's buffer for a long message.
//
// The header comes from another process: its data length is checked
// against CMSG_DATA_LEN_MAX before anything is sized from it, and the
// first read must hold a whole header.
#include <cstring>

#include "comm/comm_internal.h"
#include "os/qz_rd.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

constexpr u32 OFF_RETCODE = 2;
constexpr u32 OFF_PARAM_NUM = 6;
constexpr u32 OFF_RET_TYPE = 8;
constexpr u32 OFF_RET_LEN = 10;
constexpr u32 OFF_RET_PREC = 12;
constexpr u32 OFF_DATA_LEN = 14;

template <typename T>
T get_at(const void* hdr, u32 off) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(hdr) + off, sizeof v);
  return v;
}

template <typename T>
void set_at(void* hdr, u32 off, T v) {
  std::memcpy(static_cast<u8*>(hdr) + off, &v, sizeof v);
}

// The data length of the header at the start of the first `got` bytes
// read: false when they do not hold a whole header.
bool header_data_len(const u8* buf, u32 got, u32* len) {
  qz_rd r = qz_rd_make(buf, got);
  const u8* hdr = nullptr;
  if (!qz_rd_view(&r, CMSG_HDR_SIZE, &hdr)) return false;
  *len = get_at<u32>(hdr, OFF_DATA_LEN);
  return true;
}

}  // namespace

QZ_API u16 cmsg_get_param_num(const void* hdr) { return get_at<u16>(hdr, OFF_PARAM_NUM); }
QZ_API void cmsg_set_param_num(void* hdr, u16 n) { set_at(hdr, OFF_PARAM_NUM, n); }
QZ_API u16 cmsg_get_ret_type(const void* hdr) { return get_at<u16>(hdr, OFF_RET_TYPE); }
QZ_API void cmsg_set_ret_type(void* hdr, u16 type) { set_at(hdr, OFF_RET_TYPE, type); }
QZ_API u16 cmsg_get_ret_len(const void* hdr) { return get_at<u16>(hdr, OFF_RET_LEN); }
QZ_API void cmsg_set_ret_len(void* hdr, u16 len) { set_at(hdr, OFF_RET_LEN, len); }
QZ_API u16 cmsg_get_ret_prec(const void* hdr) { return get_at<u16>(hdr, OFF_RET_PREC); }
QZ_API void cmsg_set_ret_prec(void* hdr, u16 prec) { set_at(hdr, OFF_RET_PREC, prec); }
QZ_API i32 cmsg_get_retcode(const void* hdr) { return get_at<i32>(hdr, OFF_RETCODE); }
QZ_API void cmsg_set_retcode(void* hdr, i32 code) { set_at(hdr, OFF_RETCODE, code); }
QZ_API u32 cmsg_get_data_len(const void* hdr) { return get_at<u32>(hdr, OFF_DATA_LEN); }
QZ_API void cmsg_set_data_len(void* hdr, u32 len) { set_at(hdr, OFF_DATA_LEN, len); }

QZ_API i32 cmsg_send_err_msg(os_pipe* pipe, void* hdr, i32 code) {
  cmsg_set_data_len(hdr, 0);
  cmsg_set_retcode(hdr, code);
  return os_pipe_send(pipe, hdr, CMSG_HDR_SIZE) ? 1 : 0;
}

QZ_API i32 cmsg_recv_buf(qzenv* env, os_pipe* pipe, u8** buf, u32* buf_len, u32 timeout_ms) {
  if (pipe == nullptr || buf == nullptr || buf_len == nullptr || *buf == nullptr) return 0;
  // The first read never passes the buffer the caller says it has.
  u32 first = *buf_len < CMSG_FIRST_READ ? *buf_len : CMSG_FIRST_READ;
  i32 count = 0;
  if (!os_pipe_read(pipe, *buf, first, &count, timeout_ms) || count < 0) return 0;
  u32 got = static_cast<u32>(count);
  u32 data_len = 0;
  if (!header_data_len(*buf, got, &data_len) || data_len > CMSG_DATA_LEN_MAX) return 0;
  u32 total = data_len + CMSG_HDR_SIZE;
  if (got >= total) return 1;
  if (*buf_len >= total) return os_pipe_recv(pipe, *buf + got, total - got, timeout_ms) ? 1 : 0;

  u8* bigger = static_cast<u8*>(mem_malloc_ex(env, total, __FILE__, __LINE__));
  if (bigger == nullptr) return 0;
  std::memcpy(bigger, *buf, got);
  // A buffer of CMSG_FIRST_READ bytes or fewer is the caller's own.
  if (*buf_len > CMSG_FIRST_READ) mem_free(env, *buf);
  *buf = bigger;
  *buf_len = total;
  return os_pipe_recv(pipe, bigger + got, total - got, timeout_ms) ? 1 : 0;
}
