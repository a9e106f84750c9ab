#pragma once
// Input amplification of recorded dictations: when a port is set to make
// quiet callers louder, the recording is passed through one of three fixed
// tables as it is filed (gains 2, 3 and 4). Each maps a mu-law byte to the
// byte of the same sample made that many times louder and held at full
// scale. These are the filing tables; playback has its own (mulaw_gain.h).
#include <array>
#include <cstddef>
#include <cstdint>

namespace sm {

using TRecordGainTable = std::array<uint8_t, 256>;

// The table of gain 2, 3 or 4; nullptr for any other gain.
const TRecordGainTable* RecordGainTable(int gain);
// In place through the gain's table; any other gain leaves the bytes as
// they are.
void ApplyRecordGain(uint8_t* samples, size_t count, int gain);

}  // namespace sm
