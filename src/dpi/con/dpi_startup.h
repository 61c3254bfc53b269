// STARTUP (command 200): the first request on a new connection.  The
// client announces its version, protocol level and wishes and sends its
// half of the key exchange; the reply settles the code page, compression,
// integrity, message cipher, secure-transport kind and the common key.
#pragma once

#include "qz/wire.h"

struct dpi_con;

#define DPI_PROTO_LEVEL 22

// Builds the request for the primary server (second 0) or the second
// server of a read-write pair.  0, or -1 after a diagnostic on con.
i32 dpi_req_startup(dpi_con* con, msgbuf* buf, i32 second);
// Parses the reply for the server entry of the buffer's selector.  0, or
// -1 after a diagnostic.
i32 dpi_resp_startup(dpi_con* con, msgbuf* buf);
// The reply validator: 70000 or -70101.
i32 dpi_validate_startup(const msgbuf* buf, const dpi_con* con);
// The client version text STARTUP sends (after the "V", before the "-").
void dpi_client_version_text(char* out, u32 cap);
