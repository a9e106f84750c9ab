// Loading the configuration: the file as a whole, the SYSTEM section and the
// list sections, which all follow one rule.
#include <sys/stat.h>

#include <ctime>

#include "config/system.h"
#include "config/system_fields.h"
#include "config/xml.h"
#include "util/case_path.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

// How an entry of a list section finds its slot.
enum class SlotRule { ByNumber, ByPosition };

template <class R, size_t N>
struct ListSection {
  const char* Section;
  const char* Item;
  std::array<R, N>& Table;
  std::span<const Field<R>> Fields;
  SlotRule Rule;
  int FirstSlot;
  int LastSlot;
};

// A section that is missing or out of place would leave the parser's "OK"
// or "No Opening Tag" as the reason; name the section instead, so that the
// administrator knows what to fix.
std::string MissingSection(const char* section) {
  return std::string("Missing ") + section + " Tag";
}

template <class R, size_t N, class AfterRead>
bool LoadList(std::string_view& text, const ListSection<R, N>& list, std::string& status,
              AfterRead afterRead) {
  XmlElementView section;
  status = XmlParseElement(text, section);
  if (status == "No Opening Tag" || (status == "OK" && section.Name != list.Section)) {
    status = MissingSection(list.Section);
    return false;
  }
  if (status != "OK") return false;
  std::string_view items = section.Content;
  int next = list.FirstSlot;
  for (;;) {
    XmlElementView item;
    if (XmlParseElement(items, item) != "OK") break;  // the list is over
    if (item.Name != list.Item) {
      status = "TAG of " + item.Name + "  Found in " + list.Section;
      return false;
    }
    int slot = -1;
    if (list.Rule == SlotRule::ByNumber) {
      slot = ReadSlotNumber(list.Fields, item.Content);
    } else if (next <= list.LastSlot) {
      slot = next++;
    }
    if (slot >= list.FirstSlot && slot <= list.LastSlot) {
      R& entry = list.Table[slot];
      entry = R{};
      ReadFields(entry, list.Fields, item.Content);
      afterRead(entry, item.Content);
      entry.Defined = true;
    }
    items = item.Rest;
  }
  text = section.Rest;
  return true;
}

template <class R, size_t N>
bool LoadList(std::string_view& text, const ListSection<R, N>& list, std::string& status) {
  return LoadList(text, list, status, [](R&, std::string_view) {});
}

// A single location number is taken as a one-item list, and switches the
// location rule on.
void ReadItemLocation(ItemRec& item, std::string_view content) {
  std::string text = TrimText(XmlGetString("LOCATION", content, ""));
  if (!text.empty() && text.find('^') == std::string::npos) {
    text += '^';
    item.UseLocation = true;
  }
  ReadNumberList(item.Location, text);
}

// Disables every entry whose folder path is longer than an entry holds and
// says so; the path stays as written, so saving keeps the administrator's text.
template <class R, size_t N>
void DisableOverlongPaths(std::array<R, N>& entries, const char* name,
                          std::vector<std::string>& warnings) {
  for (size_t slot = 0; slot < N; ++slot) {
    R& entry = entries[slot];
    if (!entry.Defined || entry.Path.size() <= kFolderPathCapacity) continue;
    entry.Enabled = false;
    warnings.push_back(std::string(name) + " " + std::to_string(slot) + " disabled: PATH is " +
                       std::to_string(entry.Path.size()) + " characters, more than " +
                       std::to_string(kFolderPathCapacity) + ": " + entry.Path);
  }
}

}  // namespace

void TSystem::Init() {
  static_cast<SystemSettings&>(*this) = SystemSettings{};
  static_cast<IniSettings&>(*this) = IniSettings{};
  ChannelNoAudioError = Site.GeneralSilence;
  Loaded = false;
  StatusMessage = "NOT LOADED";
  LoadWarnings.clear();
  FileName.clear();
  FileAge = 0;
  SaveTime = {};
  Partitions.fill(PartRecord{});
  Ports.fill(PortRec{});
  Pbxs.fill(PBXRecord{});
  WorkTypes.fill(WorkRecord{});
  WorkPools.fill(WorkPoolRec{});
  Items.fill(ItemRec{});
  Imports.fill(ImportRecord{});
  Exports.fill(ExportRecord{});
}

