// A transaction's end as the connection sees it: the COMMIT and ROLLBACK
// replies, and the read-write balancing step that every PREPARE, EXECUTE,
// COMMIT and ROLLBACK reply runs afterwards, which sends the next statement
// of a read-write pair to the primary or the second server so that the
// primary receives the configured share of transactions.
//
// Also whether the session's transaction holds changes of its own: the
// result-set cache answers none of the session's queries while it does,
// since the cached results and the table stamps that validate them show
// committed rows only, and validates what it holds before the session
// uses it again once the session's changes are committed.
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

// What an execute-family reply tells of the session's transaction, from
// its function code, transaction word and reply code: with autocommit off
// (or a transaction the server said it opened) a statement that may have
// changed data, or a word saying the transaction is open, makes the
// transaction hold changes; a COMMIT or ROLLBACK run as SQL ends it; with
// autocommit on a statement commits what it changed.
void dpi_trx_note_exec(dpi_con* con, i16 fcode, i32 word, i32 ret);
// A change no execute reply reports (a LOB written through its locator).
void dpi_trx_note_change(dpi_con* con);
// The session's transaction ended: committed (1) or rolled back (0).  A
// commit of changes of its own has the session validate cached results
// before it uses them again.
void dpi_trx_ended(dpi_con* con, i32 committed);
// A new session (login or switch) or none (logout): the old session's
// uncommitted changes are gone with it.
void dpi_trx_reset(dpi_con* con);
// 1 while the session's transaction may hold changes of its own: recorded
// ones, or with autocommit off a request still in flight.
i32 dpi_trx_holds_changes(const dpi_con* con);
// 1 while it holds recorded ones (a reply said so), whatever is in flight.
i32 dpi_trx_has_recorded_changes(const dpi_con* con);
