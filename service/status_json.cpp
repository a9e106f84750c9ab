/*
 * Serializes a status snapshot as one line of JSON for the status page. A TJsonObject appends its
 * opening brace when constructed and its closing brace when destroyed, and it places the commas
 * between members itself. Nested values are written through Member, which appends the key and
 * colon and hands back the buffer, so a nested TJsonObject, Array, Counts or LastOf fills it in
 * place. Texts pass through JsonQuoted; numbers and literals are appended as they are.
 */
#include "service/status_json.h"

#include "util/json_text.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// One JSON object written member by member; the caller closes it.
class TJsonObject {
 public:
  explicit TJsonObject(std::string& out) : Out_(out) { Out_ += '{'; }
  // A temporary, as in Counts, closes at the end of its full expression. A named object closes at
  // the end of its scope, so the scope decides where the brace lands.
  ~TJsonObject() { Out_ += '}'; }
  TJsonObject(const TJsonObject&) = delete;
  TJsonObject& operator=(const TJsonObject&) = delete;

  TJsonObject& Text(const char* name, const std::string& value) {
    return Raw(name, JsonQuoted(value));
  }
  TJsonObject& Number(const char* name, int64_t value) { return Raw(name, std::to_string(value)); }
  TJsonObject& Flag(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
  TJsonObject& Null(const char* name) { return Raw(name, "null"); }
  // Starts a member whose value the caller writes next.
  std::string& Member(const char* name) {
    // The nested value must be complete before this object's next member starts, because both
    // append to the same string.
    if (!First_) Out_ += ',';
    First_ = false;
    Out_ += JsonQuoted(name);
    Out_ += ':';
    return Out_;
  }

 private:
  TJsonObject& Raw(const char* name, const std::string& value) {
    Member(name) += value;
    return *this;
  }
  std::string& Out_;
  bool First_ = true;
};

// A JSON array of items, each written by write(out, item).
template <typename T, typename F>
void Array(std::string& out, const std::vector<T>& items, F write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void Counts(std::string& out, int64_t total, int64_t today) {
  TJsonObject(out).Number("total", total).Number("today", today);
}

void LastOf(std::string& out, int64_t count, const std::string& last, const std::string& at) {
  // With a count of 0, last and at are written as empty strings, whatever the snapshot holds.
  TJsonObject(out)
      .Number("count", count)
      .Text("last", count > 0 ? last : "")
      .Text("at", count > 0 ? at : "");
}

void Tile(std::string& out, const TChannelStatus& tile) {
  const TChannelBoardRec& b = tile.Board;
  TJsonObject o(out);
  // The author falls back to the author ID when the board has no name.
  o.Number("channel", tile.Channel)
      .Number("port", b.Port)
      .Text("state", ChannelStateName(tile.State))
      .Text("status", b.StatusText)
      .Text("author", TrimText(b.AuthorName.empty() ? b.AuthorID : b.AuthorName))
      .Text("authorId", TrimText(b.AuthorID))
      .Text("subject", TrimText(b.SubjectID));
  // Between calls a channel has no partition (the board holds a marker).
  if (b.PartNo > 0) {
    o.Number("partition", b.PartNo);
  } else {
    o.Null("partition");
  }
  // A job ID of 0 or less is written as null, and so is a missing call duration below.
  if (b.JobID > 0) {
    o.Number("job", b.JobID);
  } else {
    o.Null("job");
  }
  o.Text("since", b.BeginTM);
  if (tile.CallSeconds) {
    o.Number("seconds", *tile.CallSeconds);
  } else {
    o.Null("seconds");
  }
  o.Text("caller", b.Caller).Text("callee", b.Callee).Text("fromIp", b.FromIP);
}

}  // namespace

std::string StatusJson(const TStatusSnapshot& s) {
  std::string out;
  {
    TJsonObject o(out);
    o.Text("server", s.Server)
        .Text("status", s.Status)
        .Text("started", s.Started)
        .Text("now", s.TakenAt)
        .Number("channels", s.Channels)
        .Number("callsInProgress", s.CallsInProgress)
        .Number("callsAnswered", s.CallsAnswered);
    {
      // These braces close jobs before the errors member starts. Without them, the closing brace
      // of jobs would be appended only at the end of the outer scope, after every later member.
      TJsonObject jobs(o.Member("jobs"));
      Counts(jobs.Member("dictated"), s.Jobs.DictJobs, s.Jobs.DToday);
      Counts(jobs.Member("transcribed"), s.Jobs.TranJobs, s.Jobs.TToday);
      Counts(jobs.Member("imported"), s.Jobs.ImportJobs, s.Jobs.IToday);
      Counts(jobs.Member("exported"), s.Jobs.ExportJobs, s.Jobs.EToday);
    }
    LastOf(o.Member("errors"), s.Errors, s.LastError, s.LastErrorAt);
    LastOf(o.Member("warnings"), s.Warnings, s.LastWarning, s.LastWarningAt);
    o.Number("fatalErrorsToday", s.FatalErrorsToday);
    // Each entry pairs an account number with its registration text; registered is derived from
    // that text by RegistrationUp.
    Array(o.Member("sip"), s.Registrations, [](std::string& a, const auto& r) {
      TJsonObject(a)
          .Number("account", r.first)
          .Text("registration", r.second)
          .Flag("registered", RegistrationUp(r.second));
    });
    Array(o.Member("board"), s.Board, Tile);
    o.Flag("queuesCounted", s.Queues.Counted).Text("queuesCountedAt", s.Queues.CountedAt);
    Array(o.Member("partitions"), s.Queues.Partitions, [](std::string& a, const auto& p) {
      TJsonObject(a)
          .Number("partition", p.Partition)
          .Text("name", p.Name)
          .Number("waiting", p.Waiting)
          .Number("inProgress", p.InProgress)
          .Number("doneToday", p.DoneToday);
    });
    Array(o.Member("folders"), s.Queues.Folders, [](std::string& a, const auto& f) {
      TJsonObject(a)
          .Text("kind", f.Kind)
          .Number("slot", f.Slot)
          .Text("name", f.Name)
          .Text("path", f.Path)
          .Flag("available", f.Available)
          .Number("files", f.Files);
    });
    // When the free space is unknown the key is still written, as null, and the page's size() then
    // shows unknown.
    if (s.Queues.JobStoreFreeBytes) {
      o.Number("jobStoreFreeBytes", static_cast<int64_t>(*s.Queues.JobStoreFreeBytes));
    } else {
      o.Null("jobStoreFreeBytes");
    }
  }
  // The line feed follows the outer scope so that it comes after the top-level closing brace.
  out += '\n';
  return out;
}

}  // namespace sm
