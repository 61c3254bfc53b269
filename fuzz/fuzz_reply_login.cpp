// LOGIN replies (163, 167 and refusals): validation and the parser on
// arbitrary bytes, with the check on and off and at every protocol level
// that changes the layout.  Input: u8 protocol level, u8 check switch,
// reply.
#include <cstdint>

#include "dpi/con/dpi_login.h"
#include "dpi/wire/dpi_validate.h"
#include "fuzz_wire_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire w;
  if (size < 2) return 0;
  w.con->proto_level = data[0] % 24;
  w.con->msg_validate = data[1] & 1;
  w.con->relogin = 0;
  w.set_reply(data + 2, size - 2);
  if (dpi_msg_validate(1, w.buf, w.con) == 70000) {
    dpi_resp_login(w.con, w.buf);
    const dpi_con_svr& s = w.con->svr[0];
    if (std::strlen(s.instance_name) > 127 || std::strlen(s.cur_schema) > 127 || std::strlen(s.svr_ver) > 128)
      abort();
  }
  w.done();
  return 0;
}
