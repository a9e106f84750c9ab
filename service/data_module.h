#pragma once
// TDataModule1: the one data module of the process. It owns the installation
// paths, the log files and error accounting, the nine shared locks and the
// process-wide shared state; every thread reaches it by reference.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/convert_wave.h"
#include "config/system.h"
#include "jobdata/job_author.h"
#include "jobdata/job_csv.h"
#include "jobdata/job_rec.h"
#include "jobdata/tables.h"
#include "service/channel_board.h"
#include "service/import_entries.h"
#include "service/import_ledger.h"
#include "service/patient_lookup.h"
#include "service/remote_lines.h"
#include "service/station_files.h"
#include "service/status_snapshot.h"
#include "util/durable_file.h"
#include "util/job_note.h"
#include "util/log_target.h"
#include "util/settled_files.h"
#include "util/striped_locks.h"

namespace sm {

namespace fs = std::filesystem;

// The nine locks, always created in this order. Nesting is allowed only as:
// ErrorLock before LogLock; ImportAssignLock before ChannelLock; JobsLock
// before ChannelLock. They are re-entrant, as the critical sections the
// job operations were written against.
struct TDataLocks {
  std::recursive_mutex ChannelLock;
  std::recursive_mutex JobsLock;
  std::recursive_mutex AuthorRecordLock;
  std::recursive_mutex LogLock;
  std::recursive_mutex ErrorLock;
  std::recursive_mutex ImportAssignLock;
  std::recursive_mutex AuthorLogLock;
  std::recursive_mutex PatientsLock;
  std::recursive_mutex SpareLock;
};

// Error and warning accounting, guarded by ErrorLock.
struct TErrorAccounting {
  int32_t Errors = 0;
  std::string LastErr = "No Errors";
  std::string LastErrTm = "00:00:00";
  int32_t Warnings = 0;
  std::string LastWarn = "No Warnings";
  std::string LastWarnTm = "00:00:00";
};

constexpr int32_t kErrorLimit = 10000;

// The fields of the author row last found by any thread that the silence
// time-out needs; guarded by AuthorRecordLock.
struct TLastAuthor {
  int PartNo = 0;
  int Silence = 0;
};

constexpr int kRequiredDiskMB = 1000;

// The table server's counter of job numbers.
constexpr const char* kJobNumberCounter = "JobNumber";

// The steps of filing a job, in their order, for the crash tests' hook.
// Stored: the job file is whole in the job store; Exported: every export
// has it; Filed: its SM6JOBS row is written; SourceRemoved: the recording
// left Current, or the import source went to its keep folder.
enum class TJobFilingStep { Stored, Exported, Filed, SourceRemoved };
const char* JobFilingStepName(TJobFilingStep step);

// The steps of a channel's own safekeeping that a crash may fall between.
// Renumbered: a recording given a new number carries it in its name;
// JobFileInPlace: J<n>.WAV is in place, the recording not yet gone;
// InsertCopied: an insert's copy and marker are written, the recording
// still whole; InsertCut: the recording is cut at the insertion point, the
// marker does not say so yet; InsertCutMarked: it does; TailMarked: the
// insert has ended and the marker knows where the old tail goes;
// TailAppended: the tail is back, the marker and the copy not yet gone.
enum class TRecordingStep {
  Renumbered,
  JobFileInPlace,
  InsertCopied,
  InsertCut,
  InsertCutMarked,
  TailMarked,
  TailAppended
};
const char* RecordingStepName(TRecordingStep step);

// What became of one change record on its way to the backup share.
enum class TChangeResult {
  NoShare,  // the share is out of reach or full: this record and the rest wait
  Done,     // copied, or nothing of it can ever be copied (logged): it goes
  Retry,    // a write to the share failed (logged once): it waits, the pass goes on
};

// How CopyFileLogged copies and reports.
struct TCopyOptions {
  TCopyTime Time = TCopyTime::Copied;
  // A failure is an error line naming caller, source and target; a caller
  // that reports a failure itself (once, not at every pass) turns it off.
  bool ReportFailure = true;
};

class TDataModule1 : public TLogTarget, public TPatientLookup {
 public:
  // DataModuleCreate runs here; applicationPath is the installation folder.
  explicit TDataModule1(const fs::path& applicationPath);
  ~TDataModule1() override;
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  const fs::path& AppPath() const { return AppPath_; }
  // The name that keeps this server's rows apart on shared tables.
  const std::string& ServerName() const { return ServerName_; }

  // An existing folder, or one created now (logged); false when it cannot be.
  bool CheckDirectory(const fs::path& folder);
  // The same; the failure is written as an error only when report is set,
  // so that a folder that stays out of reach is reported once.
  bool CheckDirectoryErrMessage(const fs::path& folder, bool report);

  // True when DataModuleCreate completed.
  bool Started() const { return Started_.load(); }
  // Opens the tables, loads the configuration and prepares job numbering.
  bool DataStart();
  // Jobs left in progress by an earlier run become unfinished.
  void ResetJobStatus();
  // Voice channels configured for this installation (0 to 101).
  int ConfiguredChannelCount();
  void SetChannelCount(int count);

  // Loads DB/SM6.XML (and SM6.INI) into the data module's configuration.
  bool UpdateSystemInfo();
  void SetStartTime();
  // Publishes the server's state to the System row when something changed
  // or 4 seconds have passed.
  bool UpdateSystemStatus();
  // Writes text + " @ " + stamp as the status; later status updates keep
  // that text in place of "Running", so a part of the server that has
  // stopped is not reported as running.
  void SetSystemStatus(const std::string& text);
  // Publishes a channel's board record when its status changed.
  void UpdatePortsTable(int channel);
  // Reloads the configuration when RefCount changes and the command table
  // when FuncXref.xml changes.
  void CheckForSystemUpdates();
  std::string GetPurgingDays();
  // The highest job number in the Jobs table (0 when empty, -1 on error).
  int LastDBJob();
  // The next number of the counter that servers sharing the tables draw
  // from; none when this server counts by itself. Raises the table
  // server's errors.
  std::optional<int> DrawSharedJobNumber();

