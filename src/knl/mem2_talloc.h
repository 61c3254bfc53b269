// Temporary blocks and the host's page hooks.
//
// A temporary block is a facade block with a one-word tag in front (0), or,
// when memory is short and the host lends buffer pages, a page of the host
// (tag 1).  The caller's pointer lies just after the tag.  In the client
// library no hook is set, so a temporary block is always a facade block and
// a failed one stops the process.  The exported calls are declared in
// qz/mem.h.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM2_TALLOC(env, n, usable) mem2_talloc_with_flinfo((env), (n), (usable), __FILE__, __LINE__)
