#include "service/patient_index_rows.h"

#include <stdexcept>

namespace sm {

size_t ColumnWidth(const TKolAdsTable& table, std::string_view column) {
  const TTableDef* def = table.Fields().Def();
  const int at = def ? def->Find(column) : -1;
  if (at < 0)
    throw EDatabaseError("Field not found: " + std::string(column) + " Table=" + table.TableName());
  return static_cast<size_t>(def->Column(static_cast<size_t>(at)).Length);
}

std::string StoredKey(const TKolAdsTable& table, std::string_view column, std::string_view key) {
  return std::string(key.substr(0, ColumnWidth(table, column)));
}

bool SeekPatientRow(TKolAdsTable& table, bool orderMode, int partition, std::string_view key) {
  const char* column = PatientKeyColumn(orderMode);
  table.SetIndexName(orderMode ? "PRIMARY" : "SMMP2");
  return table.Locate(TQuery(Eq("Partition", std::to_string(partition)) &&
                             Eq(column, StoredKey(table, column, key))));
}

const PartRecord* DefinedPartition(const TSystem& config, int partition) {
  if (!config.PartitionDefined(partition)) return nullptr;
  return &config.Partitions[static_cast<size_t>(partition)];
}

void CancelPendingEdit(TKolAdsTable& table) {
  try {
    if (table.State() == TTableState::Edit || table.State() == TTableState::Insert) table.Cancel();
  } catch (const std::exception&) {
  }
}

}  // namespace sm
