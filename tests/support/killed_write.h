#pragma once
// The temporary file a durable write leaves behind when its process is
// killed between writing the bytes and renaming them over the target.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/durable_file.h"

namespace sm::test {

// A child process writes target durably and is killed at the sync; the
// temporary it leaves (whose writer is gone), or an empty path.
inline std::filesystem::path KilledWrite(const std::filesystem::path& target) {
  const pid_t child = ::fork();
  if (child == 0) {
    SetDurableFault([](TDurableStep step, const std::filesystem::path&) {
      if (step == TDurableStep::Sync) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    (void)WriteFileDurably(target, "the bytes of a write cut short");
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return {};
  const std::string start = target.filename().string() + "." + std::to_string(child) + "-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec))
    if (entry.path().filename().string().rfind(start, 0) == 0) return entry.path();
  return {};
}

}  // namespace sm::test
