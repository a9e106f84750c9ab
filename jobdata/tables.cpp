#include "jobdata/tables.h"

#include "util/text_fields.h"

namespace sm {

std::string StoredTranId(const std::string& tranId) {
  return TrimRight(std::string_view(tranId).substr(0, kTranIdWidth));
}

// ------------------------------------------------------------------ SM6JOBS

void Jobs_Table::DefineFields() {
  AddFieldDef("job", 'N', 10, 0);
  AddFieldDef("partno", 'N', 4, 0);
  AddFieldDef("priority", 'C', 1, 0);
  AddFieldDef("status", 'C', 1, 0);
  AddFieldDef("oldstatus", 'C', 1, 0);
  AddFieldDef("author", 'C', 8, 0);
  AddFieldDef("d_start_dt", 'D', 8, 0);
  AddFieldDef("d_start_tm", 'C', 10, 0);
  AddFieldDef("d_end_dt", 'D', 8, 0);
  AddFieldDef("d_end_tm", 'C', 10, 0);
  AddFieldDef("t_start_dt", 'D', 8, 0);
  AddFieldDef("t_start_tm", 'C', 10, 0);
  AddFieldDef("t_end_dt", 'D', 8, 0);
  AddFieldDef("t_end_tm", 'C', 10, 0);
  AddFieldDef("length", 'N', 6, 0);
  AddFieldDef("wt", 'N', 5, 0);
  AddFieldDef("subjfield", 'C', 1, 0);
  AddFieldDef("subject", 'C', 20, 0);
  AddFieldDef("scribe", 'C', 6, 0);
  AddFieldDef("tranauth", 'C', 8, 0);
  AddFieldDef("siteID", 'C', 6, 0);
  AddFieldDef("tranID", 'C', static_cast<int>(kTranIdWidth), 0);
  AddFieldDef("routedID", 'C', 6, 0);
  AddFieldDef("prevjob", 'N', 10, 0);
  AddFieldDef("transform", 'C', 15, 0);
  AddFieldDef("dept", 'C', 8, 0);
  AddFieldDef("archived", 'D', 8, 0);
  AddFieldDef("m1", 'C', 250, 0);
  AddFieldDef("m2", 'C', 250, 0);
  AddFieldDef("m3", 'C', 250, 0);
  AddFieldDef("m4", 'C', 250, 0);
  AddFieldDef("patientid", 'C', 20, 0);
  AddFieldDef("goalmet", 'C', 1, 0);
  AddFieldDef("recd_dt", 'D', 8, 0);
  AddFieldDef("recd_tm", 'C', 10, 0);
  AddFieldDef("turntime", 'N', 7, 2);
  AddFieldDef("ttgoal", 'N', 7, 2);
  AddFieldDef("export_dt", 'D', 8, 0);
  AddFieldDef("export_tm", 'C', 10, 0);
  AddFieldDef("loc", 'C', 20, 0);
  AddFieldDef("user1", 'C', 40, 0);
  AddFieldDef("user2", 'C', 40, 0);
  AddFieldDef("user3", 'C', 40, 0);
  AddFieldDef("user4", 'C', 40, 0);
  AddFieldDef("Chan", 'N', 3, 0);
  AddFieldDef("Port", 'N', 3, 0);
  AddFieldDef("Caller", 'C', 30, 0);
  AddFieldDef("Callee", 'C', 30, 0);
  AddFieldDef("DestAddr", 'C', 30, 0);
  AddFieldDef("ViaAddr", 'C', 30, 0);
  AddFieldDef("FromIP", 'C', 30, 0);
  AddFieldDef("recformat", 'N', 4, 0);
  AddFieldDef("org", 'C', 10, 0);
  AddFieldDef("due_dt", 'D', 8, 0);
  AddFieldDef("due_tm", 'C', 10, 0);
  // The voice server that last took the job in progress: at its start a
  // server gives back only its own jobs, never those another server's
  // transcriptionists are working on.
  AddFieldDef("Server", 'C', 30, 0);
}

void Jobs_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6JOBS");
  AddIndexDef("PRIMARY", "job");
  AddIndexDef("SMJobs2", "Priority;due_dt;due_tm;JOB");
  AddIndexDef("SMJobs3", "Author;d_end_dt;d_end_tm;JOB");
  AddIndexDef("SMJobs4", "TranID;t_end_dt;t_end_tm;JOB");
  AddIndexDef("SMJobs5", "archived;JOB");
  AddIndexDef("SMJobs6", "wt;JOB");
  AddIndexDef("SMJobs7", "Status");
  AddIndexDef("SMJobs8", "Subject");
  AddIndexDef("SMJobs9", "prevjob");
  AddIndexDef("SMJobs10", "d_end_dt");
  AddIndexDef("SMJobs11", "t_end_dt");
  AddIndexDef("SMJobs12", "patientid");
  AddIndexDef("SMJobs13", "recd_dt");
  AddIndexDef("SMJobs14", "export_dt");
  AddIndexDef("SMJobs15", "partno");
  AddIndexDef("SMJobs16", "wt");
  AddIndexDef("SMJobs17", "routedID");
  AddIndexDef("SMJobs18", "turntime");
  AddIndexDef("SMJobs19", "length");
  AddIndexDef("SMJobs20", "goalmet");
  AddIndexDef("SMJobs21", "dept");
  AddIndexDef("SMJobs22", "loc");
  AddIndexDef("SMJobs23", "siteID");
  AddIndexDef("SMJobs24", "org");
  OpenTable();
}