bool TSystem::ValidateConfigText(std::string_view text) {
  try {
    XmlElementView outer;
    StatusMessage = XmlParseElement(text, outer);
    if (StatusMessage != "OK") return false;
    if (outer.Name != "SOLMERAD") {
      StatusMessage = "Missing SOLMERAD Tag";
      return false;
    }
    XmlElementView first;
    StatusMessage = XmlParseElement(outer.Content, first);
    if (StatusMessage != "OK") return false;
    if (first.Name != "SYSTEM") {
      StatusMessage = "Missing SYSTEM Tag";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    StatusMessage = std::string("ValidateConfigText:") + e.what();
    return false;
  }
}

bool TSystem::ParseConfigText(std::string_view text) {
  Init();
  std::string& status = StatusMessage;

  // SYSTEM descends into SOLMERAD; every later section takes the rest.
  XmlElementView outer;
  status = XmlParseElement(text, outer);
  if (status != "OK") return false;
  if (outer.Name != "SOLMERAD") {
    status = "Missing SOLMERAD Tag";
    return false;
  }
  XmlElementView system;
  status = XmlParseElement(outer.Content, system);
  if (status != "OK") return false;
  if (system.Name != "SYSTEM") {
    status = "Missing SYSTEM Tag";
    return false;
  }
  SystemSettings& settings = *this;
  ReadFields(settings, SystemFields(), system.Content);
  ChannelNoAudioError = XmlGetInt("CHANNEL_NO_AUDIO_ERROR", system.Content, Site.GeneralSilence);
  std::string_view rest = system.Rest;

  if (!LoadList(rest,
                ListSection<PartRecord, kPartitionSlots>{"PARTITIONS", "PARTITION", Partitions,
                                                         PartitionFields(), SlotRule::ByNumber, 1,
                                                         kPartitionSlots - 1},
                status))
    return false;
  if (!LoadList(rest,
                ListSection<WorkRecord, kWorkTypeSlots>{"WORKTYPES", "WORKTYPE", WorkTypes,
                                                        WorkTypeFields(), SlotRule::ByPosition, 1,
                                                        kWorkTypeSlots - 1},
                status))
    return false;
  if (!LoadList(rest,
                ListSection<PortRec, kPortSlots>{"PORTS", "PORT", Ports, PortFields(),
                                                 SlotRule::ByNumber, 0, kPortSlots - 1},
                status))
    return false;
  for (auto& port : Ports)
    if (!port.Defined) port = PortRec{};
  if (!LoadList(
          rest,
          ListSection<ImportRecord, kImportSlots>{"IMPORTS", "IMPORT", Imports, ImportFields(),
                                                  SlotRule::ByPosition, 0, kImportSlots - 1},
          status))
    return false;
  if (!LoadList(
          rest,
          ListSection<ExportRecord, kExportSlots>{"EXPORTS", "EXPORT", Exports, ExportFields(),
                                                  SlotRule::ByPosition, 0, kExportSlots - 1},
          status))
    return false;
  DisableOverlongPaths(Imports, "IMPORT", LoadWarnings);
  DisableOverlongPaths(Exports, "EXPORT", LoadWarnings);
  if (!LoadList(rest,
                ListSection<WorkPoolRec, kWorkPoolSlots>{"WORKPOOLS", "WORKPOOL", WorkPools,
                                                         WorkPoolFields(), SlotRule::ByNumber, 1,
                                                         kWorkPoolSlots - 1},
                status))
    return false;
  if (!LoadList(
          rest,
          ListSection<ItemRec, kItemSlots>{"WORKPOOLITEMS", "WORKPOOLITEM", Items, ItemFields(),
                                           SlotRule::ByPosition, 1, kItemSlots - 1},
          status, ReadItemLocation))
    return false;

  // Accounts are optional: older files have none, and a faulty PBXS
  // section must not keep the server from answering calls.
  std::string pbxStatus;
  LoadList(rest,
           ListSection<PBXRecord, kPbxSlots>{"PBXS", "PBX", Pbxs, PbxFields(), SlotRule::ByPosition,
                                             0, kPbxSlots - 1},
           pbxStatus);

  Loaded = true;
  try {
    BuildWorkPoolFilters();
  } catch (...) {
    // The pools then select by their items' defaults; the load stands.
  }
  return true;
}

bool TSystem::LoadConfigFile(const fs::path& path, std::string& text) {
  Loaded = false;
  text = ReadTextFile(ResolvePath(path));
  if (!ValidateConfigText(text)) return false;
  const bool parsed = ParseConfigText(text);
  FileName = path;
  FileAge = DosFileAge(path);
  return parsed && ReadIni(path);
}

bool TSystem::LoadConfigFile(const fs::path& path) {
  std::string text;
  return LoadConfigFile(path, text);
}

int GetListItem(std::string_view list, int index) {
  if (index < 0) return -1;
  int count = 0;
  size_t start = 0;
  for (size_t at = list.find('^'); at != std::string_view::npos; at = list.find('^', start)) {
    if (count++ == index) return ParseInt(list.substr(start, at - start)).value_or(-1);
    start = at + 1;
  }
  return -1;
}

int32_t DosFileAge(const fs::path& path) {
  struct stat info {};
  if (::stat(ResolvePath(path).c_str(), &info) != 0) return -1;
  std::tm t{};
  const time_t when = info.st_mtime;
  localtime_r(&when, &t);
  // The packed form starts in 1980: an earlier time (a file restored or
  // copied with a lost date) is the first day it can say, not a date of
  // month 0 that no date column takes.
  if (t.tm_year + 1900 < 1980) {
    t = std::tm{};
    t.tm_mday = 1;
    t.tm_year = 80;
  }
  const int year = t.tm_year + 1900;
  const uint32_t date =
      static_cast<uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  const uint32_t time = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace sm
