#include "audio/sound_file.h"

#include <fcntl.h>
#include <mpg123.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_file.h"
#include "audio/codec.h"
#include "audio/wave_file.h"

namespace sm {

namespace {

// Frames decoded per read.
constexpr sf_count_t kChunkFrames = 4096;

class TSoundReader {
 public:
  // False with the reason in `error` when libsndfile cannot read the file.
  bool Open(const fs::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot open: " + std::string(std::strerror(errno));
      return false;
    }
    // libsndfile closes the descriptor with the file, also when it fails.
    File_.reset(sf_open_fd(fd, SFM_READ, &Info_, SF_TRUE));
    if (!File_) {
      error = std::string("not audio libsndfile reads: ") + sf_strerror(nullptr);
      return false;
    }
    return true;
  }
  const SF_INFO& Info() const { return Info_; }
  SNDFILE* File() const { return File_.get(); }
  std::string FormatName() const {
    SF_FORMAT_INFO format{};
    format.format = Info_.format & SF_FORMAT_TYPEMASK;
    std::string name =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name
            ? format.name
            : "format " + std::to_string(format.format);
    SF_FORMAT_INFO sub{};
    sub.format = Info_.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
      name += std::string(" ") + sub.name;
    return name;
  }

 private:
  struct TClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  std::unique_ptr<SNDFILE, TClose> File_;
  SF_INFO Info_{};
};

// Bytes read per step by the stream checks.
constexpr size_t kReadBytes = 64 * 1024;

// An open descriptor, closed with its owner.
class TDescriptor {
 public:
  explicit TDescriptor(const fs::path& path)
      : Fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~TDescriptor() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return Fd_; }
  // Up to `count` bytes; 0 at the end, -1 on an error.
  ssize_t Read(void* to, size_t count) const {
    ssize_t got;
    do got = ::read(Fd_, to, count);
    while (got < 0 && errno == EINTR);
    return got;
  }

 private:
  int Fd_;
};

// libsndfile's MP3 and Ogg readers stop quietly where a stream breaks off
// or is damaged and hand on what came before: a dictation cut short would
// be filed as if whole. Their streams are walked here with the libraries
// made for them; "" when the stream is whole.

// An MPEG audio stream must end with a whole frame.
std::string CheckMpegFrames(const fs::path& path) {
  TDescriptor file(path);
  if (file.Get() < 0) return "cannot open: " + std::string(std::strerror(errno));
  int error = MPG123_OK;
  const std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> decoder(
      mpg123_new(nullptr, &error), &mpg123_delete);
  if (!decoder) return std::string("MP3 decoder: ") + mpg123_plain_strerror(error);
  mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_open_feed(decoder.get()) != MPG123_OK)
    return std::string("MP3 decoder: ") + mpg123_strerror(decoder.get());
  std::vector<unsigned char> buffer(kReadBytes);
  for (;;) {
    const ssize_t got = file.Read(buffer.data(), buffer.size());
    if (got < 0) return "cannot read: " + std::string(std::strerror(errno));
    if (got == 0) break;
    if (mpg123_feed(decoder.get(), buffer.data(), static_cast<size_t>(got)) != MPG123_OK)
      return std::string("MP3 decoder: ") + mpg123_strerror(decoder.get());
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int result;
    while ((result = mpg123_decode_frame(decoder.get(), &frame, &audio, &bytes)) == MPG123_OK ||
           result == MPG123_NEW_FORMAT) {
    }
    if (result != MPG123_NEED_MORE && result != MPG123_DONE)
      return std::string("MP3 stream broken: ") + mpg123_strerror(decoder.get());
  }
  // What the decoder still holds is the start of a frame whose rest is missing.
  long left = 0;
  double unused = 0;
  if (mpg123_getstate(decoder.get(), MPG123_BUFFERFILL, &left, &unused) == MPG123_OK && left > 0)
    return "MP3 stream ends inside a frame (" + std::to_string(left) + " bytes of it)";
  return {};
}

// Every Ogg page must pass its checksum and the stream must end with a
// whole page.
std::string CheckOggPages(const fs::path& path) {
  TDescriptor file(path);
  if (file.Get() < 0) return "cannot open: " + std::string(std::strerror(errno));
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  const std::unique_ptr<ogg_sync_state, decltype(&ogg_sync_clear)> owned(&sync, &ogg_sync_clear);
  uint64_t at = 0;
  for (;;) {
    ogg_page page;
    const long step = ogg_sync_pageseek(&sync, &page);
    if (step < 0) return "Ogg page broken at byte " + std::to_string(at);
    if (step > 0) {
      at += static_cast<uint64_t>(step);
      continue;
    }
    char* to = ogg_sync_buffer(&sync, static_cast<long>(kReadBytes));
    if (!to) return "Ogg reader out of memory";
    const ssize_t got = file.Read(to, kReadBytes);
    if (got < 0) return "cannot read: " + std::string(std::strerror(errno));
    if (got == 0) break;
    ogg_sync_wrote(&sync, static_cast<long>(got));
  }
  if (sync.fill > sync.returned)
    return "Ogg stream ends inside a page at byte " + std::to_string(at);
  return {};
}

