#pragma once
// TChannel: the dialogue of a voice channel. Each call it matches the
// caller to a port entry, loads that port's settings, publishes the call on
// the status board and runs the port's session: dictation, transcription
// or listening. The channel keeps its own configuration copy and command
// tables, rebuilt from the shared texts when they change between calls.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/wave_file.h"
#include "callflow/command_table.h"
#include "callflow/low_level_channel.h"
#include "config/system.h"
#include "jobdata/job_author.h"
#include "jobdata/job_rec.h"
#include "jobdata/table_query.h"
#include "service/patient_lookup.h"

namespace sm {

struct TInsertMarker;
enum class TRecordingStep;

// Channel modes (the port MODE).
constexpr int kModeDictate = 0;
constexpr int kModeTranscribe = 1;
constexpr int kModeListen = 4;

// Outcome of one dictated job.
enum : int {
  NEW_PATIENT_NEW_WORKTYPE = 0,
  NEW_PATIENT_SAME_WORKTYPE = 1,
  SAME_PATIENT_SAME_WORKTYPE = 2,
  MORE_LISTEN = 3,
};
std::string MoreWhatName(int moreWhat);

// Partition and worktype values that are not a real partition or worktype.
constexpr int kNoPartition = -2;       // none or invalid
constexpr int kUnknownPartition = -1;  // before the port entry is applied
constexpr int kNoWorktype = -2;
constexpr int kUnknownWorktype = -1;
constexpr int kTranscribeWorktype = -3;

constexpr int kDefaultRetreat = 3;
constexpr const char* kMissingPrompt = "PROMPTS/MISSING_PROMPT.mlw";

class TChannel : public TLowLevelChannel {
 public:
  TChannel(TDataModule1& data, int channel, const std::string& computerName,
           TNowFn now = SystemNowMs);
  ~TChannel() override;

 protected:
  int NormalModeOperation() override;

  // ---- the call driver
  void ResetCallData();
  bool MatchVirtualPort();
  void GetGlobals();
  // The no-audio halt limit of a recording: the silence time-out in
  // seconds, at least 2.
  int SilenceHaltLimit();
  void SetGlobals();
  void SetInputGain();
  void SetInputGainNormal();
  int DictateOrTranscribeSession();
  int DictateSession(bool firstEntry);
  // Applies a partition's settings to the call; true when it is defined.
  bool GetPartition(int partition);
  // Plays the welcome with its status.
  int PlayWelcome();

  virtual int WrapTakeDictation(bool& more, int& moreWhat, bool incomplete);

  // ---- unfinished jobs (channel_incomplete.cpp): offered one by one at
  // the start of each job of a call, loaded back when the author accepts
  // one, and matched by worktype and subject where the table asks for it.
  // False when the author chose to resume an unfinished job (its
  // attributes are the call's, LastIncompleteJob_ its number). The call
  // result becomes LINE_OFF when the line dropped at the offer, 902 after
  // four unusable keys; either ends the call.
  virtual bool NotInComplete(int& result);
  bool GetNextInCompleteJob(JobRec& record);
  // The number of an unfinished job with the call's worktype and subject,
  // or -1.
  int CheckForInCompleteJob(JobRec& record);
  // The attributes of an unfinished job taken over into the call.
  void TakeOverIncomplete(const JobRec& record);
  // The unfinished recordings of the call's partition and author: exactly
  // P<partition>A<author>J<digits>.vox, in name order.
  struct TIncompleteRecording {
    std::filesystem::path Path;
    int Job = 0;
  };
  std::vector<TIncompleteRecording> ListIncompleteRecordings();
  // "P<partition>A<author>" as the unfinished recordings are named.
  std::string IncompletePrefix();
  // Reads the stored job's metadata into record; false when it is missing
  // or unreadable.
  bool ReadStoredJob(int job, JobRec& record, std::string& message);
  // Moves the unfinished recording to Current under the recording name so
  // that only one caller can ever take it; the errno of the failure, or 0.
  int ClaimIncompleteRecording();
  // The flag file that reserves the job in hand: "ASSOC:" and the
  // associated orders, or a time stamp (AssignJob, and the loading of an
  // unfinished job).
  void WriteJobFlag(const std::filesystem::path& flag);