  // ---- job records (each under JobsLock unless said otherwise)
  // Files a job record as a row of SM6JOBS. A job number below 1 and an
  // existing row that is not N are refused; an N row is completed with its
  // notes kept. onlyIfNew writes nothing for an existing row.
  void AddJob(JobRec& job, bool onlyIfNew, bool countAsImported, const std::string& source,
              bool exported);
  // What became of a status write.
  enum class TStatusWrite { Written, TakenElsewhere, Failed };
  // fromSession: the write of a telephone session that took the job. It is
  // refused (TakenElsewhere, the row unchanged) once the job has moved on
  // without it: held (I, U or S) by another transcriptionist, or already
  // T, X or C. A job given back to W may still be decided.
  TStatusWrite SetJobStatus(int job, const std::string& tranId, const std::string& status,
                            bool remote, const std::tm& transcriptionStart, bool changeRecord,
                            bool fromSession = false);
  // Adds a note to a job's row; false when the row could not be written.
  bool JobComment(int job, const std::string& text);
  // Returns I and U jobs held longer than their partition allows to W.
  void CheckInProgress();
  // Lookups: a job number, 0 when nothing matches, -1 on error.
  int GetJobStatus(int job, JobRec& record, std::string& status);
  int GetJobStatusTranID(int job, std::string& tranId, size_t maxTranId, std::string& status);
  // The notes of a job's row; none when it is not on file or cannot be read.
  std::optional<JobNotes> GetJobNotes(int job);
  int GetJobSubject(int partition, const std::string& subject, JobRec& record, int oldJob);
  int GetJobWorktype(int partition, int worktype, JobRec& record, int oldJob);
  int GetJobWorktypeSubject(int partition, int worktype, const std::string& subject, JobRec& record,
                            int oldJob);
  int GetJobPatient(int partition, const std::string& patient, JobRec& record, int oldJob);
  int GetJobAuthor(int partition, const std::string& author, JobRec& record, int oldJob);
  int GetJobOrderNo(int partition, const std::string& orderNo);
  // I and U jobs of a transcriptionist, at most 21; -1 on error.
  int CountInProgress(const std::string& tranId);
  // The author's row for record.ID in record.PartNo (or any partition for
  // kAnyPartition, any above 0 for kAnyPositivePartition).
  bool FindAuthor(AuthorRec& record);
  bool FindAuthorRecord(AuthorRec& record, const TCondition& filter, const std::string& shown);
  // The same, telling a table that cannot be read from an author not on
  // file: only the second is a verdict on whoever named the author.
  enum class TLookup { Found, NotFound, Failed };
  TLookup LookUpAuthor(AuthorRec& record);
  TLookup LookUpAuthorRecord(AuthorRec& record, const TCondition& filter, const std::string& shown);
  // Whether an author of the partition (any partition for kAnyPartition,
  // any above 0 for kAnyPositivePartition or one below 0) has a password;
  // true when the table cannot tell, so that keys are rather hidden.
  bool PasswordsInUse(int partition);
  // The current row of a jobs table object into a record.
  static void JobFromRow(JobRec& record, const TKolAdsTable& table);
  // Hours from the end of dictation to `when`, and from the start of
  // transcription to now, of the current row; 0 when unreadable.
  double GetTurnTime(const TKolAdsTable& table, const std::tm& when);
  double ElapsedTime(const TKolAdsTable& table);
  static bool IsValidJobStatus(const std::string& status);
  bool ValidID(const std::string& text);
  // The change record of a job for the network backup: "OK" or the reason
  // it was not written.
  std::string CreateChangeRecord(int job);

  // ---- work-pool selection (each under JobsLock; JobsTable2, most urgent
  // first, except GetSavedJob, which goes by job number). Each takes the
  // first matching job for tranId: status I, tranID, the transcription
  // start and a note, then MarkStatusChanged. They return the job number,
  // 0 when no job matches (no row changed), -1 on failure. skipJobs are
  // never offered.
  // A waiting job of the pool filter (not routed, or routed to tranId), or
  // without one of the partition, worktype (each when above 0) and the
  // selector (1 priority jobs only, 2 normal jobs only, 0 any); partition
  // and worktype become the job's.
  int GetAJob(const std::string& tranId, int& partition, bool remote,
              const std::vector<int>& skipJobs, const std::optional<TCondition>& poolFilter,
              JobRec& job, int selector, int& worktype);
  // A waiting job routed to tranId.
  int GetRoutedJob(const std::string& tranId, JobRec& job, const std::vector<int>& skipJobs);
  // A job left unfinished (U) by tranId.
  int GetUnsignedJob(const std::string& tranId, JobRec& job);
  // A job saved (S) by tranId with a number above lowestJob.
  int GetSavedJob(const std::string& tranId, int& partition, const std::vector<int>& skipJobs,
                  JobRec& job, int lowestJob, int& worktype);
  // A waiting job of the author, subject, partition and worktype given
  // (each only when not empty).
  int GetSpecificAuthorSubject(const std::string& tranId, const std::string& partition, JobRec& job,
                               const std::string& author, const std::string& subject,
                               const std::string& worktype);
  // The take of a keyed job number: under JobsLock, in one record edit,
  // re-reads the row; status "I" or "C" (or no row) is not taken and
  // `status` says which ("" for no row); any other status becomes "I" with
  // tranID, t_start_tm/t_start_dt, a note; returns true when taken. `job` is
  // filled from the row either way.
  bool TakeJobNumber(int jobNumber, const std::string& tranId, JobRec& job, std::string& status);
  // Undoes a take that led nowhere (the job could not be played): the row
  // gets back the status it had, with a note, and nothing else changes, so
  // a job given back as T is not counted or timed as transcribed again.
  void GiveBackJob(int jobNumber, const std::string& tranId, const std::string& status,
                   const std::string& note);
  // The take itself, on any jobs table object of the database (another
  // process takes jobs through its own): the first row of query that still
  // matches it once its record is locked and read again gets status I,
  // tranId, the transcription start (now), the taking server's name and
  // the note, and is posted; job is filled from the row as read under the
  // lock. False when no row matches. Raises the table's errors. found, when
  // set, is called with each row's job number between the query and the
  // check under the lock.
  static bool TakeFirstMatch(TKolAdsTable& table, const TQuery& query, const std::string& tranId,
                             const std::string& server, const std::string& note, JobRec& job,
                             const std::function<void(int64_t)>& found = {});