// ------------------------------------------------------------------ SM6CHAN

void Channels_Table::DefineFields() {
  AddFieldDef("Chan", 'N', 3, 0);
  AddFieldDef("Port", 'N', 3, 0);
  AddFieldDef("status", 'N', 4, 0);
  AddFieldDef("location", 'C', 20, 0);
  AddFieldDef("PartNo", 'N', 4, 0);
  AddFieldDef("AuthorID", 'N', 6, 0);
  AddFieldDef("SubjectID", 'C', 99, 0);
  AddFieldDef("SiteID", 'C', 6, 0);
  AddFieldDef("JobID", 'C', 8, 0);
  AddFieldDef("BeginTM", 'C', 8, 0);
  AddFieldDef("SubjField", 'C', 1, 0);
  AddFieldDef("Priority", 'C', 1, 0);
  AddFieldDef("Text", 'C', 255, 0);
  AddFieldDef("Author", 'C', 30, 0);
  AddFieldDef("Answered", 'N', 9, 0);
  AddFieldDef("Caller", 'C', 30, 0);
  AddFieldDef("Callee", 'C', 30, 0);
  AddFieldDef("DestAddr", 'C', 30, 0);
  AddFieldDef("FromIP", 'C', 30, 0);
  AddFieldDef("ViaAddr", 'C', 30, 0);
  AddFieldDef("Server", 'C', 30, 0);
}

void Channels_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6CHAN");
  AddIndexDef("PRIMARY", "Chan");
  OpenTable();
}

// ------------------------------------------------------------------ SM6AUTHORS

void Authors_Table::DefineFields() {
  AddFieldDef("ID", 'N', 8, 0);
  AddFieldDef("PartNo", 'N', 4, 0);
  AddFieldDef("TranAuth", 'C', 8, 0);
  AddFieldDef("WorkType", 'N', 5, 0);
  AddFieldDef("Name", 'C', 30, 0);
  AddFieldDef("FastFwd", 'N', 6, 0);
  AddFieldDef("Rewind", 'N', 6, 0);
  AddFieldDef("Silence", 'N', 6, 0);
  AddFieldDef("CmdTable", 'C', 50, 0);
  AddFieldDef("Priority", 'N', 2, 0);
  AddFieldDef("WorkPool", 'C', 3, 0);
  for (const char* flag : {"PW", "NW", "SW", "JW", "WW", "RW", "RWW", "RJW", "RFW", "RLO", "SJ"})
    AddFieldDef(flag, 'C', 1, 0);
  AddFieldDef("Skip", 'C', 1, 0);
  AddFieldDef("Comments", 'C', 250, 0);
  AddFieldDef("LI", 'C', 1, 0);
  AddFieldDef("ListPart", 'C', 1, 0);
  AddFieldDef("PartList", 'C', 20, 0);
  AddFieldDef("Password", 'C', 8, 0);
  AddFieldDef("DTMFSen", 'C', 1, 0);
  AddFieldDef("Retreat", 'N', 6, 0);
  AddFieldDef("InputGain", 'N', 6, 0);
  AddFieldDef("SiteID", 'C', 6, 0);
  AddFieldDef("Dept", 'C', 8, 0);
  AddFieldDef("DictPart", 'C', 20, 0);
  AddFieldDef("AltWork", 'C', 20, 0);
  AddFieldDef("DigitMask", 'C', 6, 0);
  AddFieldDef("UseMask", 'C', 1, 0);
  AddFieldDef("Listen", 'C', 50, 0);
  AddFieldDef("RecFormt", 'N', 3, 0);
  AddFieldDef("Logging", 'C', 1, 0);
  AddFieldDef("Compress", 'C', 1, 0);
  AddFieldDef("Location", 'C', 30, 0);
}