  // ---- listening (channel_listen*.cpp): a loop of searches, each job
  // found played with the listen table's keys; nothing about a job changes
  // but its notes.
  virtual int ListenSession(bool firstEntry, int& moreWhat);
  int WrapAskListenModePrompt(int& choice, int& moreWhat);
  int AskListenModePrompt(int& choice, int& moreWhat);
  int ListenPartitionChoice(int& listenPartition, int& moreWhat);
  // The searches: each asks for its entry (unless previousJob is above 0:
  // then the next older job of the same entry), sets JobNumber_ and, but
  // for the order search, Job_.
  int AskJobSubjID(int& previousJob, bool& switched, int& choice, int partition);
  int AskJobPatientID(int& previousJob, bool& switched, int& choice, int partition);
  int AskJobAuthorID(int& previousJob, bool& switched, int& choice, int partition);
  int AskJobWorktype(int& previousJob, bool& switched, int& choice, int partition);
  int AskJobWorktypeSubject(int& previousJob, bool& switched, int& choice, int partition);
  int AskJobOrderNo(bool& switched, int partition, int& choice);
  int ListenDictation(bool& loop, bool& previous, int moreWhat, int& choice);
  // The listen table set of the call: the author's, the port's, the
  // partition's or the system's name.
  std::string ListenTableName();
  // One search of listening (channel_listen_search.cpp).
  struct TListenSearch;
  int ListenSearch(const TListenSearch& search, int& previousJob, bool& switched, int& choice);

  // ---- transcription (channel_transcribe*.cpp, channel_job_*.cpp,
  // channel_read_dictation.cpp). A session is a loop of jobs: choose how
  // the next job is found, take it, load it, play it, decide, next.
  virtual int TranscribeSession(bool firstEntry);
  // The transcription table set of the call: the author's, the port's or
  // the system's name.
  std::string TranscribeTableName();
  int WrapAskTranscribeModePrompt();
  int AskTranscribeModePrompt();
  // Takes the next job by the option code; refusals are counted.
  void TranscribeModeMenu(int& result, int& refusals, bool& severalOptions);
  // Plays a prompt and collects an entry taken as keyed: LINE_OFF, the
  // reason the prompt ended otherwise than by its end or a key, or 0.
  int PromptForEntry(const std::string& prompt, int length, std::string& entry);
  // The specific-work questions: partition, author, subject, worktype.
  int SpecificWork();
  int SpecialPartition(int& moreWhat);
  int GetSpecificAuthor(int length);
  int GetSpecificWorkType(int length);
  void SyncGetWorkPoolJob(int pool, const std::string& alternativePools);
  // A job number keyed by the caller, taken for transcription or opened
  // for listening. switched: the caller asked for the other mode.
  int AskJobNo(bool transcribe, bool switchTest, int& listenChoice, int partitionFilter,
               bool& switched);
  bool AuthorizedPartition(int home, int tested);
  // The job's audio into the recording of the channel; false (and the
  // caller heard JOB_NOT_ON_FILE) when it cannot be played.
  bool LoadJob(const std::string& jobNumber);
  bool WavToVox(const std::filesystem::path& wavPath, const std::string& recordingName,
                std::string& metadata);
  // 0 when the target holds the source as raw mu-law.
  int ConvertToMuLaw(const std::filesystem::path& source, const std::filesystem::path& target,
                     const TWaveFormat& format);
  // Announces the opened job to a transcription system (TRANS_BEGIN).
  void TransHeader();
  // The header line of the loaded job: 17 fields joined by "^".
  std::string TransHeaderLine() const;
  int WrapReadDictation(bool& more, bool& severalOptions);
  // Playback rows that may go back to playing look at the row before them.
  static bool KeepsLastState(int command);
  // Where a playback of the recording stands: the position, the command
  // being carried out and the one before it (D_PLAY or 0).
  struct TPlayback {
    int64_t Position = 0;
    int State = 0;
    int Last = 0;
  };
  // Back to playing where it was (a little before), or the next key.
  void ResumePlayback(TPlayback& p, bool noPause);
  // The commands transcription and listening share: pause, fast forward,
  // rewind, play, go to the end, job information, speed and volume. False
  // for any other command. done() answers instead of a move or play when
  // it returns true (a job already decided).
  bool RunPlaybackCommand(TPlayback& p, int statusCode, const char* playStatus,
                          const std::function<bool()>& done);
  // Forgets the attributes of the job last opened before the next search.
  void ClearLoadedJob();
  // A speed or volume key: its level moved, logged and shown with the
  // status code; false for any other command.
  bool ChangeLevel(int command, int statusCode);
  int ReadDictation(bool& more, bool& severalOptions);
  // The decision on the job in hand into its row. False when it was not
  // written: the job was taken elsewhere meanwhile (JobStatus_ is then
  // kTakenElsewhere) or the table failed (JobStatus_ unchanged).
  bool SetJobStatus(const std::string& letter);
  // The prompt that says why the last decision was not written.
  const char* StatusNotWrittenPrompt() const;
  void JobComment(const std::string& text);
  // Signs the job and moves its file to the archive; false, with nothing
  // archived, when the row could not be signed.
  bool ArchiveJob();
  // A job this channel still holds goes back as on a hang-up: U, or S
  // for a saved job; nothing when none is held.
  void LeaveHeldJob();
  // The session's loop of jobs; TranscribeSession runs it and gives a job
  // still held back, whatever ends the session.
  int TranscribeJobs(bool firstEntry);

