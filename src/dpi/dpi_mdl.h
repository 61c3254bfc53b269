// The library-wide settings record, as far as the wire protocol reads it:
// the environment memory that reply buffers come from, the message
// compression algorithm, TCP liveness detection, the reply-check switch
// and login protection defaults.  The client-core issue completes the
// record and fills it from the client service file at library start.
#pragma once

#include "qz/base.h"

struct qzenv;

struct dpi_mdl {
  struct qzenv* env;  // environment memory (NULL: the facade's default)
  u8 msgcpr_fun_id;   // 0 zlib, 1 snappy
  u8 tcp_detect;      // DPI_TCP_DETECT
  u8 msg_validate;    // MSG_VALIDATE, default 1
  u8 login_encrypt;   // LOGIN_ENCRYPT, default 1
  u32 udp_max_idle;   // UDP_MAX_IDLE, default 15
  u32 udp_btu_count;  // UDP_BTU_COUNT, default 8
  u8 dec2doub;        // DEC2DOUB: a DEC without precision and scale fetched as a double, default 0
};

// The process-wide record, set to its defaults at load.
dpi_mdl* dpi_mdl_get(void);

// The library's environment memory object.
struct qzenv* dpi_mdl_get_env(void);
// Message-compression algorithm id: 0 zlib, 1 snappy.
u8 dpi_mdl_get_msgcpr_fun_id(void);
// 1 when TCP liveness detection (DPI_TCP_DETECT) is on.
u8 dpi_mdl_get_tcp_detect(void);
u32 dpi_mdl_get_udp_max_idle(void);
u32 dpi_mdl_get_udp_btu_count(void);
// DEC2DOUB: 1 when a DEC column without precision and scale is fetched as a
// double where the application asks for the default type.
u8 dpi_mdl_get_dec2doub(void);
