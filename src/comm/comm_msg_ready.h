// Internal: whether the peer's next message has arrived on a port, asked
// of the port's transport, for the client's asynchronous calls and its
// waits before a receive.
#pragma once

#include "qz/comm.h"

// Whether the peer's next message (at least its first bytes) has arrived,
// asked without waiting; the message stays for the receive.  0 it has (or
// the receive meets a failure at once), 100 nothing of it yet,
// EC_CONNECTION_EXCEPTION when the transport finds the link failed (the
// receive then reports how).  TCP, Unix socket and GM-TLS: the zero-wait
// socket poll; TLS: the bytes it holds (comm_msg_held), else the socket
// poll; IPC, reliable UDP and RDMA: their own check; kind 3 and unknown
// kinds EC_CONNECTION_EXCEPTION.  A readable socket under TLS may carry
// records without application data: the receive then waits, as it would
// have anyway.  Over reliable UDP, datagrams a receive would pass over are
// taken off the socket (a probe answered).  Requires that no other thread
// uses the port meanwhile.
i32 comm_msg_ready(comm_port* port);

// The bytes of the peer's stream that the port's transport already took
// off its socket and has not yet handed to a receive, so that a socket
// poll does not see them: TLS's decrypted bytes; 0 for the other kinds
// (the GM-TLS library offers no such count).  Never waits.
u32 comm_msg_held(comm_port* port);
