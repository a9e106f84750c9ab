#include "telephony/sip_settings.h"

namespace sm {

std::string SipDtmfMethodName(int method) {
  switch (method) {
    case 0:
      return "DTMF IN AUDIO";
    case 1:
      return "DTMF IN SIP INFO";
    case 2:
      return "DTMF IN RTP";
    default:
      return "Unknown DTMF Method[" + std::to_string(method) + "]";
  }
}

}  // namespace sm
