#include "util/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "util/case_path.h"
#include "util/date_time.h"
#include "util/durable_file.h"

namespace sm {

std::vector<fs::path> FindFiles(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(ResolvePath(folder), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    if (MatchesWildcard(entry.path().filename().string(), pattern)) out.push_back(entry.path());
  }
  return out;
}

bool RenameFileReplace(const fs::path& from, const fs::path& to) {
  const fs::path source = ResolvePath(from);
  const fs::path target = ResolvePath(to);
  const TFileResult moved = RenameDurably(source, target);
  if (moved) return true;
  if (moved.Error != EXDEV) return false;
  // Across file systems: a whole, synced copy replaces the target before the
  // source goes. A source that cannot be removed leaves two copies, and the
  // move is reported as failed so the caller does not take it as done.
  if (!CopyFileDurably(source, target)) return false;
  return static_cast<bool>(RemoveDurably(source));
}

bool ForceDir(const fs::path& path) {
  if (DirectoryExists(path)) return true;
  std::error_code ec;
  fs::create_directory(ResolvePath(path), ec);
  return DirectoryExists(path);
}

bool EnsureDirectory(const fs::path& path) {
  if (path.empty() || DirectoryExists(path)) return true;
  std::error_code ec;
  fs::create_directories(ResolvePath(path), ec);
  return DirectoryExists(path);
}

void CreateDirectoryChecked(const fs::path& path) {
  const std::string text = path.string();
  if (text.find_first_not_of(' ') == std::string::npos) return;
  if (!EnsureDirectory(path)) throw std::runtime_error("Unable to create directory: " + text);
}

bool EraseFiles(const fs::path& pathOrPattern) {
  const std::string name = pathOrPattern.filename().string();
  std::error_code ec;
  if (!HasWildcards(name)) {
    const fs::path file = ResolvePath(pathOrPattern);
    fs::remove(file, ec);
    return !ec;
  }
  bool any = false;
  for (const auto& file : FindFiles(pathOrPattern.parent_path(), name))
    if (fs::remove(file, ec)) any = true;
  return any;
}

void EraseFilesEx(const fs::path& folder, const std::string& pattern) {
  auto files = FindFiles(folder, pattern);
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    ClearReadOnly(file);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      throw std::runtime_error("EraseFilesEx failed.  Path=" + folder.string() + " File=" +
                               file.filename().string() + " Error=" + std::to_string(errno));
    }
  }
}

std::vector<std::string> ListFiles(const fs::path& folder, const std::string& pattern,
                                   const std::string& order) {
  std::vector<std::string> list;
  const bool byName = UpperCase(order) == "NAME";
  int scanned = 0;
  for (const auto& file : FindFiles(folder, pattern)) {
    std::string name = file.filename().string();
    if (byName) {
      list.push_back(std::move(name));
    } else {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) continue;
      std::tm t{};
      localtime_r(&st.st_mtime, &t);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      list.push_back(std::string(stamp) + ";" + name);
    }
    // A folder of thousands of files must not starve the call threads.
    if (++scanned % 6 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::sort(list.begin(), list.end());
  return list;
}

void RenameFiles(const fs::path& folder, const std::string& oldBase, const std::string& newBase) {
  const auto files = FindFiles(folder, oldBase + ".*");
  if (files.empty()) throw std::runtime_error("RenameFiles: No files that have name of " + oldBase);
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    const std::string ext = UpperCase(name.substr(oldBase.size() + 1)).substr(0, 3);
    const fs::path target = file.parent_path() / (newBase + "." + ext);
    if (!RenameFileReplace(file, target))
      throw std::runtime_error("Unable to rename " + file.string() + " to " + target.string());
  }
}

int64_t FileWriteStamp(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(ResolvePath(path), ec);
  return ec ? -1 : static_cast<int64_t>(time.time_since_epoch().count());
}

bool IsReadOnly(const fs::path& path) {
  std::error_code ec;
  const auto perms = fs::status(ResolvePath(path), ec).permissions();
  return !ec && (perms & fs::perms::owner_write) == fs::perms::none;
}

bool ClearReadOnly(const fs::path& path) {
  std::error_code ec;
  fs::permissions(ResolvePath(path), fs::perms::owner_write, fs::perm_options::add, ec);
  return !ec;
}

std::string ExtractFileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameWithoutExtension(const std::string& name) {
  const std::string file = ExtractFileName(name);
  const auto dot = file.find_last_of('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string ExtensionOf(const std::string& name) {
  const std::string file = ExtractFileName(name);
  const auto dot = file.find('.');
  return dot == std::string::npos ? std::string() : UpperCase(file.substr(dot + 1, 3));
}

std::string DefaultExtension(const std::string& name, const std::string& extension) {
  std::string out = UpperCase(name);
  if (ExtractFileName(out).find('.') == std::string::npos) out += "." + UpperCase(extension);
  return out;
}

std::string IncludeTrailingSlash(const std::string& path) {
  return (!path.empty() && path.back() == '/') ? path : path + "/";
}

std::string ExcludeTrailingSlash(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace sm
