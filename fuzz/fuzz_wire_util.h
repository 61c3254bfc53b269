// Shared set-up of the reply fuzz targets: a connection record and a
// message buffer whose reply is an exact-size copy of the input, so any
// read past the bytes received is caught.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_reply_checks.h"
#include "dpi/wire/msgbuf.h"
#include "qz/crypto.h"

struct fuzz_wire {
  msgbuf* buf;
  dpi_con* con;
  std::vector<u8> reply;
  fuzz_wire() {
    static const bool crypto = cyt_sys_init(nullptr) == 0;
    (void)crypto;
    dpi_register_reply_checks();
    buf = static_cast<msgbuf*>(std::malloc(sizeof(msgbuf)));
    con = static_cast<dpi_con*>(std::malloc(sizeof(dpi_con)));
    msgbuf_init(buf, MSGBUF_KIND_POOL);
    dpi_con_init_defaults(con);
  }
  // Points the buffer at an exact copy of data.
  void set_reply(const u8* data, size_t size) {
    reply.assign(data, data + size);
    buf->recv_buf = reply.empty() ? nullptr : reply.data();
    buf->recv_len = static_cast<u32>(size);
    buf->svr_sel = 0;
  }
  void done() {
    buf->recv_buf = msgbuf_recv_area(buf);
    buf->recv_len = 0;
    dpi_diag_clear(&con->diag);
  }
};