  // ---- where the transcription's jobs come from (channel_job_source.cpp):
  // the data module's selections. Each taking one returns the job number
  // taken (now "I" for tranId), 0 when none waits, -1 on failure. Tests
  // put their own jobs here.
  virtual int SelectAJob(const std::string& tranId, int& partition, bool remote,
                         const std::vector<int>& skipJobs,
                         const std::optional<TCondition>& poolFilter, JobRec& job, int selector,
                         int& worktype);
  virtual int SelectRoutedJob(const std::string& tranId, JobRec& job,
                              const std::vector<int>& skipJobs);
  virtual int SelectUnsignedJob(const std::string& tranId, JobRec& job);
  virtual int SelectSavedJob(const std::string& tranId, int& partition,
                             const std::vector<int>& skipJobs, JobRec& job, int lowestJob,
                             int& worktype);
  virtual int SelectSpecificAuthorSubject(const std::string& tranId, const std::string& partition,
                                          JobRec& job, const std::string& author,
                                          const std::string& subject, const std::string& worktype);
  // Takes a job by its number; status is the status it had (empty when
  // it has no row). False when it was not taken.
  virtual bool TakeJobNumber(int jobNumber, const std::string& tranId, JobRec& job,
                             std::string& status);
  // The filter of one level of a work pool; none when the level has no
  // items.
  virtual std::optional<TCondition> WorkPoolFilter(int pool, int level);

  // ---- the entry loop every job prompt shares (channel_entry.cpp)
  struct TEntryPrompt {
    std::string Prompt;        // played before each entry
    int Length = 1;            // digits collected
    std::string ErrorPrompt;   // played after an invalid entry
    bool ErrorByFile = false;  // the error prompt through PlayPromptFile
    int GiveUp = 0;            // call result after the fifth invalid entry
  };
  // Validates an entry; may name another error prompt for this round.
  using TEntryCheck = std::function<bool(std::string& entry, std::string& errorPrompt)>;
  // Plays, collects, runs the switch-key test (unless moreWhat is -1) and
  // validates until an entry is valid (0), the caller switches to listening
  // (0 with moreWhat MORE_LISTEN), the line drops (LINE_OFF), a play ends
  // for another reason (that reason) or the fifth invalid entry (GiveUp).
  int EntryLoop(const TEntryPrompt& prompt, std::string& entry, int& moreWhat,
                const TEntryCheck& valid);
  // Collects up to `length` digits and runs the switch-key test (unless
  // moreWhat is -1): LINE_OFF, or 0 with `switched` set (and moreWhat
  // MORE_LISTEN) when the caller asked for listening.
  int CollectEntry(int length, size_t capacity, std::string& entry, int& moreWhat, bool& switched);
  // The switch-to-listen key test after an entry: LINE_OFF or 0.
  int CheckSwitchKey(bool& switchKey, bool& discard);
  static constexpr int kEntryRetries = 5;
  static constexpr int kNoSwitchTest = -1;  // moreWhat inside listen mode

