#pragma once
// An installation's configuration with one import folder and one export:
// "Import" takes job files with their metadata (FILE_FORMAT 1) for
// partition 1 and exports what it files; "Export" receives every job of
// partition 1 as its job file (WAV_FORMAT 0). Both folders lie in the
// installation folder.
#include <filesystem>
#include <regex>
#include <string>

#include "support/files.h"

namespace sm::test {

inline void ConfigureImportAndExport(const std::filesystem::path& base) {
  std::string xml = ReadAll(base / "DB/SM6.XML");
  const std::string imports =
      "<IMPORTS>\n<IMPORT>\n<PARTNO>1</PARTNO>\n<DESC>Recorder</DESC>\n<PATH>Import</PATH>\n"
      "<FILE_FORMAT>1</FILE_FORMAT>\n<DO_EXPORT>TRUE</DO_EXPORT>\n<ENABLED>TRUE</ENABLED>\n"
      "</IMPORT>\n</IMPORTS>";
  const std::string exports =
      "<EXPORTS>\n<EXPORT>\n<PARTNO>1</PARTNO>\n<DESC>Transcription</DESC>\n<PATH>Export</PATH>\n"
      "<FILE_FORMAT>1</FILE_FORMAT>\n<WAV_FORMAT>0</WAV_FORMAT>\n<ARCHIVE>FALSE</ARCHIVE>\n"
      "<ENABLED>TRUE</ENABLED>\n</EXPORT>\n</EXPORTS>";
  xml = std::regex_replace(xml, std::regex("<IMPORTS>[\\s\\S]*?</IMPORTS>"), imports);
  xml = std::regex_replace(xml, std::regex("<EXPORTS>[\\s\\S]*?</EXPORTS>"), exports);
  WriteAll(base / "DB/SM6.XML", xml);
}

}  // namespace sm::test
