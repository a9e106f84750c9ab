#include "telephony/engine/rtp_packet.h"

#include <cctype>

namespace sm {

bool ParseRtp(const uint8_t* p, size_t len, TRtpHeader& h) {
  if (!p || len < kRtpHeaderBytes) return false;
  if ((p[0] >> 6) != 2) return false;
  const uint8_t pt = p[1] & 0x7f;
  if (pt >= 72 && pt <= 76) return false;  // RTCP on a muxed port
  size_t off = kRtpHeaderBytes + 4u * (p[0] & 0x0f);
  if (off > len) return false;
  if (p[0] & 0x10) {
    if (off + 4 > len) return false;
    size_t words = (static_cast<size_t>(p[off + 2]) << 8) | p[off + 3];
    off += 4 + 4 * words;
    if (off > len) return false;
  }
  size_t end = len;
  if (p[0] & 0x20) {
    size_t pad = p[len - 1];
    if (pad == 0 || pad > end - off) return false;
    end -= pad;
  }
  h.pt = pt;
  h.marker = (p[1] & 0x80) != 0;
  h.seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
  h.ts = (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) |
         (static_cast<uint32_t>(p[6]) << 8) | p[7];
  h.ssrc = (static_cast<uint32_t>(p[8]) << 24) | (static_cast<uint32_t>(p[9]) << 16) |
           (static_cast<uint32_t>(p[10]) << 8) | p[11];
  h.payloadOffset = off;
  h.payloadLen = end - off;
  return true;
}

void WriteRtpHeader(uint8_t* o, uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc) {
  o[0] = 0x80;
  o[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7f));
  o[2] = static_cast<uint8_t>(seq >> 8);
  o[3] = static_cast<uint8_t>(seq);
  o[4] = static_cast<uint8_t>(ts >> 24);
  o[5] = static_cast<uint8_t>(ts >> 16);
  o[6] = static_cast<uint8_t>(ts >> 8);
  o[7] = static_cast<uint8_t>(ts);
  o[8] = static_cast<uint8_t>(ssrc >> 24);
  o[9] = static_cast<uint8_t>(ssrc >> 16);
  o[10] = static_cast<uint8_t>(ssrc >> 8);
  o[11] = static_cast<uint8_t>(ssrc);
}

bool ParseTelephoneEvent(const uint8_t* p, size_t len, TTelephoneEvent& ev) {
  if (!p || len < 4) return false;
  ev.event = p[0];
  ev.end = (p[1] & 0x80) != 0;
  ev.volume = p[1] & 0x3f;
  ev.duration = static_cast<uint16_t>((p[2] << 8) | p[3]);
  return true;
}

void WriteTelephoneEvent(uint8_t* o, const TTelephoneEvent& ev) {
  o[0] = ev.event;
  o[1] = static_cast<uint8_t>((ev.end ? 0x80 : 0) | (ev.volume & 0x3f));
  o[2] = static_cast<uint8_t>(ev.duration >> 8);
  o[3] = static_cast<uint8_t>(ev.duration);
}

char EventToKey(int event) {
  static const char kKeys[] = "0123456789*#ABCD";
  return (event >= 0 && event < 16) ? kKeys[event] : 0;
}

int KeyToEvent(char key) {
  key = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  if (key >= '0' && key <= '9') return key - '0';
  if (key == '*') return 10;
  if (key == '#') return 11;
  if (key >= 'A' && key <= 'D') return 12 + (key - 'A');
  return -1;
}

}  // namespace sm
