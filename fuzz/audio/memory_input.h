#pragma once
// The input of an audio fuzz target: a memory file reached by name, as the
// readers and the converter take names, and a private folder for outputs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sm::fuzz {

struct TMemoryInput {
  int Fd = memfd_create("audio-input", MFD_CLOEXEC);
  std::filesystem::path Path = "/proc/self/fd/" + std::to_string(Fd);
  std::filesystem::path Folder;
  TMemoryInput() {
    char folder[] = "/dev/shm/fuzz-audio-XXXXXX";
    char fallback[] = "/tmp/fuzz-audio-XXXXXX";
    const char* made = mkdtemp(folder);
    if (!made) made = mkdtemp(fallback);
    if (Fd < 0 || !made) abort();
    Folder = made;
  }
  void Set(const uint8_t* data, size_t size) {
    if (ftruncate(Fd, 0) != 0 || pwrite(Fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  }
};

inline void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace sm::fuzz
