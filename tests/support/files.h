/*
 * Reads a whole file as raw bytes, and writes bytes over a file after creating its folders.
 */
#pragma once
// Small file helpers for tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sm::test {

inline std::string ReadAll(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Truncation drops any longer earlier content, so the file holds exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace sm::test
