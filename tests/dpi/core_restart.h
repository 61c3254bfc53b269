// Restarting the library around a test: the library starts at load; a test
// that needs another client service file stops it completely, points
// QZ_SVC_PATH at a file of its own, starts it again, and at the end starts
// it back on the process's own settings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "qzdpi.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

inline void stop_library() {
  while (dpi_mdl_get_initialized() != 0) dpi_deinit();
}

// Starts the library again; complete also runs the part of the start that
// the first environment runs (run-time libraries, compression choice).
inline void start_library(bool complete = true) {
  stop_library();
  dpi_init();
  ASSERT_EQ(dpi_mdl_get_initialized(), 1);
  if (complete) {
    ASSERT_EQ(dpi_module_init(), 0);
  }
}

// The library restarted on a service file holding text.
struct restart_with_file {
  TempDir dir{"qzsvc"};
  EnvGuard path{"QZ_SVC_PATH"};
  explicit restart_with_file(const std::string& text) {
    dir.put("qz_svc.conf", text);
    path.set(dir.path.c_str());
    start_library();
  }
  ~restart_with_file() {
    path.set(path.had ? path.old.c_str() : nullptr);
    start_library();
  }
  std::string file() const { return dir / "qz_svc.conf"; }
};