  // ---- partition and author login (channel_login.cpp)
  virtual int WrapPartitionPrompt(bool allowTranscribe);
  int PartitionPrompt(bool allowTranscribe);
  // The author prompt with the call's author length, limit and partition,
  // into Author_.ID.
  virtual int WrapAuthorPrompt();
  int AuthorPrompt(int authorLen, std::string& authorID, bool limitAuthor, int partition);
  int GetAuthor(int authorLen, std::string& authorID, bool limitAuthor, int partition);
  // Looks up Author_ (ID and PartNo set by the caller) and applies his
  // settings; true when found.
  bool GetAuthorSettings(bool& notEnabled);
  int WrapPasswordPrompt();
  int PasswordPrompt();

  // ---- worktype and job attributes (channel_job_prompts.cpp)
  virtual void AskJobAttribute(int& result, int& moreWhat, bool firstJob, bool worktypeLevel,
                               int slot);
  virtual bool ValidateWorkType();
  virtual int WrapWorkTypePrompt(int& moreWhat);
  int WorkTypePrompt(int& moreWhat);
  int AskDeptPrompt(int& moreWhat);
  int AskLocationPrompt(const std::string& list, int& moreWhat);
  int User1Prompt(int& moreWhat);
  int User1DatePrompt(int& moreWhat);
  int PriorityPrompt(bool ask, int& moreWhat);
  bool ValidateAuthorLocation(const std::string& location);
  bool ValidateWorktypeLocation();
  bool ValidateUser1Date(const std::string& text);

  // ---- subject entry (channel_subject.cpp)
  int SubjPrompt(int& moreWhat);
  bool VerifySubject(const std::string& entry, int subjLen, bool& acceptedInvalid);
  bool NotDuplicate(const std::string& entry, const std::string& subject, const std::string& list);

  // ---- command tables
  // A table name the call may use, with the log lines that say where it
  // came from.
  struct TTableCandidate {
    const std::string& Name;
    const char* ChannelText;
    const char* AuthorText;
  };
  // The first candidate naming a table of the type; else the fallback's
  // name as it stands (a missing table is reported where it is looked for).
  std::string ChooseTableName(int type, std::initializer_list<TTableCandidate> candidates,
                              const TTableCandidate& fallback);
  bool UpdateCommandTable(const std::string& text);
  bool SelectCommandTable(int type);
  bool SelectDictateCmdTable();
  void GetNextDigit(int table, int key, int& command);
  bool VerifyCommand(const std::string& prompt, int& command);
  bool UsesIncomplete();
  bool UsesIncompleteExtended();

  // ---- prompts
  std::string GetPrompt(const std::string& name);
  int PlayPromptFile(const std::string& name, int& term);
  // The same, handing out the path that was played.
  int PlayPromptFile(const std::string& name, int& term, std::string& path);
  int PlayPrompt(const std::string& name);
  int PlayPromptNoFlush(const std::string& name);
  int PlayPromptKeyed(const std::string& name);
  void PlayPromptGetCommand(const std::string& name, int& command);
  void PlayPromptWaitCommand(const std::string& name, int& command);
  void PlayPromptOrBegin(const std::string& name, int& command);
  void WaitingLoop(const std::string& name, int& command);

