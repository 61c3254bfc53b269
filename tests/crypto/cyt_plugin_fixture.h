// The layer started on the machine's libcrypto without a plug-in
// directory, then the test plug-ins "tplug" (good) and "tasym" (asymmetric
// and page ciphers) loaded from a private directory.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "crypto_test_util.h"
#include "support/env_guard.h"

class PluginLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);  // no "external_crypto_libs" here
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    for (const char* v : {"good", "asym"}) {
      const std::string file = std::string("libtplug_") + v + ".so";
      write_file(plugins_ / file, read_file(std::string(QZT_PLUGIN_DIR) + "/" + file));
      cyt_load_one_external_lib(plugins_.path.c_str(), file.c_str());
    }
    qz_external_ciphers.loaded = qz_external_ciphers.n_plugins != 0 ? 1 : 0;  // as the scan ends
    ASSERT_EQ(qz_external_ciphers.n_plugins, 2u);
  }
  void TearDown() override {
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
  }
  // An entry of the loaded "tasym" library that only the tests call.
  void* asym_symbol(const char* name) const {
    const cyt_ext_crypto* p = cyt_find_crypto("tasym", CYT_EXT_TYPE_CIPHER);
    return p != nullptr ? dlsym(p->handle, name) : nullptr;
  }

  TempDir dir_{"qzplg_"};
  TempDir plugins_{"qzplgp_"};
  CwdGuard cwd_;
  EnvGuard svc_{"QZ_SVC_PATH", dir_.path};
  EnvGuard home_{"QZ_HOME", nullptr};
};
