// Any text read as a request line, a return line and a filter: no crash,
// every log and response line stays one line, a line that is not refused
// holds what its fields promise, and every accepted filter (given alone or
// in a request's filter field) becomes SQL that SQLite compiles against
// SM6JOBS and that holds only column names, operators and placeholders.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/headers/fuzz_input.h"
#include "fuzz/remote/rendered_sql.h"
#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "service/remote_filter.h"
#include "service/remote_lines.h"
#include "util/log_target.h"

namespace {

using sm::fuzz::Check;

class TQuietLog : public sm::TLogTarget {
 public:
  void Log(const std::string&) override {}
  bool LogError(const std::string&) override { return true; }
  bool LogWarning(const std::string&) override { return true; }
};

// An empty jobs table in a private folder, removed at exit.
class TJobsDatabase {
 public:
  TJobsDatabase() {
    Engine_ = std::make_unique<sm::TSqliteEngine>(Folder_.Folder() / "SM6.db", Log_);
    Jobs_ = std::make_unique<sm::Jobs_Table>(Log_);
    Jobs_->Setup(*Engine_);
    Conn_ = Engine_->Connect();
  }
  ~TJobsDatabase() {
    Conn_.reset();
    Jobs_.reset();
    Engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder_.Folder(), ec);
  }
  const sm::TTableDef& Def() const { return *Jobs_->Fields().Def(); }

  // The condition's SQL is only names, operators and placeholders, one
  // placeholder per value, and runs on the table.
  void CheckRuns(const sm::TCondition& where) {
    std::vector<sm::TDbValue> params;
    const std::string sql = where.Render(Def(), params);
    Check(sm::test::ForeignSqlPiece(sql, Def()).empty());
    Check(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')) == params.size());
    auto statement = Conn_->Prepare("SELECT COUNT(*) FROM \"SM6JOBS\" WHERE " + sql);
    int index = 1;
    for (const auto& value : params) statement->Bind(index++, value);
    Check(statement->Step());
  }

 private:
  sm::fuzz::TInputFile Folder_;  // only its private folder is used
  TQuietLog Log_;
  std::unique_ptr<sm::TSqliteEngine> Engine_;
  std::unique_ptr<sm::Jobs_Table> Jobs_;
  std::unique_ptr<sm::TDbConnection> Conn_;
};

TJobsDatabase& Database() {
  static TJobsDatabase database;
  return database;
}

bool OneLine(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool IsId(const std::string& id) {
  return !id.empty() && id.size() <= 6 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CheckRefusal(const std::optional<sm::TRequestRefusal>& refusal) {
  if (!refusal) return;
  Check(OneLine(refusal->LogLine) && OneLine(refusal->Response));
  Check(refusal->Response.rfind("ERROR^", 0) == 0);
  Check(refusal->Response.size() >= 8 &&
        refusal->Response.compare(refusal->Response.size() - 2, 2, "^0") == 0);
}

void CheckFilter(const std::string& text) {
  std::string error;
  const auto where = sm::ParseJobFilter(text, Database().Def(), error);
  Check(where.has_value() == error.empty());
  Check(OneLine(error));
  if (where) Database().CheckRuns(*where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const sm::TRequestLine request = sm::ParseRequestLine(text);
  for (const auto* refusal :
       {&request.Refusal, &request.PasswordRefusal, &request.TypeRefusal, &request.JobRefusal})
    CheckRefusal(*refusal);
  if (!request.Refusal) Check(IsId(request.TranID) && request.TypeText.size() == 1);
  Check(request.Kind == sm::TRequestKind::Unknown || request.TypeRefusal == std::nullopt);
  Check(!request.WorkPool || *request.WorkPool >= 1);
  Check(!request.Job || *request.Job >= 0);

  const sm::TReturnLine ret = sm::ParseReturnLine(text);
  if (ret.Malformed) {
    Check(OneLine(*ret.Malformed));
  } else {
    Check(ret.Job > 1);
    Check(IsId(ret.TranID) || (ret.Kind == sm::TReturnKind::RemoteEdit && ret.TranID.empty()));
    Check(ret.VoiceServer == (ret.TranID == "0" && ret.Kind == sm::TReturnKind::Untyped));
    Check(OneLine(ret.DateWarning));
    Check(!ret.Priority || (*ret.Priority >= 0 && *ret.Priority <= 2));
    Check(!ret.Author || (*ret.Author >= 1 && *ret.Author <= 999999));
    Check(!ret.Worktype || (*ret.Worktype >= 1 && *ret.Worktype <= 999));
    Check(!ret.EditTime || ret.EditTime->size() == 8);
    Check(!ret.EditDate || ret.EditDate->size() == 10);
    Check(ret.Status.size() <= 32);
  }

  CheckFilter(text);
  if (request.Filter != text) CheckFilter(request.Filter);
  return 0;
}