  // ---- spoken values. Each returns LINE_OFF or 0 and hands out the
  // termination reason of its last piece (DIGIT_STOP when a key cut it).
  int PlayNumber(int n, int& term);
  int PlayNumberXX(int n, int& term);
  int PlayDigitPrompt(int n, int& term);
  int PlayTenPrompt(int n, int& term);
  int PlayMinutesSeconds(int seconds, int& term);
  int PlayDateTime(const std::string& date, const std::string& time, int& term);
  void PlayJobID(int& command);
  void PlayJobInfo(int& command);
  bool JobInfo(int& command);
  void PlayAuthorSubject(int& command);
  void PlayWorktypeSubject(int& command);
  // A prompt and a value's digits, then the subject when there is one:
  // LINE_OFF, DIGIT_STOP when a key cut it short, else 0.
  int SayValueAndSubject(const std::string& prompt, const std::string& digits);

  // ---- the dictation session (channel_dictation.cpp)
  // One job: records, plays back and moves in the recording as the keys
  // say until the job ends; More and MoreWhat say what follows.
  int TakeDictation(bool& more, int& moreWhat, bool incomplete);
  // Unfinished jobs at the start of a dictation (channel_incomplete.cpp).
  // Without resuming, the automatic match may give the start state 97 and
  // the job's number; LoadIncompleteJob then brings its recording back into
  // Current (false: it could not, and the dictation ends with nothing
  // filed).
  virtual void CheckIncompleteStart(int& state);
  virtual bool LoadIncompleteJob();

  // ---- recording into the job's recording (channel_recording.cpp). Each
  // records from the position (-1: the end), gives back the command that
  // stopped it (D_HANGUP for a lost line) and the position reached.
  void RecordVoice(int& command, int64_t& position, bool useMask, int mask, bool newFile);
  void OverwriteFile(int& command, int64_t& position, bool useMask, int mask, bool newFile);
  void InsertFile(int& command, int64_t& position, bool useMask, int mask, bool newFile);
  // Cuts a file to a length; appends a file's bytes from an offset to
  // another. Both log their failures and report them.
  bool TrimFileData(const std::filesystem::path& path, int64_t length);
  bool AppendFileData(const std::filesystem::path& target, const std::filesystem::path& source,
                      int64_t offset);
  // An insert whose old tail could not be put back at its end (a full
  // disk) keeps its marker and copy; the tail goes back before anything
  // else is recorded (RefusedForInsert: the command becomes D_PAUSE while it
  // cannot) or filed. InsertIncomplete: it is still missing.
  bool FinishInsert(const TInsertMarker& marker);
  bool InsertIncomplete();
  bool RefusedForInsert(int& command);

  // ---- moving in and playing the recording (channel_playback.cpp)
  void DoRewind(int64_t& position, int& command);
  void DoRewind2(int64_t& position, int& command);
  void DoRewind3(int64_t& position, int& command);
  void DoFastFwd(int64_t& position, int& command);
  void DoFastFwd2(int64_t& position, int& command);
  // The recording from a position; endPosition is where playing stopped.
  // Not the play primitive of the low-level channel, which takes a file.
  using TLowLevelChannel::PlayFile;
  void PlayFile(int64_t position, int64_t& endPosition, int& command);
  void PlayFile3(int64_t position, int64_t& endPosition, int& command);

  // ---- job numbers and filing (channel_filing.cpp)
  void WrapAssignJobNumber();
  void AssignJob();
  // "R<job>P<partition>A<author>S<subject>W<worktype>C<channel>.mlw".
  std::string RecordingFileName();
  // InComplete/P<partition>A<author>J<job>.vox under the application path.
  std::filesystem::path IncompleteFileName();
  void EndDictation(bool goodbye, bool unfinished);
  // The job record filed for the job in hand.
  JobRec BuildJobRecord(bool unfinished);
  bool CreateWAV(const std::filesystem::path& source, const std::filesystem::path& target,
                 JobRec& job);
  void ImportCrossReference(JobRec& job);

