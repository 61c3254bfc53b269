// Statement rebuild: a connection that went on on another server (a
// redirect, or a reconnect after its link was lost) has each of its
// statements made again there: a new server statement id, its cursor
// name (a new default one, or the application's set again) and, for a
// prepared statement, PREPARE of its text again.  Its bindings, attributes
// and text are the client's and stay.  The redirect rebuilds at once,
// inside the exchange that ran it; a reconnect leaves the statements
// unusable and marks the connection (dpi_con::rebuild_asked), and the
// next call on a statement of the connection rebuilds them before it runs
// (dpi_rebuild_stmt_if_asked, from the call's hold: stmt/dpi_stmt_use.h).
// The rebuild writes no diagnostic on the connection.
#pragma once

#include "qz/base.h"

struct dpi_con;
struct dpi_stmt;

// Rebuilds every statement of the connection on its current server, and
// forgets a rebuild a reconnect asked for: 70000, or -70019 when the link
// failed.  A statement whose rebuild failed otherwise stays unusable.
i32 dpi_rebuild_stmt(dpi_con* con);
// The rebuild a reconnect asked for, of the statements it left unusable
// (those allocated since are on the new session already), run once and
// only while the connection is alive; nothing when none was asked.  The
// caller holds the connection's call lock.  70000, or -70019 when the link
// failed.
i32 dpi_rebuild_stmt_if_asked(dpi_con* con);
// One statement: 70000 or the code of the failed step.
i32 dpi_rebuild_stmt_low(dpi_con* con, dpi_stmt* stmt);
// STMT_ALLOCATE on the primary; the new id is stored in the statement.
i32 dpi_realloc_stmt(dpi_con* con, dpi_stmt* stmt);
// SET_CUR_NAME with the statement's name: the reply code, or a negative
// exchange code.
i32 dpi_rebuild_curname(dpi_con* con, dpi_stmt* stmt);
// PREPARE of the statement's text on the primary, without execution:
// 70000, or the statement's error code.
i32 dpi_prepare_for_rebuild_stmt(dpi_stmt* stmt);
// STMT_FREE of the statement's current primary id: the exchange's code.
i32 dpi_notify_free_stmt(dpi_con* con, dpi_stmt* stmt);
// 1 when the statement's cursor name is its default one (any case).
i32 dpi_stmt_cur_is_def(const dpi_stmt* stmt);
