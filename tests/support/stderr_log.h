#pragma once
// A log target that writes to standard error: for the small helper programs
// that the tests start as a second process on one installation.
#include <iostream>
#include <string>

#include "util/log_target.h"

namespace sm::test {

class TStderrLog : public TLogTarget {
 public:
  void Log(const std::string& message) override { std::cerr << message << "\n"; }
  bool LogError(const std::string& message) override {
    std::cerr << "ERROR " << message << "\n";
    return true;
  }
  bool LogWarning(const std::string& message) override {
    std::cerr << "WARNING " << message << "\n";
    return true;
  }
};

}  // namespace sm::test
