// The table of the upper rooms' parts (see dpi_rooms.h).
#include "dpi/core/dpi_rooms.h"

namespace {

const dpi_room_steps NONE = {};
const dpi_room_steps* g_steps = &NONE;

}  // namespace

void dpi_room_steps_set(const dpi_room_steps* steps) {
  __atomic_store_n(&g_steps, steps != nullptr ? steps : &NONE, __ATOMIC_RELEASE);
}

const dpi_room_steps* dpi_room_steps_get(void) { return __atomic_load_n(&g_steps, __ATOMIC_ACQUIRE); }
