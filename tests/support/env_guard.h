// Process state a test may change, put back at scope end: an environment
// variable and the working directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

// Keeps an environment variable's value (or its absence) and restores it.
// Given a value, sets it (null: removes the variable) for the scope.
struct EnvGuard {
  std::string name;
  bool had = false;
  std::string old;

  explicit EnvGuard(const char* n) : name(n) {
    if (const char* o = std::getenv(n)) {
      had = true;
      old = o;
    }
  }
  EnvGuard(const char* n, const char* value) : EnvGuard(n) { set(value); }
  EnvGuard(const char* n, const std::string& value) : EnvGuard(n, value.c_str()) {}
  ~EnvGuard() { set(had ? old.c_str() : nullptr); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* value) const {
    if (value != nullptr) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
};

// Restores the working directory when a test changed it.
struct CwdGuard {
  char saved[4096];
  CwdGuard() { EXPECT_NE(getcwd(saved, sizeof saved), nullptr); }
  ~CwdGuard() { EXPECT_EQ(chdir(saved), 0); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;
};
