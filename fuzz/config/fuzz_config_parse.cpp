// Any text given to the configuration loader yields a status message, never
// a crash; whatever it accepts is written back as a file that loads to the
// same text again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "config/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created once: the object is large and every load starts from Init.
  static const auto first = std::make_unique<sm::TSystem>();
  static const auto second = std::make_unique<sm::TSystem>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  first->ValidateConfigText(text);
  if (!first->ParseConfigText(text)) {
    if (first->StatusMessage.empty() || first->StatusMessage == "OK") abort();
    return 0;
  }
  const auto when = sm::SystemClock::from_time_t(1700000000);
  std::string built;
  if (!first->BuildConfigText(built, when)) abort();
  if (!second->ParseConfigText(built)) abort();
  std::string rebuilt;
  if (!second->BuildConfigText(rebuilt, when)) abort();
  if (rebuilt != built) abort();
  return 0;
}
