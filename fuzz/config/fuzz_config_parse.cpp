// Any text given to the configuration loader yields a status message, never
// a crash; whatever it accepts is written back as a file that loads to the
// same text again. The same text given to the command-table loader either
// builds tables whose every key holds a known command, or is refused and
// leaves no table behind.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "callflow/command_table.h"
#include "config/system.h"

namespace {

void CheckCommandTables(std::string_view text) {
  static const auto tables = std::make_unique<sm::TCommandTables>(sm::TCommandTableLog{});
  const bool loaded = tables->UpdateCommandTable(text);
  for (int index = 0; index < sm::kCommandTables; ++index) {
    const sm::TCommandTable& table = tables->Table(index);
    if (!loaded && (table.Type != sm::CT_NONE || !table.Name.empty())) abort();
    if (table.Type < sm::CT_NONE || table.Type > sm::CT_LISTEN_MODE) abort();
    if (table.Name.size() > 255 || table.SubjStart.size() > 10 || table.SwitchKeys.size() > 3)
      abort();
    for (int command : table.Keys)
      if (sm::CommandCode(sm::CommandName(command)) != command) abort();
  }
  // Translate the text's own bytes as keys: every prefix read takes the
  // next byte, and the result is always a command of the vocabulary.
  size_t next = 0;
  auto reader = [&]() -> int {
    return next < text.size() ? static_cast<unsigned char>(text[next++]) : 99;
  };
  for (int round = 0; round < 64 && next < text.size(); ++round) {
    const int table = static_cast<unsigned char>(text[next++]) % (sm::kCommandTables + 2) - 1;
    const int key = reader();
    const int command = tables->Translate(table, key, reader);
    if (sm::CommandCode(sm::CommandName(command)) != command) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created once: the object is large and every load starts from Init.
  static const auto first = std::make_unique<sm::TSystem>();
  static const auto second = std::make_unique<sm::TSystem>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CheckCommandTables(text);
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