void Authors_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6AUTHORS");
  AddIndexDef("PRIMARY", "ID");
  AddIndexDef("SMAuthors2", "Name");
  AddIndexDef("SMAuthors3", "PartNo");
  OpenTable();
}

// ------------------------------------------------------------------ SM6SYSTEM

void System_Table::DefineFields() {
  AddFieldDef("LastJob", 'N', 8, 0);
  AddFieldDef("Channels", 'N', 3, 0);
  AddFieldDef("DictJobs", 'N', 7, 0);
  AddFieldDef("TranJobs", 'N', 7, 0);
  AddFieldDef("DToday", 'N', 7, 0);
  AddFieldDef("TToday", 'N', 7, 0);
  AddFieldDef("Start_Dt", 'D', 8, 0);
  AddFieldDef("Start_Tm", 'C', 11, 0);
  AddFieldDef("Status", 'C', 36, 0);
  AddFieldDef("Errors", 'N', 7, 0);
  AddFieldDef("LastErrTm", 'C', 24, 0);
  AddFieldDef("LastErr", 'C', 200, 0);
  AddFieldDef("Warnings", 'N', 7, 0);
  AddFieldDef("LastWarnTm", 'C', 24, 0);
  AddFieldDef("LastWarn", 'C', 200, 0);
  AddFieldDef("Active", 'N', 3, 0);
  AddFieldDef("RefCount", 'N', 10, 0);
  AddFieldDef("ImportJobs", 'N', 7, 0);
  AddFieldDef("ExportJobs", 'N', 7, 0);
  AddFieldDef("IToday", 'N', 7, 0);
  AddFieldDef("EToday", 'N', 7, 0);
  for (int i = 0; i <= 9; ++i) AddFieldDef("SIP" + std::to_string(i), 'C', 40, 0);
  AddFieldDef("SoloJobs", 'N', 7, 0);
  AddFieldDef("SoloToday", 'N', 7, 0);
  AddFieldDef("ActivePC", 'N', 3, 0);
  // The voice server the row belongs to, when several share the tables.
  AddFieldDef("Server", 'C', 30, 0);
}

void System_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6SYSTEM");
  OpenTable();
}

// ------------------------------------------------------------------ SM6MP

void Patients_Table::DefineFields() {
  AddFieldDef("Partition", 'C', 4, 0);
  AddFieldDef("OrderNo", 'C', 20, 0);
  AddFieldDef("PatientID", 'C', 20, 0);
  AddFieldDef("PtName", 'C', 35, 0);
  AddFieldDef("ExamCode", 'C', 20, 0);
  AddFieldDef("ExamDesc", 'C', 50, 0);
  AddFieldDef("ExamDate", 'D', 8, 0);
  AddFieldDef("OrderDr", 'C', 8, 0);
  AddFieldDef("FileDate", 'D', 8, 0);
  AddFieldDef("FileTime", 'C', 10, 0);
  AddFieldDef("TimeStamp", 'C', 10, 0);
  AddFieldDef("Dict_Date", 'D', 8, 0);
  AddFieldDef("Dict_Time", 'C', 10, 0);
  AddFieldDef("AuthorID", 'C', 10, 0);
  AddFieldDef("JobID", 'C', 8, 0);
  AddFieldDef("Status", 'C', 1, 0);
  AddFieldDef("Created", 'D', 8, 0);
}

