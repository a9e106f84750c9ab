#pragma once
// The fuzz input as a file of a private folder, since the header readers
// take a folder and a file name.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sm::fuzz {

namespace fs = std::filesystem;

class TInputFile {
 public:
  TInputFile() {
    char folder[] = "/dev/shm/fuzz-headers-XXXXXX";
    char fallback[] = "/tmp/fuzz-headers-XXXXXX";
    const char* made = mkdtemp(folder);
    if (!made) made = mkdtemp(fallback);
    if (!made) abort();
    Folder_ = made;
  }
  const fs::path& Folder() const { return Folder_; }
  fs::path Path() const { return Folder_ / Name(); }
  static std::string Name() { return "in.hed"; }

  void Set(const uint8_t* data, size_t size) {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) abort();
  }

 private:
  fs::path Folder_;
};

inline void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace sm::fuzz

// Every target runs in a zone with daylight saving, so that the changes of
// its clocks are met.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  return 0;
}
