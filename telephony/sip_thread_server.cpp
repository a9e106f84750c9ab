// The SIP thread as the server builds it.
#include "config/system.h"
#include "service/data_module.h"
#include "telephony/engine/libre_sip_engine.h"
#include "telephony/sip_thread.h"

namespace sm {

std::unique_ptr<TSipThreadBase> NewServerSipThread(TDataModule1& data) {
  auto sip = std::make_unique<TSIP>(data, [] { return std::make_unique<TLibreSipEngine>(); });
  sip->SetSettingsSource([&data] {
    return data.WithConfig([](const TSystem& system) { return SipSettingsFrom(system); });
  });
  return sip;
}

}  // namespace sm
