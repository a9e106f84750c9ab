#pragma once
// File and folder operations on names given by the installation. Every name
// is looked up without regard to case (see case_path.h).
#include <filesystem>
#include <string>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

// The regular files of a folder whose names match the wildcard pattern
// (ignoring case), as full paths, in no particular order.
std::vector<fs::path> FindFiles(const fs::path& folder, const std::string& pattern);

// Moves a file, replacing the target and copying across file systems.
bool RenameFileReplace(const fs::path& from, const fs::path& to);
// True when the folder exists or could be created (one level).
bool ForceDir(const fs::path& path);
// Creates the folder with all missing parents; true when it exists afterwards
// (also for an empty path).
bool EnsureDirectory(const fs::path& path);
// As EnsureDirectory for a non-blank path; throws
// "Unable to create directory: " + path.
void CreateDirectoryChecked(const fs::path& path);

// Without wildcards deletes the one file (true also when it was absent);
// with wildcards deletes every match, true when at least one went.
bool EraseFiles(const fs::path& pathOrPattern);
// Deletes every match in name order, clearing read-only first. Throws
// "EraseFilesEx failed.  Path=<folder> File=<name> Error=<errno>".
void EraseFilesEx(const fs::path& folder, const std::string& pattern);

// Names of the matching files, sorted. Order "NAME" sorts by name; any other
// order gives "yyyymmddhhmmss;name" entries sorted by last-write time.
std::vector<std::string> ListFiles(const fs::path& folder, const std::string& pattern,
                                   const std::string& order);

// Renames every oldBase.ext to newBase.EXT. Throws
// "RenameFiles: No files that have name of <oldBase>" or
// "Unable to rename <old> to <new>".
void RenameFiles(const fs::path& folder, const std::string& oldBase, const std::string& newBase);

// The last-write time of a file as a number that changes whenever the file
// is written; -1 when it is missing.
int64_t FileWriteStamp(const fs::path& path);

// Read-only means no write permission for the owner.
bool IsReadOnly(const fs::path& path);
bool ClearReadOnly(const fs::path& path);

// Pieces of "/"-separated names.
std::string ExtractFileName(const std::string& path);
std::string ExtractFileDir(const std::string& path);
std::string NameWithoutExtension(const std::string& name);
// The (at most three) characters after the first ".", upper case.
std::string ExtensionOf(const std::string& name);
// Upper-cased name, with "." + upper-cased extension when it has no ".".
std::string DefaultExtension(const std::string& name, const std::string& extension);
std::string IncludeTrailingSlash(const std::string& path);
std::string ExcludeTrailingSlash(const std::string& path);

}  // namespace sm