  // ---- remote transcription stations (process thread only). Stations
  // reach the server only through Public/Requests and Public/Returns, which
  // anyone on the network can write: their files are read as untrusted
  // lines, never followed through links, and a file that cannot be acted
  // on is kept in the folder's Bad subfolder with the reason logged.
  // One request file per call; true when one was handled.
  bool RequestJobs();
  // One return file per call; true when one was handled.
  bool ReturnedJobs();
  // Request files left from an earlier run are removed unanswered.
  void DeleteRequests();
  // The station files' last looks (tests shorten their standstill).
  TSettledFiles& StationFiles() { return StationFiles_; }
  // A request under way: what RequestJobs hands its handlers and answers
  // from afterwards.
  struct TRequestWork {
    const TRequestLine* Request = nullptr;
    AuthorRec Transcriptionist;
    std::string TranID;
    fs::path ResponsePath;
    bool Header = false;
    int Wanted = 0;                // jobs still to deliver
    std::string Error = "OK";      // "OK" or the text of an error response
    std::string Jobs;              // "^" + job for each job delivered
    int Count = 0;                 // jobs delivered
    std::vector<int> Taken;        // jobs delivered that were taken (not listened)
    std::vector<fs::path> Copies;  // the audio and headers put beside the response
  };
  // The three kinds of request; false when they answered a refusal
  // themselves, true when RequestJobs is to answer from work.
  bool RequestJobsByPool(TRequestWork& work);
  bool RequestJobsByJob(TRequestWork& work);
  bool RequestJobsByFilter(TRequestWork& work, const std::optional<TCondition>& filter,
                           const std::string& filterError);
  // Delivers up to wanted jobs of the selection (at least one when any
  // matches), most urgent first, into Public/Requests, adding them to work;
  // returns how many. A job whose audio cannot be delivered stays waiting
  // and is passed over (logged once), unless the request named it: then it
  // is the answer.
  int GetFilterJob(TRequestWork& work, const TCondition& filter, bool listen, int wanted,
                   bool namedJob = false);
  // One job of a delivery: the row at the table's cursor is locked and read
  // again, its audio copied into Public/Requests, and only then is the job
  // taken (W and not listening) or noted as listened to. Returns the job
  // number; 0 with error set when the delivery must stop there; -1 when the
  // row no longer matches filter (another server changed it meanwhile);
  // kUndeliverable with error set when its audio cannot be delivered.
  // deliveredAudio is the audio file the copy came from.
  static constexpr int kUndeliverable = -2;
  int UpdateFilterJob(const std::string& tranId, std::string& error, bool& listen,
                      TKolAdsTable& cursor, const TCondition& filter, JobRec& job,
                      fs::path& deliveredAudio);
  // Writes a response file (through a temporary name, replacing whatever
  // entry had its name) and logs it with its kind.
  bool WriteResponse(const TRequestWork& work, const std::string& line);
  // Why no response could be written at the request's response path (its
  // temporary name too long, something other than a file under its name,
  // no room); none when one can.
  std::optional<std::string> ResponseProblem(const fs::path& response);
  // A delivery whose response could not be written: its jobs go back to
  // the waiting pool and its copies are removed.
  void GiveBackDelivery(const TRequestWork& work);
  void RefuseRequest(const TRequestWork& work, const TRequestRefusal& refusal);

  // Whether a return can be acted on: Bad (the reason for
  // Public/Returns/Bad) unless its transcriptionist is on file (or it is
  // the voice server's) and its job exists, a typed return comes from the
  // transcriptionist who holds the job (any job in progress or waiting
  // with RETURN_WAITING; exported jobs always), and a remote edit that
  // names a transcriptionist names one who may request any job by number
  // (RJW) and does not only listen (RLO); NotNow when the tables could not
  // tell (the file waits for the next pass). Reads only.
  enum class TReturnCheck { Good, Bad, NotNow };
  TReturnCheck CheckReturn(const TReturnLine& ret, const std::string& fileName,
                           std::string& problem);
  // The reason of either kind, none for a good return.
  std::optional<std::string> ReturnProblem(const TReturnLine& ret, const std::string& fileName);
  // Acts on a return that CheckReturn accepted: a remote edit, a
  // listen-only transcriptionist's note, or the status change its type and
  // the job's status call for. Safe to repeat: a return applied before
  // (a crash came before its file was removed) changes nothing and writes
  // no second note. False when the tables could not be read or written.
  bool ApplyReturn(const TReturnLine& ret);
  // The corrections of a return of type 3, in one edit of the job's row;
  // false when the row could not be read or written.
  bool RemoteEdit(const TReturnLine& edit);
  // Moves Jobs/J<job>.wav into Archive (logged to the requests log).
  void ArchiveJob(int job);
  // Copies a file through a synced temporary name, replacing the target;
  // a success is logged when logSuccess is set (to the jobs log for the
  // change records). True when the copy is in place.
  TFileResult CopyFileLogged(const fs::path& source, const fs::path& target, bool logSuccess,
                             const std::string& caller, const TCopyOptions& options = {});

