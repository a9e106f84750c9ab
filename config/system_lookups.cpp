// Lookups on partitions and worktypes used throughout the call flow and the
// job workflow.
#include "config/system.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {
int AtLeastOne(int partition) {
  return partition < 1 ? 1 : partition;
}
}  // namespace

const PartRecord* TSystem::FindPartition(int partition) const {
  if (partition < 1 || partition >= kPartitionSlots) return nullptr;
  const PartRecord& entry = Partitions[static_cast<size_t>(partition)];
  return entry.Defined ? &entry : nullptr;
}

bool TSystem::PartitionDefined(int partition) const {
  return FindPartition(partition) != nullptr;
}

std::string TSystem::GetPartitionTransSite(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->TransSite : TranSite;
}
int TSystem::GetPartitionAuthorLen(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->AuthorLen : 8;
}
int TSystem::GetPartitionSubjLen(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->SubjLen : 20;
}
int TSystem::GetPartitionWtLen(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->WtLen : 3;
}
int TSystem::GetPartitionPatLen(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->PatLen : 0;
}
int TSystem::GetPartitionMinSubj(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->MinSubj : 0;
}
int TSystem::GetPartitionProgressMax(int partition) const {
  const auto* p = FindPartition(AtLeastOne(partition));
  return p ? p->ProgressMax : 0;
}
bool TSystem::GetPartitionPromptWelcome(int partition) const {
  const auto* p = FindPartition(partition);
  return p ? p->PromptWelcome : false;
}
bool TSystem::GetPartitionAllowSkip(int partition) const {
  const auto* p = FindPartition(partition);
  return p ? p->AllowSkip : false;
}
std::string TSystem::GetPartitionOrg(int partition) const {
  const auto* p = FindPartition(partition);
  return p ? p->Org : std::string();
}

bool TSystem::AnyPartitionUsesMpi() const {
  for (int n = 1; n < kPartitionSlots; ++n)
    if (const auto* p = FindPartition(n); p && p->UseMpi) return true;
  return false;
}

bool TSystem::AnyPartitionCreatesDcf() const {
  for (int n = 1; n < kPartitionSlots; ++n)
    if (const auto* p = FindPartition(n); p && p->CreateDcf) return true;
  return false;
}

int TSystem::FindPartitionByOrg(std::string_view org) const {
  const std::string wanted = TrimText(org);
  if (wanted.empty()) return 0;
  for (int n = 1; n < kPartitionSlots; ++n)
    if (const auto* p = FindPartition(n); p && TrimText(p->Org) == wanted) return n;
  return 0;
}

int TSystem::FindPartitionBySite(std::string_view site) const {
  const std::string wanted = TrimText(site);
  if (wanted.empty()) return 0;
  for (int n = 1; n < kPartitionSlots; ++n)
    if (const auto* p = FindPartition(n); p && TrimText(p->TransSite) == wanted) return n;
  return 0;
}

int TSystem::FindPartitionByOrgAndSite(std::string_view org, std::string_view site) const {
  const std::string wantedOrg = TrimText(org);
  const std::string wantedSite = TrimText(site);
  if (wantedOrg.empty() || wantedSite.empty()) return 0;
  for (int n = 1; n < kPartitionSlots; ++n)
    if (const auto* p = FindPartition(n);
        p && TrimText(p->Org) == wantedOrg && TrimText(p->TransSite) == wantedSite)
      return n;
  return 0;
}

const WorkRecord* TSystem::FindWorkType(int partition, int code) const {
  for (const auto& w : WorkTypes)
    if (w.Defined && w.PartNo == partition && w.Code == code) return &w;
  return nullptr;
}

bool TSystem::WorkTypeExists(int partition, int code) const {
  return FindWorkType(partition, code) != nullptr;
}

bool TSystem::GetWorkType(int partition, int code, WorkRecord& entry) const {
  const auto* w = FindWorkType(partition, code);
  if (!w) return false;
  entry = *w;
  return true;
}

int TSystem::WorkTypeFromDescription(int partition, std::string_view text) const {
  if (text == "[Prompt User]") return -1;
  if (text == "[Use Default]") return 0;
  if (text == "[All]") return -3;
  if (text == "[Invalid WorkType]") return -2;
  for (const auto& w : WorkTypes)
    if (w.Defined && w.PartNo == partition && SameTextIgnoreCase(w.Desc, text)) return w.Code;
  return -2;
}

