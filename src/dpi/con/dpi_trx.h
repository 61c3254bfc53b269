// A transaction's end as the connection sees it: the COMMIT and ROLLBACK
// replies, and the read-write balancing step that every PREPARE, EXECUTE,
// COMMIT and ROLLBACK reply runs afterwards, which sends the next statement
// of a read-write pair to the primary or the second server so that the
// primary receives the configured share of transactions.
#pragma once

#include "qz/base.h"

struct dpi_con;
struct msgbuf;

// 0, or -1 after the error is added to the connection's diagnostics; the
// balancing step runs either way.
i32 dpi_resp_commit(dpi_con* con, msgbuf* buf);
i32 dpi_resp_rollback(dpi_con* con, msgbuf* buf);
// The balancing step after a reply from server svr (0 primary, 1 second)
// whose transaction word is trx_word; nothing while a transaction is open
// or the connection does not separate reads from writes.
void dpi_resp_switch_con_svr(dpi_con* con, i32 svr, i32 trx_word);
// 1 when the reply's transaction word says no transaction is open.
i32 dpi_trx_is_over(i32 word);
