#include "service/station_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/case_path.h"
#include "util/file_descriptor.h"

namespace sm {

namespace {

bool EndsWithIgnoringCase(std::string_view name, std::string_view extension) {
  return name.size() > extension.size() &&
         SameTextIgnoreCase(name.substr(name.size() - extension.size()), extension);
}

}  // namespace

std::vector<std::string> StationFileNames(const fs::path& folder, std::string_view extension) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (EndsWithIgnoringCase(name, extension)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TStationRead ReadStationLine(const fs::path& file, std::string& line, int& error) {
  line.clear();
  error = 0;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; the
  // type check below then refuses it before anything is read.
  TFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = errno;
    if (error == ENOENT) return TStationRead::Gone;
    if (error == ELOOP) return TStationRead::NotRegular;
    return TStationRead::CannotOpen;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    error = errno;
    return TStationRead::CannotOpen;
  }
  if (!S_ISREG(status.st_mode)) return TStationRead::NotRegular;
  std::string bytes(kMaxStationLine + 1, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return TStationRead::CannotOpen;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  const size_t end = bytes.find_first_of("\r\n");
  if (end == std::string::npos && have > kMaxStationLine) return TStationRead::TooLong;
  line = bytes.substr(0, end);
  return TStationRead::Line;
}

std::string StationReadText(TStationRead result, int error) {
  switch (result) {
    case TStationRead::Line:
      return "read";
    case TStationRead::Gone:
      return "gone";
    case TStationRead::NotRegular:
      return "not a plain file";
    case TStationRead::CannotOpen:
      return std::string("cannot be opened: ") + std::strerror(error);
    case TStationRead::TooLong:
      return "its first line is longer than " + std::to_string(kMaxStationLine) + " bytes";
  }
  return "unknown";
}

TFileResult SetAsideStationFile(const fs::path& file, fs::path& badPath) {
  const fs::path bad = file.parent_path() / "Bad";
  if (::mkdir(bad.c_str(), 0755) != 0 && errno != EEXIST) {
    const int e = errno;
    return {e, "Unable to create " + bad.string() + ": " + std::strerror(e)};
  }
  const std::string name = file.filename().string();
  for (int n = 0; n < 1000; ++n) {
    badPath = bad / (n == 0 ? name : name + "." + std::to_string(n));
    // A hard link keeps whatever is there and fails on a taken name, so an
    // earlier file in Bad is never replaced; the entry leaves the folder
    // only once it has its place in Bad.
    if (::link(file.c_str(), badPath.c_str()) == 0) return RemoveDurably(file);
    if (errno == EEXIST) continue;
    // Not every entry can be linked (a folder): rename it, after making sure
    // the name is free.
    if (errno == EPERM) {
      struct stat taken {};
      if (::lstat(badPath.c_str(), &taken) == 0) continue;
      return RenameDurably(file, badPath);
    }
    const int e = errno;
    return {e, "Unable to move " + file.string() + " to " + bad.string() + ": " + std::strerror(e)};
  }
  return {EEXIST,
          "Unable to move " + file.string() + ": too many files of its name in " + bad.string()};
}

}  // namespace sm
