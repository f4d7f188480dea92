// Frame-rate verification: measures how fast video frames really arrive during
// the first seconds and replaces libavformat's guess when it is clearly off.
#include <algorithm>
#include <climits>
#include <vector>

#include "DemuxCore.h"
#include "FFmpegCompat.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kWindowUs = 5000000;  // give up measuring after this much media time
constexpr int32_t kMinPackets = 10;
constexpr int64_t kLowestFps = 25;            // estimates below restart the measurement
constexpr int64_t kMinElapsedUs = 500000;     // compare only after this much media time
constexpr int64_t kAgreementLowPercent = 90;  // exclusive bounds of a confirmed guess
constexpr int64_t kAgreementHighPercent = 110;
constexpr int64_t kAcceptAfterUs = 3000000;  // a differing estimate wins after this long
constexpr int kAcceptAfterRepeats = 5;       // or after more repeats than this

bool IsImageCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_BMP:
    case AV_CODEC_ID_JPEG2000:
    case AV_CODEC_ID_TIFF:
    case AV_CODEC_ID_GIF:
      return true;
    default:
      return false;
  }
}

struct Measurement {
  int64_t firstTime = 0;
  int32_t count = 0;
  // The stream's first time of all: a measurement that starts over (a rate
  // below kLowestFps, as film's 23.976 and a webcam's 15 are) still ends within
  // the window, instead of reading a video-only file to its end.
  int64_t windowStart = AV_NOPTS_VALUE;
};

}  // namespace

void VerifyFrameRates(DemuxCore& core, IParser& source) {
  if (core.stillImages || core.streamCount == 0) return;
  AVFormatContext* context = core.Context();
  bool measurable = false;
  for (unsigned i = 0; i < core.streamCount && !measurable; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    measurable = codec && codec->codec_type == AVMEDIA_TYPE_VIDEO && !IsImageCodec(codec->codec_id);
  }
  if (!measurable) return;

  std::vector<Measurement> records(core.streamCount);
  core.rateMeasured.assign(core.streamCount, false);
  int64_t previousEstimate = AV_NOPTS_VALUE;
  int repeats = 0;
  while (const boost::intrusive_ptr<IDataPacket> packet = source.ReadPacket()) {
    // Decoding times grow one frame at a time, whatever the frame order.
    const int64_t time = packet->GetDTS();
    const int index = packet->GetStreamIndex();
    if (time == AV_NOPTS_VALUE || index < 0 || static_cast<unsigned>(index) >= core.streamCount) continue;
    Measurement& r = records[index];
    if (r.count == 0) r.firstTime = time;
    if (r.windowStart == AV_NOPTS_VALUE) r.windowStart = time;
    ++r.count;
    const int64_t elapsed = time - r.firstTime;
    if (time - r.windowStart > kWindowUs) break;
    if (elapsed == 0) continue;
    if (packet->GetMediaType() != MEDIA_TYPE_VIDEO || r.count < kMinPackets ||
        static_cast<unsigned>(index) >= context->nb_streams)
      continue;

    const int64_t estimate = av_rescale(r.count - 1, 1000000, elapsed);
    repeats = estimate == previousEstimate ? repeats + 1 : 0;
    previousEstimate = estimate;
    if (estimate < kLowestFps) {
      r.count = 0;
      continue;
    }
    if (elapsed <= kMinElapsedUs) continue;

    AVStream* st = context->streams[index];
    const int64_t agreement = av_rescale(estimate * 100, st->r_frame_rate.den, st->r_frame_rate.num);
    if (agreement > kAgreementLowPercent && agreement < kAgreementHighPercent) {
      core.rateMeasured[index] = true;
      break;
    }
    if (elapsed > kAcceptAfterUs || repeats > kAcceptAfterRepeats) {
      st->r_frame_rate = AVRational{static_cast<int>(std::min<int64_t>(estimate, INT_MAX)), 1};
      core.rateMeasured[index] = true;
      break;
    }
  }
}

}  // namespace Talvek::Proc