  // ---- recordings left by an earlier run (DataStart, before any thread
  // runs): each R*.mlw of Current becomes a job file in Current, filed by
  // the first pass of the process thread.
  void RecoverVoxFiles();
  // True when the job was saved and the recording removed.
  bool RecoverVoxFile(const std::string& name);
  // The job record a recording name and its flag file give; the job
  // number, 0 when the name cannot be used (logged).
  int ParseRecoveryName(JobRec& job, const std::string& name);
  // The associated orders of the flag file of job ("ASSOC:" line), or none.
  void GetFlagFileAssociated(int job, std::string& associated);

  // ---- change records to the backup share (the change records' own
  // thread). Each marker of Changes is claimed (renamed to name + ".taken")
  // while it is worked on, so that a change made meanwhile leaves a new
  // marker instead of being taken for one already copied; a claim that is
  // not done, or that a stopped run left, becomes the marker again. A pass
  // ends after ChangeRecordsBudget; false when the share could not be
  // reached (the caller backs off before the next pass).
  bool CheckForChanges();
  bool CheckForMasterPatientChanges();
  // How long one pass of each kind of change record may go on claiming
  // markers (tests shorten it).
  std::chrono::milliseconds ChangeRecordsBudget{20000};
  // One job marker: the row as JobData/J<n>.XML, the CSV file, and the
  // job's audio as JobWav/J<n>.wav (again whenever it differs from the
  // job file). networkOk is the network flag.
  TChangeResult ProcessChanges(const std::string& name, bool networkOk);
  // One patient index marker: the row as MPI/<partition>_P<patient>.mpi or
  // MPI/<partition>_X<order>.mpi.
  TChangeResult ProcessMPChanges(const std::string& name, bool networkOk);
  // The job's CSV file from the fields of its row (read under JobsLock).
  void UpdateCSV(int job, const TJobCsvRow& row);

  // ---- the daily copy of the installation on the backup share (process
  // thread; once at start and at every change of day)
  void NetworkBackup();
  // Copies the files of source matching mask into target.
  void BackupFiles(const fs::path& source, const fs::path& target, const std::string& mask);
  // Where a last copy of a job that could not be filed goes (any thread):
  // the folder below the backup share (Backup_<host>/<kind>), made when
  // missing. None while the backup is off (refusal empty) or the share may
  // not be written (refusal says why; a share that is not mounted is never
  // made on this disk).
  std::optional<fs::path> EmergencyCopyFolder(const fs::path& below, std::string& refusal);

  // ---- master patient index lookups (PatientsNF under PatientsLock)
  bool VerifyOrderNo(int partition, const std::string& orderNo, std::string& patientName,
                     std::string& patientID) override;
  bool VerifyPatientID(int partition, const std::string& patientID, std::string& orderNo) override;

  // ---- master patient index (process thread): patient information files
  // of the partitions' PIF_PATH folders into SM6MP, and the "dictate
  // complete" marking of new jobs (index rows and .dc files).
  // What one dictate-complete line says.
  struct DictateCompleteRec {
    int32_t Partition = 0;
    std::string OrderNo;
    std::string PatientID;
    std::string AuthorID;
    std::string EndDt;
    std::string EndTm;
    bool Associated = false;
    std::string MainSubject;
    int32_t JobID = 0;
    std::string SubjField;
  };
  void ProcessMasterPatients();
  void GetPatients(const std::string& folder, const std::string& extension, int partition,
                   bool orderMode);
  // True when the file was dealt with (imported, ignored as older, or to
  // be set aside: moveToBad); false leaves it for a later pass.
  bool ImportPatient(const fs::path& path, int partition, int32_t fileTime, bool orderMode,
                     bool& moveToBad);
  void DoDictateComplete(JobRec& job, const fs::path& dcfFolder, int indexPartition,
                         bool createFile, bool useMpi, bool useOrder);
  void DictateCompleteFile(const DictateCompleteRec& record, std::string& line);
  void DictateCompleteDB(const DictateCompleteRec& record, bool orderMode);
  // The patient information files' last looks (tests shorten their standstill).
  TSettledFiles& PatientFiles() { return PatientFiles_; }

  // ---- author imports (process thread only; AuthorsTable2)
  struct TAuthorImport {
    std::string ID;
    std::string TranAuth;
    std::string Name;
    std::string SiteID;
    std::string Org;
    int WorkType = 0;
    int PartNo = 0;
    // The SYSTEM settings every imported author starts with, read once per
    // file by ImportAuthors.
    int FastFwd = 0;
    int Rewind = 0;
    int Silence = 0;
    // Where the line came from, for messages: " (staff.csv line 3)".
    std::string Where;
  };
  // One "*.csv" file of Public/AuthorImport per call, once its writer has
  // finished with it (see TSettledFiles).
  void ImportAuthors();
  // where names the line in messages, as " (staff.csv line 3)".
  bool ParseAuthorLine(const std::string& line, TAuthorImport& author,
                       const std::string& where = "");
  bool ImportAuthorRow(const TAuthorImport& author);
  // The import files' last looks, for the "writer has finished" test; the
  // tests shorten its first-look pause.
  TSettledFiles& AuthorImportFiles() { return AuthorImportFiles_; }

