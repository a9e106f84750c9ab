// The channel's use of its command tables: loading them from the shared
// text, choosing the table of the call, and turning keys into commands.
#include "callflow/channel.h"

namespace sm {

std::string TChannel::ChooseTableName(int type, std::initializer_list<TTableCandidate> candidates,
                                      const TTableCandidate& fallback) {
  const TTableCandidate* chosen = &fallback;
  for (const TTableCandidate& c : candidates) {
    // A negative index from Find means that no table of this type has the name, so the next
    // candidate is tried.
    if (Commands_.Find(type, c.Name) < 0) continue;
    chosen = &c;
    break;
  }
  // The fallback is logged and returned without being looked up, so the name returned may match no
  // table.
  ChannelLog(LOG_NORMAL, chosen->ChannelText + chosen->Name);
  AuthorLog(chosen->AuthorText + chosen->Name);
  return chosen->Name;
}

bool TChannel::UpdateCommandTable(const std::string& text) {
  // The selection is reset before the tables are reloaded, so until SelectCommandTable runs again
  // the channel points at table 0 with no switch keys rather than at an index of the old tables.
  CmdInd_ = 0;
  SwitchKeys_.clear();
  return Commands_.UpdateCommandTable(text);
}

bool TChannel::SelectCommandTable(int type) {
  CmdInd_ = 0;
  SwitchKeys_.clear();
  // On a miss CmdInd_ stays 0 and SwitchKeys_ stays empty, because both were reset just above.
  const int found = Commands_.Find(type, TableName_);
  if (found < 0) return false;
  CmdInd_ = found;
  SwitchKeys_ = Commands_.Table(found).SwitchKeys;
  return true;
}

bool TChannel::SelectDictateCmdTable() {
  struct Candidate {
    // Held by reference, so each candidate reads the member's value at the moment of the search.
    const std::string& Name;
    const char* ChannelText;
    const char* AuthorText;
  };
  const Candidate candidates[] = {
      {AuthorCmdName_, "Using Author CommandTable:", "Author Command Table:"},
      {PortDictCmdName_, "Using Port CommandTable:", "Port Command Table:"},
      {PartitionCmdName_, "Using Partition CommandTable:", "Partition Command Table:"},
      {DefaultDictateCmdName_,
       "Using Default Dictate CommandTable:", "Default Dictate Command Table:"},
  };
  // Author, port, partition and default names are tried in that order, and the first one with a
  // dictate table wins; each try writes TableName_ first, because SelectCommandTable looks up that
  // member.
  for (const Candidate& c : candidates) {
    TableName_ = c.Name;
    if (SelectCommandTable(CT_DICTATE)) {
      ChannelLog(LOG_NORMAL, c.ChannelText + TableName_);
      AuthorLog(c.AuthorText + TableName_);
      return true;
    }
  }
  // After a full miss TableName_ holds the default dictate name, the last one tried, which is what
  // these lines report.
  LogChannelError("No Dictate Command Table:" + TableName_);
  AuthorLog("Error: No Dictate Command Table:" + TableName_);
  return false;
}

void TChannel::GetNextDigit(int table, int key, int& command) {
  // Translate may need more keys than the first; the callback reads one more digit each time it is
  // called, starting from NO_DIGIT.
  command = Commands_.Translate(table, key, [this] {
    int next = NO_DIGIT;
    GetDigit(next, false);
    return next;
  });
}

// Returns true only when '1' confirms, with command left at D_PAUSE; on a lost line command is
// D_HANGUP, and otherwise the key pressed becomes the next command through the current table.
bool TChannel::VerifyCommand(const std::string& prompt, int& command) {
  command = D_PAUSE;
  AuthorLog("VerifyCommand:" + prompt);
  int term = 0;
  if (PlayPromptFile(prompt, term) == LINE_OFF) {
    command = D_HANGUP;
    return false;
  }
  int key = NO_DIGIT;
  GetDigit(key, false);
  AuthorLog("Verify Command: " + std::to_string(key));
  // Keys arrive as characters, so '1' and '2' are compared, not the numbers.
  if (key == '1') return true;
  if (key == '2') {
    if (PlayPrompt("COMMAND_CANCELLED") == LINE_OFF) {
      command = D_HANGUP;
      return false;
    }
    // After a cancel, the key read here replaces the '2' before translation.
    GetDigit(key, false);
  }
  GetNextDigit(CmdInd_, key, command);
  return false;
}

bool TChannel::UsesIncomplete() {
  // True when the current table assigns D_INCOMPLETE, as Assigns reports it.
  return Commands_.Assigns(CmdInd_, D_INCOMPLETE);
}

bool TChannel::UsesIncompleteExtended() {
  return Commands_.Assigns(CmdInd_, D_INCOMPLETE_EXTENDED);
}

}  // namespace sm
