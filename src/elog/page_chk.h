// Page checksums of database files and block checksums of the cluster
// registry (declared in qz/elog.h).
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
