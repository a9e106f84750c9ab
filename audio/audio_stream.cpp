#include "audio/audio_stream.h"

#include "audio/codec_g711.h"
#include "audio/codec_gsm.h"
#include "audio/codec_ima_adpcm.h"
#include "audio/codec_oki_adpcm.h"
#include "audio/codec_pcm.h"

namespace sm {

std::unique_ptr<TDecoder> MakeDecoder(const TWaveFormat& format) {
  switch (format.FormatTag) {
    case kWaveFormatPcm:
    case kWaveFormatIeeeFloat:
    case kWaveFormatExtensible:
      return MakePcmDecoder(format);
    case kWaveFormatAlaw:
    case kWaveFormatMulaw:
      return MakeG711Decoder(format);
    case 16:
    case 23:
    case 256:
      return MakeOkiAdpcmDecoder(format);
    case 17:
      return MakeImaAdpcmDecoder(format);
    case 49:
      return MakeGsmDecoder(format);
    default:
      ThrowNoDriver();
  }
}

std::unique_ptr<TEncoder> MakeEncoder(const TWaveFormat& format) {
  switch (format.FormatTag) {
    case kWaveFormatPcm:
      return format.BitsPerSample == 16 ? MakePcm16Encoder() : MakePcm8Encoder();
    case kWaveFormatMulaw:
      return MakeMuLawEncoder();
    case 49:
      return MakeGsmEncoder();
    case 256:
      return MakeOkiAdpcmEncoder();
    default:
      ThrowNoDriver();
  }
}

void MixToMono(std::span<const int16_t> frames, uint16_t channels, std::vector<int16_t>& mono) {
  mono.clear();
  for (size_t at = 0; at + channels <= frames.size(); at += channels) {
    int sum = 0;
    for (uint16_t c = 0; c < channels; ++c) sum += frames[at + c];
    mono.push_back(static_cast<int16_t>(sum / channels));
  }
}

TAudioStream::TAudioStream(const TWaveFormat& in, const TWaveFormat& out)
    : Decoder_(MakeDecoder(in)), Encoder_(MakeEncoder(out)) {
  if (in.SamplesPerSec != out.SamplesPerSec)
    Resampler_.emplace(in.SamplesPerSec, out.SamplesPerSec);
}

void TAudioStream::Convert(std::span<const uint8_t> bytes, std::string& out) {
  Decoded_.clear();
  Decoder_->Decode(bytes, Decoded_);
  Pass(out);
}

void TAudioStream::Pass(std::string& out) {
  std::span<const int16_t> samples = Decoded_;
  if (Decoder_->Channels() > 1) {
    MixToMono(Decoded_, Decoder_->Channels(), Mono_);
    samples = Mono_;
  }
  if (Resampler_) {
    Resampled_.clear();
    Resampler_->Process(samples, Resampled_);
    samples = Resampled_;
  }
  Encoder_->Encode(samples, out);
}

void TAudioStream::Finish(std::string& out) {
  Decoded_.clear();
  Decoder_->Finish(Decoded_);
  Pass(out);
  if (Resampler_) {
    Resampled_.clear();
    Resampler_->Finish(Resampled_);
    Encoder_->Encode(Resampled_, out);
  }
  Encoder_->Finish(out);
}

}  // namespace sm
