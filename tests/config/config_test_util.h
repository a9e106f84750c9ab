#pragma once
// Small helpers shared by the configuration tests.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace sm::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    const fs::path base = fs::temp_directory_path() / "solmerad-config-test";
    fs::create_directories(base);
    std::string pattern = (base / "XXXXXX").string();
    Path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(Path_, ec);
  }
  const fs::path& Path() const { return Path_; }

 private:
  fs::path Path_;
};

// A configuration file with the given section contents, every section
// present (PBXS only when given).
struct ConfigDoc {
  std::string System;
  std::string Partitions;
  std::string WorkTypes;
  std::string Ports;
  std::string Imports;
  std::string Exports;
  std::string WorkPools;
  std::string Items;
  std::string Pbxs = "-";  // "-": section left out

  std::string Text() const {
    std::string text = "<SOLMERAD><SYSTEM>" + System + "</SYSTEM><PARTITIONS>" + Partitions +
                       "</PARTITIONS><WORKTYPES>" + WorkTypes + "</WORKTYPES><PORTS>" + Ports +
                       "</PORTS><IMPORTS>" + Imports + "</IMPORTS><EXPORTS>" + Exports +
                       "</EXPORTS><WORKPOOLS>" + WorkPools + "</WORKPOOLS><WORKPOOLITEMS>" + Items +
                       "</WORKPOOLITEMS>";
    if (Pbxs != "-") text += "<PBXS>" + Pbxs + "</PBXS>";
    return text + "</SOLMERAD>";
  }
};

}  // namespace sm::test
