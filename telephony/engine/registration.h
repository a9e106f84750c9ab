#pragma once
// Registration of the PBX accounts ("gtsrv.sip.regN.*") with digest
// authentication. Each REGISTER result is reported as OnRecvRegStatus for
// account N - 1. Passwords stay in memory only; logs never see them.
#include <re.h>

#include <memory>
#include <string>
#include <vector>

#include "telephony/engine/engine_settings.h"
#include "telephony/engine/libre_ref.h"

namespace sm {

class TEventQueue;
class TEngineLog;

class TSipRegistrations {
 public:
  TSipRegistrations(struct sip* sip, TEventQueue& events, TEngineLog& log);
  ~TSipRegistrations();  // unregisters
  TSipRegistrations(const TSipRegistrations&) = delete;
  TSipRegistrations& operator=(const TSipRegistrations&) = delete;

  void Start(const std::vector<TRegAccount>& accounts);

  struct TAccount;

 private:
  struct sip* sip_;
  TEventQueue& events_;
  TEngineLog& log_;
  std::vector<std::unique_ptr<TAccount>> accounts_;
};

}  // namespace sm
