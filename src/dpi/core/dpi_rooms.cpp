// The table of the upper rooms' parts (see dpi_rooms.h).
#include "dpi/core/dpi_rooms.h"

#include <atomic>
#include <cstring>

#include "qz/comm.h"
#include "qz/mem.h"

namespace {

// The parts before the api room installs its own: each does nothing, or
// answers as if its room were absent.
void no_trace_init(const char*) {}
// Must be 1, since 0 would keep the library from starting.
i32 caches_start(void) { return 1; }
void no_op(void) {}
void* no_cache(i32, i32) { return nullptr; }
void no_free(void*) {}
void no_free_stmt(dpi_stmt*, i32) {}
void no_stmt_op(dpi_stmt*) {}
void no_port_bind(comm_port*, const char*, u16) {}
void no_port_op(comm_port*) {}
// A port without the liveness probe's words.
comm_port* plain_port(void) {
  void* mem = di_malloc(&dpi_mem_mgmt, sizeof(comm_port), "dpi/src/core", __LINE__);
  if (mem != nullptr) std::memset(mem, 0, sizeof(comm_port));
  return static_cast<comm_port*>(mem);
}
// Gives back what plain_port allocated, so a table that replaces one of the two must replace the
// other as well.
void free_plain_port(comm_port* port) { di_free(&dpi_mem_mgmt, port); }
u32 no_timeout(void) { return 0; }
// Answers with an error so that the caller does not take a lost connection for one that was
// switched.
i32 no_switch(dpi_con*) { return DPI_ERR_SWITCH_FAILED; }
void no_con_op(dpi_con*) {}
// Success lets the request go on as if its statement needed no preparing.
i32 no_reprepare(msgbuf*) { return DPI_SUCCESS; }
void no_async_dropped(dpi_stmt*, msgbuf*, u8) {}
// Without the statement room: a usable statement without server ids.
void no_stmt_state(const dpi_stmt*, dpi_stmt_send_state* out) { *out = {1, 0, 0, 0, {-1, -1}}; }
i32 no_own_sql(dpi_con*, const char*, i32) { return -1; }
i32 no_ini_settings(dpi_con*) { return 0; }
i32 no_obj_desc(dpi_diag*, dpi_con*, const dpi_dtype*, dpi_obj_desc**) { return -1; }

// Every field needs an entry here: the dpi_room_ wrappers call through the table without a null
// test, and a field left out would be a null pointer.
constexpr dpi_room_steps DEFAULT_STEPS = {
    .trace_init = no_trace_init,
    .fenc_init = caches_start,
    .fenc_deinit = no_op,
    .install_exchange = no_op,
    .stop_probes = no_op,
    .rs_cache_create = no_cache,
    .rs_cache_destroy = no_free,
    .free_objs = no_con_op,
    .free_stmt = no_free_stmt,
    .free_udescs = no_con_op,
    .free_obj_descs = no_con_op,
    .free_lobs = no_con_op,
    .free_bfiles = no_con_op,
    .stmt_rollback = no_stmt_op,
    .start_probes = no_op,
    .port_bind = no_port_bind,
    .port_quiesce = no_port_op,
    .port_shut = no_port_op,
    .port_alloc = plain_port,
    .port_free = free_plain_port,
    .socket_timeout_ms = no_timeout,
    .comm_switch = no_switch,
    .end_rw_run = no_con_op,
    .drop_sync_tasks = no_con_op,
    .reprepare_for_msg = no_reprepare,
    .stmt_send_state = no_stmt_state,
    .async_dropped = no_async_dropped,
    .exec_own_sql = no_own_sql,
    .query_ini_settings = no_ini_settings,
    .obj_desc_of_type = no_obj_desc,
};

// Initialised at compile time, so even a static constructor in another source file that asks for
// the table finds the defaults.
constinit std::atomic<const dpi_room_steps*> g_steps{&DEFAULT_STEPS};

}  // namespace

void dpi_room_steps_set(const dpi_room_steps* steps) {
  // The release store pairs with the acquire load in dpi_room_steps_get: a thread that sees the
  // new pointer also sees the entries written before it was installed. A table must therefore be
  // filled completely before this call.
  g_steps.store(steps != nullptr ? steps : &DEFAULT_STEPS, std::memory_order_release);
}

const dpi_room_steps* dpi_room_steps_get(void) { return g_steps.load(std::memory_order_acquire); }
