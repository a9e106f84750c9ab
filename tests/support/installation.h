#pragma once
// A fresh installation folder with the demo configuration.
#include <filesystem>

#include "support/temp_dir.h"

namespace sm::test {

inline void CopyDemoConfiguration(const std::filesystem::path& base) {
  std::filesystem::create_directories(base / "DB");
  for (const char* name : {"SM6.XML", "SM6.INI", "FuncXref.xml"})
    std::filesystem::copy_file(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name,
                               base / "DB" / name,
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace sm::test
