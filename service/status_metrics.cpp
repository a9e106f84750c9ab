/*
 * Renders the status snapshot in the Prometheus text format. TMetricsText builds one string.
 * Family appends a metric's HELP and TYPE lines and remembers its name, and each Sample after it
 * writes one line under that name, with labels in braces, until the next Family. StatusMetrics
 * writes single-value families for the server-wide figures, then labelled families for
 * registrations and channel states and, once the queues are counted, for partition queues and
 * folders.
 */
#include "service/status_metrics.h"

#include <initializer_list>
#include <utility>

namespace sm {

namespace {

// A label value: backslash, double quote and line feed are escaped; other
// bytes go as they are (the format is UTF-8, and no label here carries
// text from outside).
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

using TLabels = std::initializer_list<std::pair<const char*, std::string>>;

class TMetricsText {
 public:
  // The HELP and TYPE lines of a family; its samples follow.
  TMetricsText& Family(const char* name, const char* type, const char* help) {
    Name_ = name;
    Out_ += std::string("# HELP ") + name + " " + help + "\n";
    Out_ += std::string("# TYPE ") + name + " " + type + "\n";
    return *this;
  }
  // Writes under the name given by the last Family call. After the registration family, Sample(1,
  // {{"account", "2"}}) adds solmerad_sip_registration_up{account="2"} 1.
  TMetricsText& Sample(int64_t value, TLabels labels = {}) {
    Out_ += Name_;
    if (labels.size() > 0) {
      Out_ += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        if (!first) Out_ += ',';
        first = false;
        Out_ += std::string(label) + "=\"" + LabelValue(text) + "\"";
      }
      Out_ += '}';
    }
    Out_ += ' ' + std::to_string(value) + '\n';
    return *this;
  }
  // A family of one sample without labels.
  TMetricsText& Single(const char* name, const char* type, const char* help, int64_t value) {
    return Family(name, type, help).Sample(value);
  }
  // Returns a copy of the text built so far.
  std::string Text() const { return Out_; }

 private:
  std::string Out_;
  std::string Name_;
};

}  // namespace

std::string StatusMetrics(const TStatusSnapshot& s) {
  TMetricsText m;
  // This is 1 only when the status text is exactly Running; any other text, an empty one included,
  // gives 0.
  m.Single("solmerad_up", "gauge", "1 while the server runs, 0 once a part of it has stopped.",
           s.Status == "Running" ? 1 : 0);
  m.Single("solmerad_channels", "gauge", "Voice channels configured.", s.Channels);
  m.Single("solmerad_calls_in_progress", "gauge", "Calls connected now.", s.CallsInProgress);
  m.Single("solmerad_calls_answered_total", "counter", "Calls connected since the start.",
           s.CallsAnswered);
  m.Single("solmerad_jobs_dictated_total", "counter", "Jobs dictated since the start.",
           s.Jobs.DictJobs);
  m.Single("solmerad_jobs_transcribed_total", "counter", "Jobs transcribed since the start.",
           s.Jobs.TranJobs);
  m.Single("solmerad_jobs_imported_total", "counter",
           "Jobs imported from other recorders since the start.", s.Jobs.ImportJobs);
  m.Single("solmerad_jobs_exported_total", "counter", "Jobs exported since the start.",
           s.Jobs.ExportJobs);
  m.Single("solmerad_errors_total", "counter", "Errors logged since the start.", s.Errors);
  m.Single("solmerad_warnings_total", "counter", "Warnings logged since the start.", s.Warnings);
  m.Single("solmerad_fatal_errors_today", "gauge",
           "Fatal errors today (the server stops at the configured limit).", s.FatalErrorsToday);

  // HELP and TYPE are written even when there are no accounts, which leaves the family without
  // samples.
  m.Family("solmerad_sip_registration_up", "gauge",
           "1 when the PBX account's last registration succeeded, 0 when it failed.");
  for (const auto& [account, text] : s.Registrations)
    m.Sample(RegistrationUp(text) ? 1 : 0, {{"account", std::to_string(account)}});

  // An unknown free space leaves the family out entirely instead of reporting 0.
  if (s.Queues.JobStoreFreeBytes)
    m.Single("solmerad_job_store_free_bytes", "gauge", "Bytes free in the job store.",
             static_cast<int64_t>(*s.Queues.JobStoreFreeBytes));

  // One sample per channel and state, 1 for the state it is in: a query
  // can then count channels per state or follow one channel.
  m.Family("solmerad_channel_state", "gauge", "1 for the state each voice channel is in.");
  // Each channel writes four samples, one per listed state, and only the sample for the matching
  // state carries 1. A channel in a call gives 1 for InCall and 0 for Idle, Disabled and Stopped.
  for (const TChannelStatus& tile : s.Board)
    for (TChannelState state : {TChannelState::Idle, TChannelState::InCall, TChannelState::Disabled,
                                TChannelState::Stopped})
      m.Sample(tile.State == state ? 1 : 0,
               {{"channel", std::to_string(tile.Channel)}, {"state", ChannelStateName(state)}});

  // Before the queues are counted, these four families are left out altogether, so no zero is
  // reported for figures that have not been counted yet.
  if (s.Queues.Counted) {
    m.Family("solmerad_jobs_waiting", "gauge", "Jobs waiting for transcription, per partition.");
    // Each family loops over the partitions again, because all samples of a family have to follow
    // its own HELP and TYPE lines.
    for (const TPartitionQueue& p : s.Queues.Partitions)
      m.Sample(p.Waiting, {{"partition", std::to_string(p.Partition)}});
    m.Family("solmerad_jobs_in_progress", "gauge", "Jobs being transcribed, per partition.");
    for (const TPartitionQueue& p : s.Queues.Partitions)
      m.Sample(p.InProgress, {{"partition", std::to_string(p.Partition)}});
    m.Family("solmerad_jobs_transcribed_today", "gauge",
             "Jobs whose transcription ended today, per partition.");
    for (const TPartitionQueue& p : s.Queues.Partitions)
      m.Sample(p.DoneToday, {{"partition", std::to_string(p.Partition)}});
    m.Family("solmerad_folder_files", "gauge",
             "Files waiting in each import folder and export folder.");
    // Folders are told apart by kind and slot; their name and path are not labels.
    for (const TFolderBacklog& f : s.Queues.Folders)
      m.Sample(f.Files, {{"kind", f.Kind}, {"slot", std::to_string(f.Slot)}});
  }
  return m.Text();
}

}  // namespace sm
