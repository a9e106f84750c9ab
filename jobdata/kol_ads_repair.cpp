// Self-repair of a table when it is opened: the stored table is brought back
// to the definition held in code. Every repair runs inside one write
// transaction, so a failure leaves the table as it was, and is logged.
#include "jobdata/kol_ads_table.h"
#include "util/case_path.h"

namespace sm {

namespace {

bool SameColumnList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameTextIgnoreCase(a[i], b[i])) return false;
  return true;
}

}  // namespace

void TKolAdsTable::VerifyDefinition() const {
  for (const auto& column : Def_->Columns()) {
    const std::string name = UpperCase(column.Name);
    if (column.Type == TFieldType::Char && column.Length < 1)
      throw EDatabaseError("Field " + name + " must have length of 1 or greater");
    if (column.Type == TFieldType::Numeric) {
      if (column.Length < 2)
        throw EDatabaseError("Field " + name + " must have length of 2 or greater");
      if (column.Decimals > 0 && column.Length < 3)
        throw EDatabaseError("Field " + name + " must have length of 3 or greater");
    }
    if (column.Type == TFieldType::Date && column.Length != 8)
      throw EDatabaseError("Field " + name + " must have length of 8");
  }
  for (const auto& index : IndexDefs_)
    for (const auto& key : index.Columns)
      if (Def_->Find(key) < 0)
        throw EDatabaseError("Index " + index.Name + " names a field the table does not have: " +
                             key + " Table=" + QualifiedName());
}

bool TKolAdsTable::VerifyStructure() {
  RequireConnection("VerifyStructure");
  FreshDefinition();
  VerifyDefinition();
  if (Def_->Empty()) return false;
  const auto stored = Conn_->TableColumns(TableName_);
  if (stored.size() != Def_->Size()) return false;
  for (size_t i = 0; i < stored.size(); ++i)
    if (!Def_->Column(i).SameLayout(stored[i])) return false;
  return true;
}

std::vector<std::string> TKolAdsTable::IndexProblems() {
  std::vector<std::string> problems;
  const auto stored = Conn_->TableIndexes(TableName_);
  for (const auto& wanted : IndexDefs_) {
    const TIndexDef* found = nullptr;
    for (const auto& index : stored)
      if (SameTextIgnoreCase(index.Name, wanted.Name)) found = &index;
    if (found == nullptr) {
      problems.push_back("missing " + wanted.Name);
    } else if (!SameColumnList(found->Columns, wanted.Columns)) {
      problems.push_back("damaged " + wanted.Name);
    }
  }
  return problems;
}

void TKolAdsTable::Repair() {
  // Looking needs no lock; only a table that needs repair is locked, and it
  // is looked at again under the lock, since another process opening the
  // same database may have repaired it in the meantime.
  if (Conn_->TableExists(TableName_) && VerifyStructure() && IndexProblems().empty()) return;
  InWriteTransaction([this] {
    if (!Conn_->TableExists(TableName_)) {
      CreateDB();
      Reindex();
      return;
    }
    if (!VerifyStructure()) {
      Restructure();
      return;
    }
    const auto problems = IndexProblems();
    if (problems.empty()) return;
    std::string list;
    for (const auto& problem : problems) list += (list.empty() ? "" : ", ") + problem;
    Log_.Log("OpenTable: " + QualifiedName() + " has index problems (" + list + ")");
    Reindex();
  });
}

void TKolAdsTable::CreateDB() {
  RequireConnection("CreateDB");
  FreshDefinition();
  if (Def_->Empty()) throw EDatabaseError("CreateDB: No fields defined");
  InWriteTransaction([this] {
    Conn_->CreateTable(TableName_, Def_->Columns());
    Log_.Log("CreateDB: Created table " + QualifiedName() + " (" + Def_->FieldDefText() + ")");
  });
}

void TKolAdsTable::Reindex() {
  RequireConnection("Reindex");
  if (IndexDefs_.empty()) return;
  InWriteTransaction([this] {
    for (const auto& index : IndexDefs_) Conn_->DropIndex(TableName_, index.Name);
    for (const auto& index : IndexDefs_) {
      TIndexDef stored = index;
      for (auto& column : stored.Columns) column = ResolveColumn(column);
      Conn_->CreateIndex(TableName_, stored);
    }
    Log_.Log("Reindex: Rebuilt " + std::to_string(IndexDefs_.size()) + " indexes of " +
             QualifiedName());
  });
}

void TKolAdsTable::Restructure() {
  RequireConnection("Restructure");
  FreshDefinition();
  if (Def_->Empty()) return;
  const std::string saved = TableName_ + "_SAVED";
  // The copy kept by an earlier restructure holds the rows as they were
  // before it; it is never overwritten, only removed by someone who has
  // looked at it.
  if (Conn_->TableExists(saved))
    throw EDatabaseError("Restructure: Table has left over " + TableName_ +
                         "_SAVED.* files from previous restructure.");
  InWriteTransaction([&] {
    const std::string temp = TableName_ + "_ADSTEMP";
    Conn_->DropTable(temp);
    Conn_->CreateTable(temp, Def_->Columns());

    const auto old = Conn_->TableColumns(TableName_);
    const std::string rowId = Conn_->RowIdColumn();
    std::string names = rowId;
    std::string values = rowId;
    for (const auto& column : Def_->Columns()) {
      names += ", " + QuoteName(column.Name);
      const TColumnDef* source = nullptr;
      for (const auto& candidate : old)
        if (SameTextIgnoreCase(candidate.Name, column.Name)) source = &candidate;
      values +=
          ", " + (source != nullptr ? Conn_->ConvertExpression(QuoteName(source->Name), column)
                                    : std::string("NULL"));
    }
    Conn_->Execute("INSERT INTO " + QuoteName(temp) + " (" + names + ") SELECT " + values +
                   " FROM " + QuoteName(TableName_));

    // The kept copy gives up the indexes of the definition: their names
    // belong to the new table.
    for (const auto& index : IndexDefs_) Conn_->DropIndex(TableName_, index.Name);
    Conn_->RenameTable(TableName_, saved);
    Conn_->RenameTable(temp, TableName_);
    Reindex();
    Log_.Log("Restructure: " + QualifiedName() + " Restructured; the previous table is kept as " +
             saved + " and blocks the next restructure until it is removed");
  });
}

}  // namespace sm