  // ---- master-to-slave copies and worktype imports (process thread, slow
  // passes). The master folder is MASTER_PATH; its tasks run only on a
  // slave (SLAVE_SOLMERAD).
  // One author row file per call; true when a row was written.
  bool ImportMasterAuthors();
  // One user row file per call.
  void ImportMasterUsers();
  void DeleteAuthorRecord(const std::string& partition, const std::string& id);
  void DeleteUserRecord(const std::string& id);
  // One "*.csv" file of Public/WorkTypeImport per call.
  void ImportWorktypes();
  // Adds or updates the worktype of one line in config; true when it did.
  bool ParseWorktype(const std::string& line, WorkRecord& record, TSystem& config);
  // The master's configuration copied over DB/SM6.XML once it loads.
  void CopyMaster2Slave();
  // Tells every reader of the configuration to load it again.
  void RaiseRefCount();
  // A standalone copy of SM6AUTHORS, read in one transaction, as
  // targetFolder/SM6AUTHORS_BACKUP.adt.
  void BackupAuthorTable(const fs::path& targetFolder);
  // The worktype import files' and master files' last looks.
  TSettledFiles& SlaveFiles() { return SlaveFiles_; }

  // ---- new jobs (process thread only): the pickup of the channels'
  // finished recordings from Current, the import folders and the exports.
  // Every job taken in is stored whole in the job store (temporary name,
  // sync, rename, folder sync), then gets its SM6JOBS row, and only then is
  // its source removed; each step is recognised when it is met again after
  // a crash, so that no job is filed, stored or exported twice.

  // One pass: at most one new recording, then (unless more recordings wait
  // or the disk is short) the enabled import folders by their dwell.
  void ProcessNewJobs();
  // Files the first waiting Current/J<n>.WAV; more: another one waits.
  void ImportSolmerad(const fs::path& folder, bool& more);
  // Stores a new recording whole into Jobs (or Archive) as J<JOBID>.wav,
  // replacing a file of that name; the recording itself stays in Current
  // until its row is filed. The number was made unique before (see
  // ImportSolmerad).
  bool MoveWave(const fs::path& folder, const std::string& name, bool toArchive, JobRec& job);
  // A new job number for an imported or renumbered job, reserved by its
  // flag file; 0 on failure.
  int WrapAssignJob();
  // The patient index's "dictate complete" marking of a new job (its
  // PATIENTID may be filled in from the index), before its row is filed.
  void CheckDictateComplete(JobRec& job, int mode);
  // The pause between finding a new recording and reading it (tests
  // shorten it).
  std::chrono::milliseconds PickupPause{750};

  // ---- export (process thread only)
  bool ConvertForExport(const fs::path& input, const std::string& temporary,
                        const std::string& final, int wavFormat, int fileFormat, const JobRec& job);
  bool CopyForExport(const fs::path& input, const std::string& temporary, const std::string& final);
  // True when the header reached its final name.
  bool ExportHeader(int fileFormat, const std::string& dest, const std::string& base,
                    const JobRec& job);
  // Makes a delivery to an export folder undone (its header could not follow).
  void WithdrawExport(const std::string& final);
  // The one converter of the exports, named "SACMConvert" in their messages.
  TConvertWave SACMConvert_;

  // ---- import folders (process thread only)
  // One scan of an import folder; returns the new problem flag.
  bool ImportJobs(const fs::path& folder, int format, int slot, int& dwell, bool problem,
                  bool doExport, int partition);
  // What one look at a source file came to.
  enum class TImportOutcome {
    Filed,       // a job was filed (or an earlier filing of it was finished)
    Waiting,     // the file or its header is still being written: no fault
    PassedOver,  // filed before and still in its folder: left for a later scan
    Failed       // could not be filed (moved to Bad, or not even that)
  };
  // One source file. stuck: the source could not be moved away afterwards.
  TImportOutcome ImportFile(const fs::path& folder, const std::string& name, uintmax_t size,
                            int slot, bool& stuck, int partition, bool doExport, int format);
  bool WaitingForHeader(const fs::path& folder, const std::string& name, int format,
                        std::string& headerName);
  // The header beside a source, as WaitingForHeader sees it (logged the same
  // way); None for the formats that have none.
  enum class THeaderState { None, Ready, NotSettled, Missing, Empty };
  THeaderState HeaderState(const fs::path& folder, const std::string& name, int format,
                           std::string& headerName);
  bool ReadHeaderInfo(int format, const std::string& name, int slot, const std::string& headerName,
                      JobRec& job, const fs::path& folder);
  bool AddImportJob(bool& converted, JobRec& job, const fs::path& audio, bool doExport,
                    const std::string& source);
  void MoveImportedFiles(const fs::path& folder, const std::string& name,
                         const std::string& headerName, int format, const fs::path& keep);
  // True when no other program is still writing the file: its size and
  // modification time are those of the previous scan (Linux has no share
  // modes to test with an exclusive open).
  bool CanOpenExclusive(const fs::path& file);
  // The same against the looks kept for another folder task.
  static bool CanOpenExclusive(const fs::path& file, TSettledFiles& looks);
  // The import folders' files seen so far; tests look at it.
  TSettledFiles& ImportFiles() { return ImportFiles_; }
  // Completes one job field from the import entry's cross-reference table.
  void ImportCrossReference(JobRec& job, int slot);
  // The sources given a number and not yet gone from their folders
  // (Current/ImportsTaken.txt, read at first use).
  TImportLedger& ImportLedger();
  // The wait before a failed header read is tried again (tests shorten it).
  std::chrono::milliseconds HeaderRetryPause{3000};
  // The recorders' jobs and audio: the record completed from the author
  // and worktype tables; a DVI recorder file made a WAV file in Current
  // (audio becomes its path); any audio into Rhetorex ADPCM through the
  // converter; and the audio made ready for the job store (REC_FORMAT set,
  // audio becomes Current/TEMP.TPX when it had to be converted).
  void ApplyImportDefaults(int format, JobRec& job);
  bool ImportDVIAudio(fs::path& audio, const fs::path& folder, const std::string& name);
  bool ConvertToRhetorex(const fs::path& input, const fs::path& output, int tag);
  bool PrepareImportAudio(fs::path& audio, JobRec& job);

