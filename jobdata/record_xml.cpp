/*
 * Converts a table's current row to and from XML: RecordToXml pairs each column's upper-cased name
 * with its text value in column order, and XmlToRecord, which needs edit or insert mode, sets
 * every column from its element.
 */
#include "jobdata/record_xml.h"

#include "config/xml.h"
#include "util/case_path.h"

namespace sm {

std::string RecordToXml(const TKolAdsTable& table, std::string_view elementName) {
  table.CheckActive("RecordToXml");
  const TTableRecord& row = table.Fields();
  XmlFieldList fields;
  for (const auto& column : row.Def()->Columns())
    fields.emplace_back(UpperCase(column.Name), row.AsText(column.Name));
  return RecordToXml(fields, elementName);
}

int XmlToRecord(TKolAdsTable& table, std::string_view text) {
  table.CheckActive("XmlToRecord");
  table.CheckEditMode("XmlToRecord");
  // Lets a missing element be told from an empty one; the upper-cased name is tried before the
  // stored spelling, and a column found under neither is cleared.
  static constexpr std::string_view kMissing = "\x01";
  int visited = 0;
  for (const auto& column : table.Fields().Def()->Columns()) {
    std::string value = XmlGetString(UpperCase(column.Name), text, kMissing);
    if (value == kMissing) value = XmlGetString(column.Name, text, kMissing);
    if (value == kMissing) value.clear();
    table.SetText(column.Name, value);
    ++visited;
  }
  return visited;
}

}  // namespace sm
