#pragma once
// A table row as a small XML document: the opening tag, one element per
// column in column order with the value as text (dates MM/DD/YYYY), the
// closing tag. Change records and the master-to-slave copy exchange rows so.
#include <string>
#include <string_view>

#include "jobdata/kol_ads_table.h"

namespace sm {

// The current row of the table. Elements are named by the upper-cased
// column name, as rows written by earlier installations are.
std::string RecordToXml(const TKolAdsTable& table, std::string_view elementName);

// Sets every column of the current row (the table in edit or insert mode)
// from the element of its name, empty when missing; the number of columns
// visited. An element spelled as the column is stored is accepted too. A
// value the column cannot hold raises, naming the column.
int XmlToRecord(TKolAdsTable& table, std::string_view text);

}  // namespace sm
