// STARTUP replies: validation and the parser (key exchange, cipher and
// digest ids, UKEY challenge, tail) on arbitrary bytes, with the check on
// and off.  Input: u8 UKEY state and check switch, reply.
#include <cstdint>

#include "dpi/con/dpi_startup.h"
#include "dpi/wire/dpi_validate.h"
#include "fuzz_wire_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire w;
  if (size < 1) return 0;
  w.con->ukey_state = data[0] % 3;
  w.con->msg_validate = (data[0] >> 2) & 1;
  w.set_reply(data + 1, size - 1);
  if (dpi_msg_validate(200, w.buf, w.con) == 70000) {
    dpi_resp_startup(w.con, w.buf);
    const dpi_port_cfg& p = w.con->svr[0].port;
    if (p.digest_len > 64 || w.con->svr[0].ukey_challenge_len > 128) abort();
  }
  w.done();
  return 0;
}
