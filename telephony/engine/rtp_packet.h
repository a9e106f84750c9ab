#pragma once
// RTP headers (RFC 3550) and telephone-event payloads (RFC 4733), read and
// written without trusting a byte of the packet.
#include <cstddef>
#include <cstdint>

namespace sm {

constexpr size_t kRtpHeaderBytes = 12;

struct TRtpHeader {
  uint8_t pt = 0;
  bool marker = false;
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint32_t ssrc = 0;
  size_t payloadOffset = 0;
  size_t payloadLen = 0;
};

// False for anything that is not a well-formed RTP version 2 packet
// (short, CSRC or extension running past the end, bad padding, RTCP).
bool ParseRtp(const uint8_t* p, size_t len, TRtpHeader& h);
// Writes a 12-byte header.
void WriteRtpHeader(uint8_t* out, uint8_t pt, bool marker, uint16_t seq, uint32_t ts,
                    uint32_t ssrc);

struct TTelephoneEvent {
  uint8_t event = 0;
  bool end = false;
  uint8_t volume = 0;
  uint16_t duration = 0;
};

bool ParseTelephoneEvent(const uint8_t* p, size_t len, TTelephoneEvent& ev);
void WriteTelephoneEvent(uint8_t* out, const TTelephoneEvent& ev);

// Event code of RFC 4733 to the key's character ('0'-'9', '*', '#',
// 'A'-'D'), 0 for codes that are not keys; and back (-1 for no key).
char EventToKey(int event);
int KeyToEvent(char key);

}  // namespace sm
