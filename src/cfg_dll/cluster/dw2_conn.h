// Steps of the watcher's instance reading shared with the monitor-section
// printer.
#pragma once

#include "qz/arch.h"
#include "qz/watch.h"

namespace dw2 {

// Reads the instance's parameter file (and the module files it names) with
// the MPP mutex created: 0, or -104 with the message, the mutex freed and
// the parameter record released.  On success the caller frees the mutex and
// releases the record (ini_destroy).
i32 read_instance(const char* path);
// A GLOBAL group whose instance lacks ARCH_INI, or both MAL_INI and
// NETSVR_SHM_KEY (current record).
bool lacks_files(const dw2_group_cfg* group);
// The GLOBAL group's checks of the MAL sites and the REALTIME destination
// MPP needs: 0 or -803 with the message.
i32 check_global(const arch_cfg_sys_t* arch, const dw2_group_cfg* group);

}  // namespace dw2