  // ---- exports (process thread only)
  // Delivers the job file folder/name to every enabled export that wants
  // it; true when an archiving export took it (then STATUS is "X"). With
  // deliveries (a job being filed), each delivery is recorded as soon as it
  // is made, and one recorded by an earlier try of the filing is not made
  // again (it still counts for the result).
  bool WrapExportJob(const fs::path& folder, const std::string& name, JobRec& job,
                     TExportDeliveries* deliveries = nullptr);
  bool ExportJob(const fs::path& folder, const std::string& name, JobRec& job,
                 TExportDeliveries* deliveries = nullptr);
  bool ExportMatches(int partNo, int slot, const JobRec& job);
  bool ExportFile(const fs::path& folder, const std::string& name, int wavFormat, int fileFormat,
                  const JobRec& job, const std::string& dest);

  // A folder named in the configuration (an IMPORT or EXPORT PATH):
  // trimmed, backslashes read as "/", without a trailing "/"; a relative path lies
  // in the installation folder. Empty for an empty text.
  fs::path ConfiguredFolder(const std::string& text) const;

  // Test hook: called after each step of filing a job, so that a test can
  // kill the server between two steps. Set before the threads start.
  std::function<void(TJobFilingStep)> FilingStepHook;
  // The same after each step of a channel's filing and inserts.
  std::function<void(TRecordingStep)> RecordingStepHook;
  // Test hook: called with the job a selection of waiting work found, before
  // its row is locked and checked again, so that a test can change the row
  // in between as another server would. Set before the threads start.
  std::function<void(int64_t job)> SelectionFoundHook;

  // The data module's configuration, read under ChannelLock. A reload
  // replaces it whole, so a reader never sees half of one.
  template <typename F>
  auto WithConfig(F&& read) {
    std::lock_guard guard(Locks.ChannelLock);
    return read(static_cast<const TSystem&>(*Config_));
  }
  // The eleven table objects (open after DataStart); use under JobsLock.
  TJobDataTables& Tables() { return *Tables_; }
  bool TablesOpen() const { return Tables_ != nullptr; }

  bool OutOfDisk() const { return OutOfDisk_.load(); }
  void SetOutOfDisk(bool value) { OutOfDisk_.store(value); }
  bool CreateMPI() const { return CreateMPI_.load(); }
  bool CreateDCFs() const { return CreateDCFs_.load(); }
  // Bytes free to this process on the file system of a folder, none when
  // that cannot be read; replaceable for tests.
  std::function<std::optional<uint64_t>(const fs::path&)> FreeSpaceQuery;
  // Table lock retries, in seconds (tests shorten them).
  int TableRetrySeconds = TKolAdsTable::kDefaultRetryLimit;

  void SetLastAuthor(const TLastAuthor& author);
  // Reports an exception that reached the main thread's loop (after
  // DataStart has installed the handler).
  void HandleMainThreadException(const std::string& message);

  // General and counted writers.
  void Log(const std::string& message) override;
  bool LogError(const std::string& message) override;
  bool LogWarning(const std::string& message) override;
  bool LogFatal(const std::string& message);

  // Plain writers.
  void LogExport(const std::string& message);
  void LogImport(const std::string& message);
  void LogImportWaiting(const std::string& message);
  void LogJobs(const std::string& message);
  void LogAuthors(const std::string& message);
  void LogSlave(const std::string& message);
  void LogPatients(const std::string& message);
  void LogRequests(const std::string& message, const std::string& author);
  void LogAuthorRequests(const std::string& message, const std::string& author);
  void LogInvalidOrder(const std::string& message);
  void LogException(const std::string& message);

  // Combined writers: the counted writer, then the plain one.
  void ErrorImport(const std::string& message);
  void WarningImport(const std::string& message);
  void ErrorJobs(const std::string& message);
  void WarningJobs(const std::string& message);
  void ErrorAuthors(const std::string& message);
  void WarningAuthors(const std::string& message);
  void ErrorSlave(const std::string& message);
  void ErrorRequests(const std::string& message, const std::string& author);
  void WarningRequests(const std::string& message, const std::string& author);
  void ErrorExport(const std::string& message);
  void ErrorPatients(const std::string& message);
  void WarningPatients(const std::string& message);

  TErrorAccounting ErrorSnapshot();
  int32_t FatalErrorsToday();
  bool FatalLimitReached() const { return FatalLimitReached_.load(); }
  void SetMaxFatalErrors(int32_t limit) { MaxFatalErrors_.store(limit); }
  int32_t MaxFatalErrors() const { return MaxFatalErrors_.load(); }
  // How the fatal-error limit asks the service to stop. The service installs
  // its own request; the default sends SIGTERM to this process.
  void SetServiceStopRequest(std::function<void()> request);

  TDataLocks Locks;

  // Shared state: read and write only while holding Locks.ChannelLock.
  TSharedState Shared;