  // ---- per call: transcription (ResetCallData)
  // One letter: empty before a selection, "U" while one is tried, "I" when
  // a job was taken, then the transcriptionist's decision ("T", "S", "W");
  // "L" for a job opened only to listen; kTakenElsewhere when the job
  // moved on to another transcriptionist while this one held it.
  std::string JobStatus_;
  static constexpr const char* kTakenElsewhere = "elsewhere";
  // The status the taken job had before, to give it back when it cannot be
  // played.
  std::string PriorStatus_;
  int OptionCode_ = 0;
  bool SeveralOptions_ = false;
  bool HeardToEnd_ = false;
  int SavedCursor_ = -1;
  std::vector<int> SkipJobs_;
  std::string SpecificPartition_, SpecificAuthor_, SpecificSubject_, SpecificWorktype_;
  int SpeedLevel_ = 0;
  int VolumeLevel_ = 0;
  bool LevelsNoted_ = false;
  std::tm TranscriptionStart_{};

  // ---- fixed at creation
  std::string ComputerName_;
  std::filesystem::path CurrentPath_;
  std::unique_ptr<TSystem> Config_;  // this channel's own copy
  std::string LastConfigText_;
  std::string LastCommandText_;
  bool Reload_ = true;
  TCommandTables Commands_;

  // ---- per call (ResetCallData)
  int Mode_ = kModeDictate;
  int VirtualPort_ = 0;
  bool PortEnabled_ = true;
  int Partition_ = kNoPartition;
  int Worktype_ = kNoWorktype;
  std::string Priority_ = "2";
  std::string TranID_;
  AuthorRec Author_;
  std::string Subject_;  // 99 at most
  std::string PatientID_;
  std::string OrderID_;
  std::string AssociatedOrders_;
  std::string Site_;
  std::string Dept_;
  std::string Location_;
  int JobNumber_ = -1;
  std::string CallStartTime_;
  int RetreatSeconds_ = kDefaultRetreat;
  int LocationLen_ = 2;
  int DeptLen_ = 5;
  int LastIncompleteJob_ = 1;
  int FirstIncompleteJob_ = 0;
  // Per job (TakeDictation): the unfinished job resumed in it, else 0.
  int ResumedJob_ = 0;
  // The search texts of listening: the entries as keyed, kept apart from
  // the call's subject, which each job loaded overwrites, so that the
  // previous job of a search is one of the same entry.
  std::string JobSubject_, JobAuthorID_, JobWorktype_;
  // The job being dictated or played (read-backs).
  JobRec Job_;

  // ---- settings of the call (GetGlobals, GetPartition)
  int AuthorLen_ = 6;
  int TransLen_ = 3;
  int SubjLen_ = 6;
  int PartitionSubjLen_ = 6;
  int WtLen_ = 1;
  int PartNoLen_ = 1;
  int User1Len_ = 10;
  std::string TransBegin_;
  std::string TransBeginPath_;
  bool LimitAuthor_ = true;
  int FastFwdSeconds_ = 10;
  int RewindSeconds_ = 10;
  int MpiPartition_ = 0;
  bool Bong_ = true;
  bool PromptUser_ = true;
  std::string PartitionLocations_;
  std::string PortDesc_;
  int PortListen_ = 0;
  std::string PartitionCmdName_;
  std::string PortDictCmdName_, PortListenCmdName_, PortTransCmdName_;
  std::string AuthorCmdName_;
  std::string ListenCmdName_;  // the partition's LISTEN_COMMAND
  std::string DefaultDictateCmdName_, DefaultTranscribeCmdName_, DefaultListenCmdName_;
  // Command table in use, the name chosen for it and its switch keys.
  int CmdInd_ = 0;
  std::string TableName_;
  std::string SwitchKeys_;
  // Department and location remembered across the jobs of a call.
  std::string CallDept_, CallLocation_;
  // A "T" author who logged in under his transcriptionist identity.
  bool Transcriptionist_ = false;
  std::string User1_, User1Date_;