int16_t ToSample(float value) {
  if (std::isnan(value)) return 0;
  const long scaled = std::lround(std::clamp(value, -2.0f, 2.0f) * 32768.0f);
  return static_cast<int16_t>(std::clamp<long>(scaled, -32768, 32767));
}

std::string Decode(const fs::path& source, const fs::path& target, TSoundInfo& info) {
  TSoundReader reader;
  std::string error;
  if (!reader.Open(source, error)) return error;
  const SF_INFO& sf = reader.Info();
  info.Format = reader.FormatName();
  if (sf.channels < 1 || sf.channels > kMaxAudioChannels)
    return info.Format + " with " + std::to_string(sf.channels) + " channels";
  if (sf.samplerate < static_cast<int>(kMinSampleRate) ||
      sf.samplerate > static_cast<int>(kMaxSampleRate))
    return info.Format + " at " + std::to_string(sf.samplerate) + " samples per second";
  const int type = sf.format & SF_FORMAT_TYPEMASK;
  if (type == SF_FORMAT_MPEG || type == SF_FORMAT_OGG) {
    const std::string broken =
        type == SF_FORMAT_MPEG ? CheckMpegFrames(source) : CheckOggPages(source);
    if (!broken.empty()) return info.Format + ": " + broken;
  }
  info.Rate = static_cast<uint32_t>(sf.samplerate);
  info.Channels = static_cast<uint16_t>(sf.channels);
  // Integer sources are scaled to [-1, 1); a float source beyond it is
  // clipped below, not wrapped.
  sf_command(reader.File(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

  TWaveFormat format;
  format.FormatTag = kWaveFormatPcm;
  format.Channels = 1;
  format.SamplesPerSec = info.Rate;
  format.AvgBytesPerSec = info.Rate * 2;
  format.BlockAlign = 2;
  format.BitsPerSample = 16;
  TAudioOutput out;
  if (!out.Open(target))
    return "cannot create " + target.string() + ": " + std::strerror(out.Error());
  if (!out.File().Write(WaveFileHeader(36, format, false, 0)))
    return "cannot write " + target.string() + ": " + std::strerror(out.File().Error());

  std::vector<float> frames(static_cast<size_t>(kChunkFrames) * info.Channels);
  std::string bytes;
  uint64_t total = 0;
  // A WAV file holds at most 4 GiB of audio.
  constexpr uint64_t kMaxFrames = (std::numeric_limits<uint32_t>::max() - 36) / 2;
  for (;;) {
    const sf_count_t got = sf_readf_float(reader.File(), frames.data(), kChunkFrames);
    if (got <= 0) break;
    bytes.clear();
    for (sf_count_t f = 0; f < got; ++f) {
      float sum = 0;
      for (uint16_t c = 0; c < info.Channels; ++c) sum += frames[f * info.Channels + c];
      AppendLe16(bytes, static_cast<uint16_t>(ToSample(sum / info.Channels)));
    }
    total += static_cast<uint64_t>(got);
    if (total > kMaxFrames) return info.Format + " longer than a WAV file can hold";
    if (!out.File().Write(bytes))
      return "cannot write " + target.string() + ": " + std::strerror(out.File().Error());
  }
  info.Frames = total;
  if (const int failed = sf_error(reader.File()); failed != SF_ERR_NO_ERROR)
    return info.Format + " broken after " + std::to_string(total) +
           " frames: " + sf_error_number(failed);
  // The length the header gives, where the format gives one (MP3 and Ogg
  // report an estimate: their streams were checked above).
  const bool exactLength = type != SF_FORMAT_MPEG && type != SF_FORMAT_OGG;
  if (exactLength && sf.frames > 0 && static_cast<uint64_t>(sf.frames) != total)
    return info.Format + " ends after " + std::to_string(total) + " of the " +
           std::to_string(sf.frames) + " frames its header gives";
  if (total == 0) return info.Format + " holds no audio";

  if (!out.File().SeekTo(0))
    return "cannot write " + target.string() + ": " + std::strerror(out.File().Error());
  const auto dataSize = static_cast<uint32_t>(total * 2);
  if (!out.File().Write(WaveFileHeader(36 + dataSize, format, false, dataSize)))
    return "cannot write " + target.string() + ": " + std::strerror(out.File().Error());
  std::string message;
  if (!out.Commit(message)) return message;
  return "OK";
}

}  // namespace

std::string DecodeSoundFile(const fs::path& source, const fs::path& target, TSoundInfo& info) {
  info = TSoundInfo{};
  try {
    return Decode(source, target, info);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace sm
