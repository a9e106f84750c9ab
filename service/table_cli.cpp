#include "service/table_cli.h"

#include <iostream>
#include <memory>

#include "jobdata/sqlite_engine.h"
#include "jobdata/table_server.h"
#include "util/log_target.h"

namespace sm {

namespace {

// The table layer's own reports (a repair on open, a record held too long
// by the server) go to the administrator's screen.
class TConsoleLog : public TLogTarget {
 public:
  explicit TConsoleLog(std::ostream& err) : Err_(err) {}
  void Log(const std::string& message) override { Err_ << "solmerad: " << message << "\n"; }
  bool LogError(const std::string& message) override {
    Log(message);
    return true;
  }
  bool LogWarning(const std::string& message) override {
    Log(message);
    return true;
  }

 private:
  std::ostream& Err_;
};

}  // namespace

bool FindTables(const std::filesystem::path& base, const std::string& what, std::ostream& err) {
  if (UsesTableServer(base)) return true;
  const std::filesystem::path database = DefaultDatabaseFile(base);
  std::error_code ec;
  if (std::filesystem::is_regular_file(database, ec)) return true;
  err << "solmerad: no " << what << " at " << database.string()
      << " (the server creates it at its first start)\n";
  return false;
}

int WithTableEngine(const std::filesystem::path& base, std::ostream& err,
                    const std::function<int(TTableEngine& engine, TLogTarget& log)>& work) {
  try {
    TConsoleLog log(err);
    std::string where;
    const std::unique_ptr<TTableEngine> engine = OpenTableEngine(base, log, where);
    return work(*engine, log);
  } catch (const std::exception& e) {
    err << "solmerad: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace sm
