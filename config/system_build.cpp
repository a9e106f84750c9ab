// Writing the configuration back: the file text, the save with its
// timestamped backup, and the silence values taken from the file on disk.
#include <cstdio>
#include <memory>

#include "config/system.h"
#include "config/system_fields.h"
#include "config/xml.h"
#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/text_file.h"

namespace sm {

namespace {

std::string TimestampText(const std::tm& t) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string BackupName(const std::tm& t) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "C%04d%02d%02d_%02d%02d%02d.XML", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

template <class R, size_t N>
void WriteList(std::string& text, const char* section, const char* item,
               const std::array<R, N>& table, std::span<const Field<R>> fields, int first, int last,
               const char* sectionEnd) {
  text += "<" + std::string(section) + ">\r\n";
  for (int slot = first; slot <= last; ++slot) {
    const R& entry = table[static_cast<size_t>(slot)];
    if (!entry.Defined) continue;
    text += "<" + std::string(item) + ">\r\n";
    WriteFields(entry, fields, slot, text);
    text += "</" + std::string(item) + ">\r\n";
  }
  text += "</" + std::string(section) + ">" + sectionEnd;
}

int NormalisedSilence(int value) {
  // Values above an hour were meant as seconds (300 is 5 minutes).
  while (value > 60) value /= 60;
  return value;
}

// The silence rule with the file on disk already loaded (nullptr when it
// could not be).
int ConfiguredSilence(const TSystem* disk, int current, std::string_view kind, int partition) {
  int value = current > 0 ? current : 5;
  if (disk != nullptr) {
    if (kind == "System") {
      if (disk->Silence > 0) value = disk->Silence;
    } else if (kind == "Partition" && disk->PartitionDefined(partition)) {
      // A partition the file does not hold yet keeps the value it was given.
      const int own = disk->Partitions[static_cast<size_t>(partition)].Silence;
      if (own >= 1) {
        value = own;
      } else if (disk->Silence > 0) {
        value = disk->Silence;
      }
    }
  }
  return NormalisedSilence(value);
}

std::unique_ptr<TSystem> LoadDiskCopy(const TSystemSite& site) {
  if (site.ConfigFolder.empty()) return nullptr;
  auto disk = std::make_unique<TSystem>();
  disk->Site = site;
  disk->Init();
  if (!disk->LoadConfigFile(site.ConfigFolder / "SM6.XML")) return nullptr;
  return disk;
}

}  // namespace

int TSystem::GetConfiguredSilence(int current, std::string_view kind, int partition) const {
  const auto disk = LoadDiskCopy(Site);
  return ConfiguredSilence(disk.get(), current, kind, partition);
}

bool TSystem::BuildConfigText(std::string& text) {
  return BuildConfigText(text, SystemClock::now());
}

bool TSystem::BuildConfigText(std::string& text, SystemClock::time_point saveTime) {
  try {
    SaveTime = saveTime;
    std::string out = "<SOLMERAD>\r\n";

    out += "<SYSTEM>\r\n";
    Timestamp = TimestampText(LocalTime(SaveTime));
    const SystemSettings& settings = *this;
    WriteFields(settings, SystemFields(), 0, out);
    out += "</SYSTEM>\r\n";

    // Partitions are written with the silence of the file on disk, read
    // once for the whole save.
    const auto disk = LoadDiskCopy(Site);
    out += "<PARTITIONS>\r\n";
    for (int n = 1; n < kPartitionSlots; ++n) {
      if (!Partitions[static_cast<size_t>(n)].Defined) continue;
      PartRecord entry = Partitions[static_cast<size_t>(n)];
      entry.Silence = ConfiguredSilence(disk.get(), entry.Silence, "Partition", n);
      out += "<PARTITION>\r\n";
      WriteFields(entry, PartitionFields(), n, out);
      out += "</PARTITION>\r\n";
    }
    out += "</PARTITIONS>\r\n";

    WriteList(out, "WORKTYPES", "WORKTYPE", WorkTypes, WorkTypeFields(), 1, kWorkTypeSlots - 1,
              "\r\n");
    WriteList(out, "PORTS", "PORT", Ports, PortFields(), 0, kPortSlots - 1, "");
    WriteList(out, "IMPORTS", "IMPORT", Imports, ImportFields(), 0, kImportSlots - 1, "\r\n");
    WriteList(out, "EXPORTS", "EXPORT", Exports, ExportFields(), 0, kExportSlots - 1, "\r\n");
    WriteList(out, "WORKPOOLS", "WORKPOOL", WorkPools, WorkPoolFields(), 1, kWorkPoolSlots - 1,
              "\r\n");
    WriteList(out, "WORKPOOLITEMS", "WORKPOOLITEM", Items, ItemFields(), 0, kItemSlots - 1, "\r\n");
    WriteList(out, "PBXS", "PBX", Pbxs, PbxFields(), 0, kPbxSlots - 1, "");
    out += "\r\n</SOLMERAD>\r\n";
    text = std::move(out);
    return true;
  } catch (...) {
    return false;
  }
}

std::string TSystem::SaveConfig(const fs::path& backupFolder, const fs::path& configFolder,
                                const std::string& fileName, SystemClock::time_point now) {
  std::string text;
  if (!BuildConfigText(text, now)) return "SaveConfig: unable to build the configuration text";
  try {
    const fs::path backup = ResolvePath(backupFolder) / BackupName(LocalTime(SaveTime));
    const fs::path config = ResolvePath(configFolder) / fileName;
    // A backup folder removed by hand must not keep the configuration
    // from being saved.
    EnsureDirectory(backup.parent_path());
    WriteTextFile(backup, text);
    WriteTextFile(config, text);
    FileAge = DosFileAge(config);
    WriteIni(config);
    WriteIni(backup);
    return "OK";
  } catch (const std::exception& e) {
    return std::string("SaveConfig:") + e.what();
  }
}

}  // namespace sm