void Patients_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6MP");
  AddIndexDef("PRIMARY", "Partition;OrderNo");
  AddIndexDef("SMMP2", "Partition;PatientID");
  AddIndexDef("SMMP3", "JobID");
  AddIndexDef("SMMP4", "Status");
  AddIndexDef("SMMP5", "AuthorID");
  AddIndexDef("SMMP6", "Partition");
  AddIndexDef("SMMP7", "Created");
  OpenTable();
}

// ------------------------------------------------------------------ SM6USER

void Users_Table::DefineFields() {
  AddFieldDef("ID", 'C', 8, 0);
  AddFieldDef("Name", 'C', 30, 0);
  AddFieldDef("Password", 'C', 8, 0);
  for (const char* right : {"Server", "Config", "Jobs", "Authors", "Users", "Maintain", "Listen",
                            "Patients", "Logs", "Prompts", "WorkPools", "Partitions"})
    AddFieldDef(right, 'C', 1, 0);
  AddFieldDef("PartList", 'C', 20, 0);
  AddFieldDef("Hippa", 'N', 4, 0);
  AddFieldDef("Priority", 'C', 1, 0);
}

void Users_Table::Setup(TTableEngine& engine) {
  SetupTable(engine, "SM6USER");
  AddIndexDef("PRIMARY", "ID");
  OpenTable();
}

// ------------------------------------------------------------------ the set

TJobDataTables::TJobDataTables(TLogTarget& log, int retryLimitSeconds)
    : Log(log),
      SystemTable(log, retryLimitSeconds),
      ChannelsTable(log, retryLimitSeconds),
      JobsTableNF(log, retryLimitSeconds),
      JobsTable5(log, retryLimitSeconds),
      JobsTable(log, retryLimitSeconds),
      JobsTable2(log, retryLimitSeconds),
      AuthorsTable(log, retryLimitSeconds),
      AuthorsTable2(log, retryLimitSeconds),
      UsersTable(log, retryLimitSeconds),
      PatientsTable(log, retryLimitSeconds),
      PatientsNF(log, retryLimitSeconds) {}

void TJobDataTables::OpenAll(TTableEngine& engine) {
  auto open = [&](const char* line, const char* failure, auto& table, const char* index) {
    Log.Log(line);
    try {
      table.Setup(engine);
      if (index != nullptr) table.SetIndexName(index);
    } catch (const std::exception& e) {
      throw EDatabaseError(std::string(failure) + e.what());
    }
  };
  open("Opening SystemTable", "Init SystemTable:", SystemTable, nullptr);
  open("Opening Channels Table", "Init ChannelsTable:", ChannelsTable, nullptr);
  open("Opening JobsTableNF", "Init JobsTableNF:", JobsTableNF, nullptr);
  open("Opening JobsTable5", "Init JobsTable5:", JobsTable5, "SMJobs5");
  open("Opening JobsTable", "Init JobsTable:", JobsTable, nullptr);
  open("Opening JobsTable2", "Init JobsTable2:", JobsTable2, "SMJobs2");
  open("Opening AuthorsTable", "Init Authors Table:", AuthorsTable, nullptr);
  open("Opening AuthorsTable2", "Init Authors Table2:", AuthorsTable2, nullptr);
  open("Opening UsersTable", "Init Users Table:", UsersTable, nullptr);
  open("Opening Patients Table", "Init Patients Table:", PatientsTable, nullptr);
  open("Opening PatientsNF Table", "Init PatientsNF Table:", PatientsNF, nullptr);
}

void TJobDataTables::CloseAll() {
  for (TKolAdsTable* table : std::initializer_list<TKolAdsTable*>{
           &JobsTableNF, &JobsTable, &JobsTable5, &ChannelsTable, &AuthorsTable, &AuthorsTable2,
           &UsersTable, &SystemTable, &JobsTable2, &PatientsTable, &PatientsNF})
    table->CloseTable();
}

}  // namespace sm
