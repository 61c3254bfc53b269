// Processor, core and socket counts from the processor information file,
// and the processor limit of a container.
#pragma once

#include "os/os_types.h"

// Processors listed in /proc/cpuinfo; kept after the first reading; at least 1.
QZ_API i32 cpu_get_cpu_num();
// "cpu cores" of the first processor; at least 1.
QZ_API i32 cpu_get_core_num();
// Largest "physical id" plus 1; at least 1.
QZ_API i32 cpu_get_socket_num();
// Readers behind them: lines beginning (case ignored) with `prefix`.
// A file that cannot be opened gives -1 (count) or 0 (cores, sockets).
QZ_API i32 cpu_get_cpu_num_low(const char* path, const char* prefix, i32 prefix_len);
QZ_API i32 cpu_get_core_num_low(const char* path, const char* prefix, i32 prefix_len);
QZ_API i32 cpu_get_socket_num_low(const char* path, const char* prefix, i32 prefix_len);
// Processors a container may use: its processor set, bounded by its quota.
QZ_API i32 cpu_get_in_containered();
// First line of a file without its line end; 0 when it cannot be opened.
QZ_API i32 cpu_get_file_val(const char* path, char* buf, i32 size);
// Processors in one item of a processor list: "a-b" gives b - a + 1, "n" 1.
QZ_API i32 cpu_get_value_of_str(const char* text, i32 len);

// Directory prepended to the system paths read here ("" for the real ones),
// and forgetting the kept processor count; for tests on fixture trees.
void os_cpu_set_root(const char* root);