int TSystem::WorkTypeFromTransform(int partition, std::string_view text) const {
  partition = AtLeastOne(partition);
  const std::string wanted = TrimText(text);
  for (const auto& w : WorkTypes)
    if (w.Defined && w.PartNo == partition && SameTextIgnoreCase(w.Transform, wanted))
      return w.Code;
  const auto* p = FindPartition(partition);
  const int fallback = p ? p->DefWorkType : -1;
  return fallback > 0 ? fallback : 1;
}

std::string TSystem::GetWorkTypeSubjField(int partition, int code) const {
  const auto* w = FindWorkType(AtLeastOne(partition), code);
  return w ? w->SubjField : std::string();
}

std::string TSystem::GetWorkTypeTransform(int partition, int code) const {
  const auto* w = FindWorkType(AtLeastOne(partition), code);
  return w ? w->Transform : std::string();
}

std::string TSystem::GetWorkTypeDept(int partition, int code) const {
  const auto* w = FindWorkType(AtLeastOne(partition), code);
  if (!w || TrimText(w->Dept).empty()) return {};
  return w->Dept;
}

std::string TSystem::GetWorkTypeSiteId(int partition, int code) const {
  partition = AtLeastOne(partition);
  const auto* w = FindWorkType(partition, code);
  return w ? w->SiteId : GetPartitionTransSite(partition);
}

int TSystem::GetWorkTypeSubjLen(int partition, int code) const {
  partition = AtLeastOne(partition);
  const auto* w = FindWorkType(partition, code);
  return w ? w->SubjLen : GetPartitionSubjLen(partition);
}

double TSystem::GetWorkTypeTtGoal(int partition, int code) const {
  const auto* w = FindWorkType(partition, code);
  return w ? w->TtGoal : 0;
}

int TSystem::ResolveWorkType(int partition, int code) const {
  if ((GetPartitionAllowSkip(partition) && code == 0) ||
      (AnyWorktype && !WorkTypeExists(partition, code)))
    return FirstWorkTypeCode(partition, code);
  return code;
}

int TSystem::FirstWorkTypeCode(int partition, int fallback) const {
  int lowest = 0;
  for (const auto& w : WorkTypes)
    if (w.Defined && w.PartNo == partition && w.Code >= 1 && w.Code <= 999 &&
        (lowest == 0 || w.Code < lowest))
      lowest = w.Code;
  return lowest > 0 ? lowest : fallback;
}

int TSystem::GetPromptNumber(int partition, int code, bool fromWorkType, int n) const {
  if (fromWorkType) {
    const auto* w = FindWorkType(partition, ResolveWorkType(partition, code));
    if (!w) return 0;
    switch (n) {
      case 1:
        return w->WPrompt1;
      case 2:
        return w->WPrompt2;
      case 3:
        return w->WPrompt3;
      default:
        return 0;
    }
  }
  const auto* p = FindPartition(partition);
  if (!p) return 0;
  switch (n) {
    case 1:
      return p->PPrompt1;
    case 2:
      return p->PPrompt2;
    case 3:
      return p->PPrompt3;
    default:
      return 0;
  }
}

int TSystem::AddWorkType(const WorkRecord& entry) {
  for (int slot = 1; slot < kWorkTypeSlots; ++slot) {
    WorkRecord& w = WorkTypes[static_cast<size_t>(slot)];
    if (w.Defined) continue;
    w = entry;
    w.Defined = true;
    return 0;
  }
  return -1;
}

bool TSystem::UpdateWorkType(const WorkRecord& entry) {
  for (auto& w : WorkTypes) {
    if (!w.Defined || w.Code != entry.Code || w.PartNo != entry.PartNo) continue;
    w.Desc = entry.Desc;
    w.Transform = entry.Transform;
    w.SiteId = entry.SiteId;
    w.SubjLen = entry.SubjLen;
    return true;
  }
  return false;
}

int TSystem::GetImportMinFileSize(int slot) const {
  if (slot < 0 || slot >= kImportSlots) return 0;
  const auto& entry = Imports[static_cast<size_t>(slot)];
  return entry.Defined ? entry.MinFileSize : 0;
}

}  // namespace sm
