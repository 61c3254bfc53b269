// The environment record of tests, benchmarks and fuzz targets: as the
// client library passes it (session id -1, nothing else set), or with
// another session id, the checked-allocation flag or a worker record.
#pragma once

#include "os/qzenv.h"

namespace qz_test {

inline qzenv make_env(i32 sess_id = -1, u8 mem_check = 0, qzworker* worker = nullptr) {
  qzenv env{};
  env.sess_id = sess_id;
  env.mem_check = mem_check;
  env.worker = worker;
  return env;
}

}  // namespace qz_test
