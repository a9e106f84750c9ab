#include "config/system_fields.h"

namespace sm {

namespace {

template <class R>
Field<R> Text(const char* tag, std::string R::*member, const char* def = "", size_t capacity = 0) {
  return {tag, TextField<R>{member, def, capacity}};
}
template <class R>
Field<R> Int(const char* tag, int R::*member, int def) {
  return {tag, IntField<R>{member, def}};
}
template <class R>
Field<R> Bool(const char* tag, bool R::*member, bool def) {
  return {tag, BoolField<R>{member, def}};
}
template <class R>
Field<R> Float(const char* tag, double R::*member, double def) {
  return {tag, FloatField<R>{member, def}};
}
template <class R>
Field<R> Slot(const char* tag, int def) {
  return {tag, SlotField{def}};
}
template <class R, size_t N>
Field<R> List(const char* tag, NumberList<N> R::*member, bool (*enabled)(const R&), int smallest) {
  return {tag, ListField<R>{member, enabled, smallest}};
}

using S = SystemSettings;
const Field<S> kSystem[] = {
    Text("TIMESTAMP", &S::Timestamp),
    Bool("VOXACTIVATE", &S::VoxActivate, false),
    Bool("REQUIRE_POUND", &S::RequirePound, true),
    Int("PARTNOLEN", &S::PartNoLen, 1),
    Int("WTLEN", &S::WtLen, 1),
    Int("SUBJLEN", &S::SubjLen, 6),
    Int("TRANSLEN", &S::TransLen, 3),
    Int("AUTHORLEN", &S::AuthorLen, 6),
    Int("SILENCE", &S::Silence, 5),
    Int("FASTFWD", &S::FastFwd, 10),
    Int("REWIND", &S::Rewind, 10),
    Int("RETREAT", &S::Retreat, 3),
    Int("TONETABLE", &S::ToneTable, 0),
    Text("TRANSITE", &S::TranSite),
    Bool("DELETE_JOB_RECORDS", &S::DeleteJobRecords, false),
    Int("PURGE_DAYS", &S::PurgeDays, 31),
    Text("DICTATE_CMD_NAME", &S::DictateCmdName),
    Text("TRANSCRIBE_CMD_NAME", &S::TranscribeCmdName),
    Text("TRANS_BEGIN", &S::TransBegin),
    Text("TRANS_BEGIN_PATH", &S::TransBeginPath),
    Text("LISTEN_CMD_NAME", &S::ListenCmdName),
    Bool("GLOBAL_AUTHORS", &S::GlobalAuthors, false),
    Bool("USE_PATIENTID", &S::UsePatientId, false),
    Int("IMPORT_PURGE_DAYS", &S::ImportPurgeDays, 90),
    Bool("PURGE_EXPORTED", &S::PurgeExported, false),
    Bool("CREATE_CSV", &S::CreateCsv, false),
    Bool("RETURN_WAITING", &S::ReturnWaiting, false),
    Bool("USE_D_END_DT", &S::UseDEndDt, true),
    Bool("IN_PROGRESS", &S::InProgress, false),
    Bool("WELCOME", &S::Welcome, false),
    Int("JOB_DELETE_DAYS", &S::JobDeleteDays, 732),
    Int("NETWORK_BACKUP_DAYS", &S::NetworkBackupDays, 15),
    Int("JOB_DATA", &S::JobData, 90),
    Text("PURGING_DAYS", &S::PurgingDays, "None"),
    Int("DAYS_TO_KEEP_MPI_DATA", &S::DaysToKeepMpiData, 10),
    Int("DAYS_TO_KEEP_MPI_RECORDS", &S::DaysToKeepMpiRecords, 90),
    Int("INPUT_GAIN", &S::InputGain, 2),
    Bool("ANY_WORKTYPE", &S::AnyWorktype, false),
    // Its default is the general silence time-out, applied by the loader.
    Int("CHANNEL_NO_AUDIO_ERROR", &S::ChannelNoAudioError, 5),
    Int("CHANNEL_NO_AUDIO_WARNING", &S::ChannelNoAudioWarning, 10),
    Int("MAX_FATAL_ERRORS", &S::MaxFatalErrors, 5),
};

using P = PartRecord;
const Field<P> kPartition[] = {
    Slot<P>("NO", 1),
    Text("DESC", &P::Desc, "UNKNOWN", 25),
    Text("TRANSSITE", &P::TransSite),
    Int("AUTHORLEN", &P::AuthorLen, 0),
    Int("SUBJLEN", &P::SubjLen, 0),
    Int("WTLEN", &P::WtLen, 1),
    Int("DEF_WORKTYPE", &P::DefWorkType, -1),
    Text("COMMAND_NAME", &P::CommandName),
    Bool("USE_MPI", &P::UseMpi, false),
    Bool("USE_ORDER", &P::UseOrder, false),
    Bool("CREATE_DCF", &P::CreateDcf, false),
    Bool("ALLOW_INVALID", &P::AllowInvalid, false),
    Text("PIF_PATH", &P::PifPath),
    Text("DCF_PATH", &P::DcfPath),
    Text("PIF_EXT", &P::PifExt),
    Int("MPI_PART_NO", &P::MpiPartNo, 0),
    Bool("LIMIT_AUTHOR", &P::LimitAuthor, true),
    Bool("USE_BONG", &P::UseBong, true),
    Bool("PROMPT_USER", &P::PromptUser, true),
    Text("JOB_INFO", &P::JobInfo, "", 9),
    Int("ON_INVALID", &P::OnInvalid, 0),
    Int("TRIM_LENGTH", &P::TrimLength, 0),
    Int("PAT_LEN", &P::PatLen, 0),
    Int("MIN_SUBJ", &P::MinSubj, 0),
    Int("PROGRESS_MAX", &P::ProgressMax, 0),
    Bool("CSV_FILE", &P::CsvFile, true),
    Text("CSV_FOLDER", &P::CsvFolder),
    Bool("PROMPT_WELCOME", &P::PromptWelcome, false),
    Text("LISTEN_COMMAND", &P::ListenCommand),
    Int("RECORD_FMT", &P::RecordFmt, 0),
    Bool("REQ_POUND", &P::ReqPound, true),
    Int("P_PROMPT_1", &P::PPrompt1, 0),
    Int("P_PROMPT_2", &P::PPrompt2, 0),
    Int("P_PROMPT_3", &P::PPrompt3, 0),
    Bool("COMPRESS_AUDIO", &P::CompressAudio, false),
    Text("ORG", &P::Org),
    Text("LOCATIONS", &P::Locations),
    Bool("XREF2", &P::Xref2, false),
    Text("XREF2_USE", &P::Xref2Use),
    Text("XREF2_DETERMINE", &P::Xref2Determine),
    Text("XREF2_TABLE", &P::Xref2Table),
    Int("LOCATION_LEN", &P::LocationLen, 8),
    Int("DEPT_LEN", &P::DeptLen, 8),
    Bool("ALLOW_SKIP", &P::AllowSkip, false),
    Int("FASTFWD", &P::FastFwd, 0),
    Int("REWIND", &P::Rewind, 0),
    Int("SILENCE", &P::Silence, 5),
    Int("USER1_LEN", &P::User1Len, 10),
    Bool("TWOSECONDPAUSE", &P::TwoSecondPause, false),
};

using O = PortRec;
const Field<O> kPort[] = {
    Slot<O>("NO", 0),
    Int("PARTNO", &O::PartNo, 0),
    Int("WORKTYPE", &O::WorkType, 0),
    Bool("ENABLED", &O::Enabled, false),
    Text("DESC", &O::Desc, "", 20),
    Int("MODE", &O::Mode, 0),
    Int("LISTEN", &O::Listen, 0),
    Text("DICT_CMD_NAME", &O::DictCmdName),
    Text("LISTEN_CMD_NAME", &O::ListenCmdName),
    Text("TRANS_CMD_NAME", &O::TransCmdName),
    Bool("DIRECT", &O::Direct, false),
    Text("AUTHOR_ID", &O::AuthorId),
    Text("MATCH", &O::Match, "Accept All Calls"),
};

using X = PBXRecord;
const Field<X> kPbx[] = {
    Text("DISPLAY_NAME", &X::DisplayName),
    Text("USER_NAME", &X::UserName),
    Bool("ENABLED", &X::Enabled, false),
    Text("PROXY", &X::Proxy),
    Text("DOMAIN", &X::Domain),
    Text("AUTHORIZATION", &X::Authorization),
    Text("PASSWORD", &X::Password),
    Int("EXPIRE", &X::Expire, 0),
    Bool("REGISTER", &X::Register, false),
};

using W = WorkRecord;
const Field<W> kWorkType[] = {
    Int("CODE", &W::Code, 0),
    Text("DESC", &W::Desc, "UNKNOWN", 25),
    Int("PARTNO", &W::PartNo, 0),
    Text("TRANSFORM", &W::Transform, "", 8),
    Text("SUBJFIELD", &W::SubjField, "?", 1),
    Int("SUBJLEN", &W::SubjLen, 0),
    Bool("MULTISUBJ", &W::MultiSubj, false),
    Text("DEPT", &W::Dept, "", 8),
    Bool("VERIFYSUBJ", &W::VerifySubj, false),
    Bool("BARCODE", &W::Barcode, false),
    Bool("CHG_SUBJ", &W::ChgSubj, false),
    Int("TRIM", &W::Trim, 0),
    Int("TRIM_LEN", &W::TrimLen, 0),
    Bool("PLAY_JOB", &W::PlayJob, true),
    Text("JOB_INFO", &W::JobInfo, "", 9),
    Int("DEF_PRIORITY", &W::DefPriority, 2),
    Float("TTGOAL", &W::TtGoal, 0),
    Text("SITEID", &W::SiteId),
    Text("VALID_LOCATIONS", &W::ValidLocations),
    Int("W_PROMPT_1", &W::WPrompt1, 0),
    Int("W_PROMPT_2", &W::WPrompt2, 0),
    Int("W_PROMPT_3", &W::WPrompt3, 0),
};

using L = WorkPoolRec;
const Field<L> kWorkPool[] = {
    Slot<L>("CODE", 0),
    Text("DESC", &L::Desc, "???", 35),
    Bool("AUTO_INCLUDE", &L::AutoInclude, true),
};

using I = ItemRec;
const Field<I> kItem[] = {
    Int("WORKPOOL", &I::WorkPool, -1),
    Int("LEVEL", &I::Level, -1),
    Int("PARTNO", &I::PartNo, -2),
    Bool("USE_DEPT", &I::UseDept, false),
    Bool("USE_AUTHOR", &I::UseAuthor, false),
    Bool("USE_WORKTYPE", &I::UseWorktype, false),
    Bool("USE_PRIORITY", &I::UsePriority, false),
    Text("PRIORITY_COMP", &I::PriorityComp, "", 2),
    Int("PRIORITY", &I::Priority, 2),
    Bool("USE_TIME", &I::UseTime, false),
    Text("TIME_COMP", &I::TimeComp, "", 2),
    Int("TIME", &I::Time, 2),
    Bool("USE_LOCATION", &I::UseLocation, false),
    Bool("USE_ORG", &I::UseOrg, false),
    Text("ORG", &I::Org),
    List(
        "WP_DEPTS", &I::WpDepts, +[](const I& e) { return e.UseDept; }, 1),
    List(
        "WP_AUTHORS", &I::WpAuthors, +[](const I& e) { return e.UseAuthor; }, 1),
    List(
        "WP_WORKTYPES", &I::WpWorktypes, +[](const I& e) { return e.UseWorktype; }, 1),
    // Read by the item loader itself: one number without "^" counts too.
    List(
        "LOCATION", &I::Location, +[](const I& e) { return e.UseLocation; }, 1),
};

using M = ImportRecord;
const Field<M> kImport[] = {
    Int("PARTNO", &M::PartNo, 0),
    Text("DESC", &M::Desc, "UNKNOWN", 25),
    Text("PATH", &M::Path),  // checked whole after the load
    Int("FILE_FORMAT", &M::FileFormat, 1),
    Bool("DO_EXPORT", &M::DoExport, false),
    Bool("ENABLED", &M::Enabled, true),
    Int("WORK_FIELD", &M::WorkField, 0),
    Int("SUBJECT_FIELD", &M::SubjectField, 0),
    Int("AUTHOR_FIELD", &M::AuthorField, 0),
    Int("AUTHOR_TIME_FIELD", &M::AuthorTimeField, 0),
    Bool("XREF", &M::Xref, false),
    Text("XREF_USE", &M::XrefUse),
    Text("XREF_DETERMINE", &M::XrefDetermine),
    Text("XREF_TABLE", &M::XrefTable),
    Int("LOCATION_FIELD", &M::LocationField, 0),
    Int("WORKTYPE", &M::WorkType, 0),
    Int("MIN_FILE_SIZE", &M::MinFileSize, 0),
    Bool("BARE_AUDIO", &M::BareAudio, false),
};

using E = ExportRecord;
const Field<E> kExport[] = {
    Int("PARTNO", &E::PartNo, -3),
    Text("DESC", &E::Desc, "UNKNOWN", 25),
    Text("PATH", &E::Path),  // checked whole after the load
    Int("FILE_FORMAT", &E::FileFormat, 1),
    Int("WAV_FORMAT", &E::WavFormat, 256),
    Bool("ARCHIVE", &E::Archive, false),
    Bool("ENABLED", &E::Enabled, true),
    Bool("INC_AUTHOR", &E::IncAuthor, false),
    Bool("EXC_AUTHOR", &E::ExcAuthor, false),
    Bool("INC_WORKTYPE", &E::IncWorktype, false),
    Bool("EXC_WORKTYPE", &E::ExcWorktype, false),
    Bool("PRIOR_0", &E::Prior0, true),
    Bool("PRIOR_1", &E::Prior1, true),
    Bool("PRIOR_2", &E::Prior2, true),
    Bool("INC_LOCATIONS", &E::IncLocations, false),
    Bool("INC_DEPTS", &E::IncDepts, false),
    List(
        "X_AUTHORS", &E::XAuthors, +[](const E& e) { return e.IncAuthor || e.ExcAuthor; }, 1),
    List(
        "X_WORKTYPES", &E::XWorktypes, +[](const E& e) { return e.IncWorktype || e.ExcWorktype; },
        1),
    List(
        "X_LOCATIONS", &E::XLocations, +[](const E& e) { return e.IncLocations; }, 0),
    List(
        "X_DEPTS", &E::XDepts, +[](const E& e) { return e.IncDepts; }, 0),
};

}  // namespace

std::span<const Field<SystemSettings>> SystemFields() {
  return kSystem;
}
std::span<const Field<PartRecord>> PartitionFields() {
  return kPartition;
}
std::span<const Field<PortRec>> PortFields() {
  return kPort;
}
std::span<const Field<PBXRecord>> PbxFields() {
  return kPbx;
}
std::span<const Field<WorkRecord>> WorkTypeFields() {
  return kWorkType;
}
std::span<const Field<WorkPoolRec>> WorkPoolFields() {
  return kWorkPool;
}
std::span<const Field<ItemRec>> ItemFields() {
  return kItem;
}
std::span<const Field<ImportRecord>> ImportFields() {
  return kImport;
}
std::span<const Field<ExportRecord>> ExportFields() {
  return kExport;
}

}  // namespace sm
