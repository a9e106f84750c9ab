#pragma once
// What a component needs to report: the general log and the two counted
// writers. The data module is the one real target; components that do not
// need the rest of the data module take this instead.
#include <string>

namespace sm {

class TLogTarget {
 public:
  virtual ~TLogTarget() = default;
  virtual void Log(const std::string& message) = 0;
  virtual bool LogError(const std::string& message) = 0;
  virtual bool LogWarning(const std::string& message) = 0;
};

}  // namespace sm