  // ---- settings of the worktype (ValidateWorkType)
  std::string Transform_;
  std::string SubjField_ = "A";
  bool MultiSubj_ = false;
  bool VerifySubj_ = false;
  bool Barcode_ = false;
  int Trim_ = 0;  // 1 keep the left, 2 keep the right, 3 zero fill
  int TrimLen_ = 0;
  bool ChgSubj_ = false;
  bool PlayJob_ = true;
  std::string WorktypeLocations_;

  // ---- per job of a dictation (TakeDictation)
  std::string RecordingName_;  // the recording in Current
  bool Fresh_ = true;          // nothing recorded yet
  int RecordMode_ = 0;         // the command D_RECORD runs
  int BookmarkCount_ = 0;
  int64_t Bookmark1_ = -1, Bookmark2_ = -1;
  bool Cancelled_ = false;
  bool UseDigitMask_ = false;
  int DigitMask_ = 0;
  int64_t DictationStartMs_ = 0;
  // Per call: the first D_FIRST_RECORDING of the call not yet met.
  bool FirstRecording_ = true;

  // Order and patient lookups of subject verification.
  TPatientLookup* Patients_ = nullptr;

  // job prompts
  // The two ways a subject is keyed: one entry checked by length, or the
  // command table's subject keys with verification and several subjects.
  int PlainSubjectEntry(int& moreWhat);
  int SpecialSubjectEntry(int& moreWhat);

  // ---- session task: the steps the dictation's commands share
  // (channel_dictation.cpp, channel_dictation_rows.cpp, channel_playback.cpp)
  static constexpr int64_t kRecordingBytesPerSecond = 8000;
  struct TDictation {
    int State = 0;
    int64_t Position = -1;
    bool More = false;
    int MoreWhat = NEW_PATIENT_NEW_WORKTYPE;
    bool Done = false;
    int Result = 0;
  };
  using TRecordOperation = void (TChannel::*)(int&, int64_t&, bool, int, bool);
  // Carries out the command of the state once.
  void DictationCommand(TDictation& d);
  // Refused while nothing is recorded: INTROWAIT or INV_OP_RECORD_NEVER.
  bool RefuseFresh(TDictation& d);
  bool NotYetRecorded(TDictation& d);
  // The job's first recording: a job number, then a new recording by op.
  bool StartRecording(TDictation& d, TRecordOperation op);
  void EndJob(TDictation& d, const std::string& status, bool unfinished, int moreWhat);
  // After a recording a toggle key stopped: a second press of the same key
  // (an echo) pauses, another key is taken.
  void PauseEcho(TDictation& d, const std::string& echo);
  void CancelJob(TDictation& d);
  void PauseFor(const std::string& prompt, int& command);
  // Where a recording stopped: the lost line, a failed write or a key.
  void RecordingEnded(int& command, int term, const std::string& ending);
  void WaitBeforeRecording();
  // Rewind (step below 0) and fast forward (step above 0) one step a beep.
  struct TSeek {
    const char* AuthorText;
    int64_t Step;
    int RepeatKey;         // the command that, keyed again, jumps
    bool RepeatOnlyAtEnd;  // the jump only after BEGREC / ENDREC
    bool SilentBegin;      // below the start: D_PLAY, no BEGREC
  };
  void Seek(const TSeek& seek, int64_t& position, int& command);
  void PlayRecording(bool dictating, int64_t position, int64_t& endPosition, int& command);
  std::string RecordingRelative() const { return "Current/" + RecordingName_; }
  int64_t RecordingSize() const;

  // ---- job filing (task "filing"): the moment EndDictation began, the
  // end time of the job record; the steps of EndDictation.
  int64_t EndDictationMs_ = 0;
  bool SaveJobWav(int job, const std::filesystem::path& recording, JobRec& record, bool unfinished);
  void SaveEmergencyCopy(int job, const std::filesystem::path& recording, JobRec& record);
  void DiscardTemporary(const std::filesystem::path& temporary);
  void RenumberRecordingFile(int job);
  // Tells the data module's test hook that a step of the safekeeping is done.
  void StepDone(TRecordingStep step);
  void PlayFiledJob(int job, bool unfinished);
};

}  // namespace sm
