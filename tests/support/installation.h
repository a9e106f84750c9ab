#pragma once
// A fresh installation folder with the demo configuration and a prompt set.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace sm::test {

// Short mu-law audio of its own for each prompt name: a test can tell the
// prompts apart in what a caller received. No byte is mu-law silence
// (0xFF, 0x7F), so a prompt never blends into the quiet around it.
inline std::string SyntheticPrompt(const std::string& name, size_t bytes = 1600) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  std::string audio(bytes, '\0');
  for (char& b : audio) {
    h = h * 1103515245u + 12345u;
    b = static_cast<char>(0x10 + (h >> 16) % 0x60 + ((h >> 8) & 0x80));
  }
  return audio;
}

// Every prompt of demo/prompts.txt as synthetic audio in base/Prompts.
inline void WritePromptSet(const std::filesystem::path& base, size_t bytes = 1600) {
  std::filesystem::create_directories(base / "Prompts");
  std::ifstream list(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/prompts.txt");
  for (std::string line; std::getline(list, line);) {
    const size_t bar = line.find('|');
    if (line.empty() || line[0] == '#' || bar == std::string::npos || bar == 0) continue;
    const std::string name = line.substr(0, bar);
    std::ofstream(base / "Prompts" / (name + ".mlw"), std::ios::binary)
        << SyntheticPrompt(name, bytes);
  }
}

inline void CopyDemoConfiguration(const std::filesystem::path& base) {
  std::filesystem::create_directories(base / "DB");
  for (const char* name : {"SM6.XML", "SM6.INI", "FuncXref.xml"})
    std::filesystem::copy_file(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name,
                               base / "DB" / name,
                               std::filesystem::copy_options::overwrite_existing);
  // The demo's SIP over TLS port (5071) is the running demo's: tests that
  // want TLS give it a free port and files of their own.
  const auto ini = base / "DB" / "SM6.INI";
  std::string text;
  {
    std::ifstream in(ini, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (size_t at; (at = text.find("SIP_TLS_PORT=5071")) != std::string::npos;)
    text.replace(at, 17, "SIP_TLS_PORT=0");
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace sm::test
