#pragma once
// The six tables of the installation. Each class holds its table's columns
// (DefineFields) and indexes (Setup) in the order they are stored; Setup
// prepares the object for the engine's database and opens it.
#include <string>

#include "jobdata/kol_ads_table.h"

namespace sm {

// The width of SM6JOBS.tranID. Outside tools read the column at this width,
// so it stays narrower than a transcriptionist ID may be (8 digits).
constexpr size_t kTranIdWidth = 6;

// A transcriptionist ID as SM6JOBS.tranID holds it: every write cuts it to
// the column's width, so a look-up by holder compares this form.
std::string StoredTranId(const std::string& tranId);

// SM6JOBS: one row per job.
class Jobs_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "Jobs_Table"; }
  void Setup(TTableEngine& engine);
};

// SM6CHAN: one row per voice channel, read by monitoring tools.
class Channels_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "Channels_Table"; }
  void Setup(TTableEngine& engine);
};

// SM6AUTHORS: one row per author and partition.
class Authors_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "Authors_Table"; }
  void Setup(TTableEngine& engine);
};

// SM6SYSTEM: the one row of server status and counters; no indexes.
class System_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "System_Table"; }
  void Setup(TTableEngine& engine);
};

// SM6MP: the master patient index, one row per partition and order number.
class Patients_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "Patients_Table"; }
  void Setup(TTableEngine& engine);
};

// SM6USER: one row per administrative user.
class Users_Table : public TKolAdsTable {
 public:
  using TKolAdsTable::TKolAdsTable;
  void DefineFields() override;
  std::string ClassName() const override { return "Users_Table"; }
  void Setup(TTableEngine& engine);
};

// The eleven table objects of the data module, each with its own
// connection, cursor and index order.
struct TJobDataTables {
  explicit TJobDataTables(TLogTarget& log,
                          int retryLimitSeconds = TKolAdsTable::kDefaultRetryLimit);

  // Opens them in the data module's order, each after its "Opening ..." log
  // line, JobsTable5 on "SMJobs5" and JobsTable2 on "SMJobs2". A failure
  // raises "Init <object>:" + the message; the tables opened so far stay open.
  void OpenAll(TTableEngine& engine);
  // Closes them in the data module's order.
  void CloseAll();

  TLogTarget& Log;
  System_Table SystemTable;
  Channels_Table ChannelsTable;
  Jobs_Table JobsTableNF;
  Jobs_Table JobsTable5;
  Jobs_Table JobsTable;
  Jobs_Table JobsTable2;
  Authors_Table AuthorsTable;
  Authors_Table AuthorsTable2;
  Users_Table UsersTable;
  Patients_Table PatientsTable;
  Patients_Table PatientsNF;
};

}  // namespace sm
