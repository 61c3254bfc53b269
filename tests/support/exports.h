// Checks that names are exported from the shared library (the test program
// is given its path as QZ_SHARED_LIB).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <initializer_list>

inline void expect_exported(std::initializer_list<const char*> names) {
  void* h = dlopen(QZ_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* n : names) EXPECT_NE(dlsym(h, n), nullptr) << n;
  dlclose(h);
}