  // Counter operations (each takes ChannelLock and forces the next status
  // update).
  void CountDictatedJob();
  void CountTranscribedJob();
  void CountImportedJob();
  void CountExportedJob();
  void MarkStatusChanged();
  // Result of the last registration of PBX account 0..9; others ignored.
  void SetSipRegistration(int index, const std::string& text);
  void ResetDailyCounters();
  // Temporary files of durable writes a killed run left behind: at start
  // (DataStart) those of writers that are gone, in the folders only this
  // server writes; once a day (process thread) those older than a day, in
  // the folders other servers write too.
  void SweepOwnTemporaries();
  void SweepSharedTemporaries();
  void InitChannelBoard();
  // Silence time-out in minutes for kind "", "Partition" or "Author".
  int SilenceTimeout(const std::string& kind = "");
  // What the status page shows, copied under the locks in one go; any
  // thread.
  TStatusSnapshot StatusSnapshot();
  // Counts the jobs per partition and the files waiting in the import and
  // export folders for the status page, at most every few seconds; the
  // process thread's.
  void PublishQueueStatus();
  // A copy of the shared configuration and command-table texts.
  std::string SharedConfigText();
  std::string SharedCommandTableText();

 private:
  bool WriteCounted(const std::string& message, bool warning);
  void WriteUnlocked(const char* relative, const std::string& message);
  bool WriteLocked(const char* relative, const std::string& message);
  std::mutex& FileLock(const fs::path& file);

  void RecoverIncompleteClaims();
  bool RestoreInsertTail(const std::string& name, int channel);
  std::optional<fs::path> FiledCopyOf(int n, const JobRec& job, uint64_t recordingSize,
                                      std::string& status);
  // How the filing of a recovered recording ended: its job file is not
  // (wholly) written, or it is and the recording went, or it is and the
  // recording could not be deleted.
  enum class TRecoveryEnd { NotFiled, Filed, RecordingLeft };
  TRecoveryEnd FinishRecovery(int n, const fs::path& recording, const fs::path& filed);
  fs::path RenumberedRecording(const fs::path& recording, int m);
  void KeepUnsavedRecording(int n, const JobRec& job, const fs::path& recording);
  void LogBackupTarget(const fs::path& target);
  // The configured backup share's own folder when it may be written now:
  // it exists (it is never made here: missing, it is a share that is not
  // mounted) and lies elsewhere than the installation, unless the
  // configuration says it is meant to be local (Local then). Otherwise an
  // empty Folder and Refusal says why. Creates nothing.
  struct TBackupShare {
    fs::path Folder;
    std::string Refusal;
    bool Local = false;
  };
  TBackupShare BackupShareFolder();
  TFolderBacklog BackupShareBacklog();

  // Change records: the markers of one kind, claimed one at a time until
  // the budget is spent; false when the share could not be reached.
  using TLineWriter = std::function<void(const std::string&)>;
  bool DrainChangeRecords(const std::string& extension,
                          const std::function<TChangeResult(const std::string&)>& process);
  // Backup_<host> on the share once the share may be written (see
  // BackupShareFolder), Backup_<host> and each of subfolders exist or are
  // made, and the share has room; none otherwise, the failure written with
  // error while networkOk (so that a share out of reach is reported once).
  std::optional<fs::path> ReachBackupShare(const std::string& caller,
                                           const std::vector<std::string>& subfolders,
                                           bool networkOk, const TLineWriter& error,
                                           const TLineWriter& backOk);
  // Writes a failure of a record's write to the share once for the
  // record, not at every pass it waits.
  void ReportChangeFailure(const std::string& name, const std::string& message,
                           const TLineWriter& error);

  bool TakeInstallationLock();
  bool OpenTables();
  bool LoadCommandTable();
  void ReconcileJobNumber();
  int SystemRowLastJob();
  // This server's System row, positioned and in edit (or insert when there
  // is none); under JobsLock.
  void EditSystemRow();
  bool LocateSystemRow();

  fs::path AppPath_;
  fs::path DbPath_;
  std::string ServerName_;  // set at construction
  std::atomic<bool> Started_{false};
  std::atomic<bool> OutOfDisk_{false};
  std::atomic<bool> CreateMPI_{false};
  std::atomic<bool> CreateDCFs_{false};
  std::atomic<bool> ExceptionHandler_{false};
  int InstallationLock_ = -1;

  std::unique_ptr<TSystem> Config_;  // ChannelLock (the pointer)
  std::unique_ptr<TTableEngine> Engine_;
  std::unique_ptr<TJobDataTables> Tables_;
  TLastAuthor LastAuthor_;  // AuthorRecordLock

  // Used only by the process thread (and DataStart before it runs).
  int64_t FuncXrefAge_ = 0;
  int64_t LastRefCount_ = -1;
  uint32_t LastStatusTick_ = 0;
  bool StatusWritten_ = false;
  int32_t LastErrors_ = -1, LastWarnings_ = -1, LastJobWritten_ = -1;
  TErrorAccounting Accounting_;  // ErrorLock
  int32_t FatalToday_ = 0;       // ChannelLock (with Shared)
  std::string HeldStatus_;       // ChannelLock: set by SetSystemStatus
  std::string StartedText_;      // ChannelLock: set by SetStartTime
  TQueueStatus Queues_;          // ChannelLock: set by PublishQueueStatus
  uint32_t LastQueueTick_ = 0;   // process thread only
  bool QueuesCounted_ = false;   // process thread only
  std::atomic<bool> FatalLimitReached_{false};
  std::atomic<int32_t> MaxFatalErrors_{5};
  std::function<void()> StopRequest_;  // set before threads start

  // Files without a named lock still must not interleave; their names come
  // partly from outside, so the locks are a fixed set shared by name.
  TStripedLocks<64> FileLocks_;

  // Process thread only: the files of Public/AuthorImport seen so far.
  TSettledFiles AuthorImportFiles_;
  // Process thread only: the patient information files seen so far.
  TSettledFiles PatientFiles_{TSettledFiles::TFirstLook::NotSettled};
  // Process thread only: master files and worktype import files.
  TSettledFiles SlaveFiles_;
  // Process thread only: import files that could not be moved to Done
  // (said once; passed over while others wait).
  std::set<std::string> AuthorFilesNotMoved_;
  std::set<std::string> WorktypeFilesNotMoved_;
  // Process thread only: when another program's configuration lock was
  // last reported.
  std::optional<std::chrono::steady_clock::time_point> ConfigLockReported_;

