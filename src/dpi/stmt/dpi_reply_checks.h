// The command files' reply validators, registered in the command table
// when the library is loaded: the exchange below them calls them through
// the table.
#pragma once

// Has every command file register its own validators (idempotent, any
// thread).  The shared library runs it at load; a program linking the
// static archive without referencing this file calls it itself.
void dpi_register_reply_checks(void);
