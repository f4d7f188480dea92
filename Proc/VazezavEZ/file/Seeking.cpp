// Seeking: byte-proportional for program and transport streams, the container
// time line for QuickTime-family files, the stream's own time line otherwise.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>

#include "Errors.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int kStartSeekAttempts = 50;
constexpr int64_t kStartSeekStepUs = 100000;

}  // namespace

void ParserFF::Seek(unsigned stream, int64_t time) {
  if (timeline) timeline->Restart();
  VLOG(31) << "Seek[" << stream << "] to " << time << "\n";

  if (time < 0) ThrowRootException(VZ_HERE, "Seek error: invalid seek time position");
  if (stream >= core.streamCount) ThrowRootException(VZ_HERE, "Seek error: invalid seek stream index");
  if (traits.image && time != 0)
    ThrowRootException(VZ_HERE, "Seek error: seeking over image sources is not implemented");
  if (traits.seeksMainStreamOnly && static_cast<int>(stream) != GetMainStream())
    ThrowRootException(VZ_HERE, "Seek @ mpegts: skipping seek with provided index");

  AVFormatContext* context = Context();
  const bool byteMode = traits.seeksByBytes;
  // A cover picture has one packet at the start and no time line: seeking
  // "it" means seeking the file.
  if (IsAttachedPicture(context->streams[stream])) {
    const int main = GetMainStream();
    if (main >= 0 && static_cast<unsigned>(main) < core.streamCount) stream = static_cast<unsigned>(main);
  }

  for (unsigned i = 0; i < core.streamCount; ++i) {
    const AVRational tb = context->streams[i]->time_base;
    streams[i].seekTarget = (tb.num > 0 && tb.den > 0) ? av_rescale_q(time, AV_TIME_BASE_Q, tb) : time;
  }

  const AVStream* st = context->streams[stream];
  const int64_t target = streams[stream].seekTarget + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
  const bool forward = streams[stream].lastReadDts != AV_NOPTS_VALUE && streams[stream].lastReadDts < target;
  const int index = static_cast<int>(stream);

  bool tryBytes = byteMode;
  if (traits.seeksToStartOnly) {
    if (forward) return;
    time = 0;
    tryBytes = true;
  }

  // A first packet kept unread by the rewind after opening is not where the seek goes.
  firstPacket.DropPending();
  // Whatever the seek does, the position of the last packet read is history.
  auto succeeded = [this](int result) {
    if (result < 0) return false;
    for (StreamState& s : streams) s.lastReadDts = AV_NOPTS_VALUE;
    return true;
  };

  if (tryBytes) {
    // A recorder's stream whose clock restarts maps time to bytes range by
    // range; elsewhere bytes and time grow together.
    int64_t position = traits.recording && timeline ? timeline->PositionOf(time) : -1;
    if (position < 0) {
      const int64_t duration = GetDuration();
      position = duration != 0 ? av_rescale(ContentSize(), time, duration) : 0;
    }
    if (succeeded(av_seek_frame(context, index, position, AVSEEK_FLAG_BYTE))) return;
  }

  if (traits.seeksQuickTimeTime) {
    // The host's time line starts at the container's start time.
    const int64_t containerTime = time + (context->start_time != AV_NOPTS_VALUE ? context->start_time : 0);
    if (succeeded(avformat_seek_file(context, -1, INT64_MIN, containerTime, INT64_MAX, AVSEEK_FLAG_BACKWARD))) return;
  }

  const int flags = time > 0 ? AVSEEK_FLAG_BACKWARD : (time == 0 ? AVSEEK_FLAG_ANY : 0);
  // Some demuxers (FLV with H.264) answer a forward search that finds nothing
  // with success and the demuxer at the end of the input; that is a failed
  // search, and the backward one below still has an answer.
  auto seekForward = [&] { return avformat_seek_file(context, index, target, target, INT64_MAX, flags); };
  if (forward && seekForward() >= 0 && PacketFollows() && succeeded(seekForward())) return;
  // With no key point ahead of the target (a short clip with one key frame), the
  // one before it is still a correct answer, where giving up would not be.
  if (succeeded(avformat_seek_file(context, index, INT64_MIN, target, target, flags))) return;

  if (time == 0) {
    for (int attempt = 0; attempt < kStartSeekAttempts; ++attempt) {
      if (succeeded(avformat_seek_file(context, -1, INT64_MIN, 0, attempt * kStartSeekStepUs, AVSEEK_FLAG_ANY))) return;
    }
  }

  ThrowParserException(VZ_HERE, "Seek error: can't seek to position provided");
}

}  // namespace Talvek::Proc