  // Bumped by every load of the configuration; the import folders' state
  // starts afresh with a new configuration.
  std::atomic<uint64_t> ConfigGeneration_{0};

  // ---- change records (the change records' thread only)
  // The share was reachable at the last attempt: written by the change
  // records' thread, read for the status page.
  std::atomic<bool> NetworkFlag_{true};
  std::set<std::string> ChangeFailuresReported_;
  std::set<std::string> OddChangeEntriesReported_;

  // ---- remote stations (process thread only)
  // The next station file of folder to act on, in name order, with its
  // line read: entries that are not plain one-line files are set aside in
  // Bad; one that cannot be opened is logged once and passed over, as are
  // one still being written, one on hold for this scan and one that was
  // handled but could not be removed (its removal is tried again).
  std::optional<TStationFile> TakeStationFile(const fs::path& folder, std::string_view extension);
  // Removes a station file whose line was read, or sets it aside in Bad
  // when reason is set. A file that stays is remembered as handled, so that
  // it is never acted on again; false when even that failed (the caller
  // must not act on it now: it is taken again at a later scan).
  bool DisposeStationFile(const TStationFile& file, const std::optional<std::string>& reason,
                          const std::string& author);
  // Leaves a station file where it is for the next scan (what it asks for
  // cannot be done now: tables that cannot be read, no room for an
  // answer): said once, however long it waits.
  void HoldStationFile(const TStationFile& file, const std::string& reason);
  // Whether the file was handled before and is only waiting to be removed:
  // its removal is tried again.
  bool HandledBefore(const fs::path& path);
  // Station files handled whose removal failed, by name, size and time.
  TImportLedger& HandledStationFiles();
  std::unique_ptr<TImportLedger> HandledStationFiles_;
  // Files on hold; true once this scan of their folder has passed over them.
  std::map<fs::path, bool> HeldStationFiles_;
  std::set<fs::path> UnopenableStationFiles_;
  // Jobs whose audio could not be delivered to a station, said once.
  std::set<int64_t> UndeliverableJobs_;
  TSettledFiles StationFiles_{TSettledFiles::TFirstLook::NotSettled};

  // ---- pickup of new recordings (process thread only)
  // What one recording turned out to be, once its metadata was read.
  enum class TPickup { Filed, AlreadyFiled, SetAside, Failed };
  TPickup PickupRecording(const fs::path& folder, std::string& name);
  // A duplicate number: the record and the recording get a new one.
  bool RenumberRecording(const fs::path& folder, std::string& name, JobRec& job);
  void DeleteRenumberedFlag(const JobRec& job);
  // Drops the record of a filed job's exports (see TExportDeliveries).
  void ForgetDeliveredExports(int job);
  // A recording that cannot be filed, kept in Current/Bad under a name of its own.
  void SetAsideUnreadable(const fs::path& folder, const std::string& name,
                          const std::string& reason);
  // The recordings of Current that this pass may take, lowest number first.
  std::vector<std::string> WaitingRecordings(const fs::path& folder);
  // Recordings that could not be filed rest for some passes: name -> passes.
  std::map<std::string, int> RestingRecordings_;
  // The import folders' state between passes, afresh with each configuration.
  struct TImportSlotState {
    bool Available = true;
    bool Problem = false;
    int Dwell = 0;
    bool LinkReported = false;
  };
  std::array<TImportSlotState, kImportSlots> ImportSlots_{};
  uint64_t ImportSlotsGeneration_ = 0;

  // ---- import folders (process thread only)
  TSettledFiles ImportFiles_{TSettledFiles::TFirstLook::NotSettled};
  std::unique_ptr<TImportLedger> ImportLedger_;
  // Sources and headers reported as left in their folder after their job was
  // filed: said once, however many scans pass over them.
  std::set<fs::path> StuckImports_;
  void MoveToBad(const fs::path& folder, const std::string& name);
  void ImportFilingStep(TJobFilingStep step);
  // Moves one file of a filed source into the keep folder under prefix +
  // its name (and deletes it there when IMPORT_PURGE_DAYS is 0); false when
  // it could not be moved.
  bool KeepImportedFile(const fs::path& folder, const std::string& file, const std::string& prefix,
                        const fs::path& keep, const std::string& deleting);
  // The job a source was given by an earlier scan, when it is claimed as it
  // is now; 0 otherwise (the claim of a file that changed is ended).
  int ClaimedJob(const fs::path& path, const std::optional<TImportClaim>& look);
  // Ends the claim of a file that left its folder or changed; the job's flag
  // file and export record go with its last claim.
  void EndImportClaim(const fs::path& file);
  // A source whose job was filed by an earlier scan: it and what is left of
  // its header go to the keep folder, or it is passed over.
  TImportOutcome FinishFiledSource(const fs::path& folder, const std::string& name, int format,
                                   int job, bool& stuck);
  // Headers the ledger knows as filed with a source that is gone: moved to
  // the keep folder, so that no later recording of that name takes them.
  void KeepLeftoverHeaders(const fs::path& folder, int format,
                           const std::vector<TSourceEntry>& entries);
  // True when the header beside a source was filed with another job: it is
  // moved away (once more) and never read for this source.
  bool HeaderOfEarlierJob(const fs::path& folder, const std::string& headerName, int job,
                          int format);
  // Moves a header filed with job into the keep folder (said once when it
  // cannot be moved); false when it stays.
  bool KeepLeftoverHeader(const fs::path& folder, const std::string& headerName, int job,
                          int format);

  // ---- exports (process thread only)
};

}  // namespace sm
