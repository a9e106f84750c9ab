#pragma once
// How a row of the master patient index is found. A partition that works by
// order keys its rows by (Partition, OrderNo) on "PRIMARY"; one that works
// by patient by (Partition, PatientID) on "SMMP2". Both keys are text
// columns of a fixed width that keep only the first characters of a longer
// text, so a key is cut to its column's width before the seek, exactly as a
// write would store it: otherwise a row written with a long key is never
// found again and every later write adds another one.
#include <string>
#include <string_view>

#include "config/system.h"
#include "jobdata/kol_ads_table.h"

namespace sm {

// The width of a text column of the table's definition.
size_t ColumnWidth(const TKolAdsTable& table, std::string_view column);

// The key as the column stores it.
std::string StoredKey(const TKolAdsTable& table, std::string_view column, std::string_view key);

// The column the partition's rows are keyed by besides Partition.
inline const char* PatientKeyColumn(bool orderMode) {
  return orderMode ? "OrderNo" : "PatientID";
}

// Selects the index of the mode and makes the row of (partition, key) the
// current record; false when there is none. Raises the table's errors.
bool SeekPatientRow(TKolAdsTable& table, bool orderMode, int partition, std::string_view key);

// The entry of a defined partition (1 to 299); null for any other number.
const PartRecord* DefinedPartition(const TSystem& config, int partition);

// Cancels a row edit that an error interrupted, so that the next user of
// the table object does not post half a row. Raises nothing.
void CancelPendingEdit(TKolAdsTable& table);

}  // namespace sm
