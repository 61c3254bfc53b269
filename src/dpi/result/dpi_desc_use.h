// The statements that use a user descriptor as their application row or
// parameter descriptor (ARD, APD).  Each role of a statement has its own
// place (dpi_udesc_link) in the list of the user descriptor that the role
// holds, and is on that list exactly while the role holds it: a statement
// using one descriptor in both roles is listed through both places and
// counted once, one using two descriptors is on both lists.  A list and
// its count change within a call on the connection (con/dpi_con.h).
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"

enum dpi_app_role : u8 { DPI_ROLE_ROW, DPI_ROLE_PARAM };

// Makes desc the statement's current descriptor in the role (NULL or the
// statement's own: its own implicit descriptor).  The statement leaves the
// list of the user descriptor the role held and joins desc's.  The caller
// has checked that desc is the statement's own or a user descriptor of its
// connection.
void dpi_stmt_use_app_desc(dpi_stmt* stmt, dpi_app_role role, dpi_desc* desc);
// Both roles back to the statement's own descriptors, before the statement
// is reset for the pool or freed.
void dpi_stmt_leave_app_descs(dpi_stmt* stmt);
// Before a user descriptor is freed, by whatever call: every statement
// using it gets its own descriptor back in each role that held it; the
// list is then empty and the count 0.
void dpi_desc_release_stmts(dpi_desc* desc);
