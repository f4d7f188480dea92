// Seeking: a search that checks where it landed (SeekLanding.h), over bytes for
// program and transport streams and over the demuxer's own time seek otherwise
// (the container time line for QuickTime-family files, the stream's elsewhere).
#include <glog/logging.h>

#include <algorithm>
#include <cstring>

#include "Errors.h"
#include "SeekLanding.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int kStartSeekAttempts = 50;
constexpr int64_t kStartSeekStepUs = 100000;
// A transport stream's packets are 188 bytes; a program stream's packs 2 KB.
constexpr int64_t kTransportPacketBytes = 188;
constexpr int64_t kProgramPackBytes = 2048;
// A time seek that lands after its target is tried again this much earlier at least.
constexpr int64_t kTimeGrainUs = 1000;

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

  // A first packet kept unread by the rewind after opening is not where the seek goes.
  firstPacket.DropPending();
  landing.Clear();

  if (traits.seeksToStartOnly) {
    const AVStream* st = context->streams[stream];
    const int64_t target = streams[stream].seekTarget + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    const bool forward = streams[stream].lastReadDts != AV_NOPTS_VALUE && streams[stream].lastReadDts < target;
    if (forward) return;
    time = 0;
  }
  if (time == 0 || traits.seeksToStartOnly) {
    if (!SeekDemuxer(stream, 0)) ThrowParserException(VZ_HERE, "Seek error: can't seek to position provided");
    return;
  }
  if (!LandByReading(stream, time)) ThrowParserException(VZ_HERE, "Seek error: can't seek to position provided");
}

bool ParserFF::SeekDemuxer(unsigned stream, int64_t time) {
  AVFormatContext* context = Context();
  const AVStream* st = context->streams[stream];
  const int index = static_cast<int>(stream);
  const AVRational tb = st->time_base;
  // At or before the time: a key frame stamped a tick after it is no landing for it.
  const int64_t own = (tb.num > 0 && tb.den > 0) ? av_rescale_q_rnd(time, AV_TIME_BASE_Q, tb, AV_ROUND_DOWN) : time;
  const int64_t target = own + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);

  // Whatever the seek does, the position of the last packet read is history.
  auto succeeded = [this](int result) {
    if (result < 0) return false;
    for (StreamState& s : streams) s.lastReadDts = AV_NOPTS_VALUE;
    return true;
  };

  if (traits.seeksByBytes || traits.seeksToStartOnly) {
    // The start (the only time asked here of these) is byte 0.
    if (time == 0 && succeeded(av_seek_frame(context, index, 0, AVSEEK_FLAG_BYTE))) return true;
  }

  if (traits.seeksQuickTimeTime) {
    // The host's time line starts at the container's start time.
    const int64_t containerTime = time + (context->start_time != AV_NOPTS_VALUE ? context->start_time : 0);
    if (succeeded(avformat_seek_file(context, -1, INT64_MIN, containerTime, INT64_MAX, AVSEEK_FLAG_BACKWARD)))
      return true;
  }

  const int flags = time > 0 ? AVSEEK_FLAG_BACKWARD : AVSEEK_FLAG_ANY;
  if (succeeded(avformat_seek_file(context, index, INT64_MIN, target, target, flags))) return true;

  if (time == 0) {
    for (int attempt = 0; attempt < kStartSeekAttempts; ++attempt) {
      if (succeeded(avformat_seek_file(context, -1, INT64_MIN, 0, attempt * kStartSeekStepUs, AVSEEK_FLAG_ANY)))
        return true;
    }
  }
  return false;
}

bool ParserFF::LandByReading(unsigned stream, int64_t time) {
  AVFormatContext* context = Context();
  const int index = static_cast<int>(stream);
  SeekLanding::Input input;
  SeekLanding::Extent extent;
  if (traits.searchesBytes) {
    input.seekTo = [this, context, index](int64_t byte) {
      firstPacket.DropPending();
      if (timeline) timeline->Restart();
      if (av_seek_frame(context, index, byte, AVSEEK_FLAG_BYTE) < 0) return false;
      for (StreamState& s : streams) s.lastReadDts = AV_NOPTS_VALUE;
      return true;
    };
    extent.size = ContentSize();
    extent.duration = GetDuration();
    extent.grain = traits.kind == ContainerKind::TransportStream ? kTransportPacketBytes : kProgramPackBytes;
    // A recorder's stream whose clock restarts maps time to bytes range by range.
    if (traits.recording && timeline) extent.firstGuess = timeline->PositionOf(time);
  } else {
    input.seekTo = [this, stream](int64_t us) {
      firstPacket.DropPending();
      return SeekDemuxer(stream, us);
    };
    // Past the end the demuxer lands on the last key frame it knows.
    extent.size = extent.duration = std::max(GetDuration(), time + 1);
    extent.grain = kTimeGrainUs;
    extent.firstGuess = time;
    extent.window = INT64_MAX;
  }
  input.read = [this]() -> SeekLanding::Packet {
    PacketPtr packet = ReadRawPacket();
    return packet ? core.HostPacket(std::move(packet)) : nullptr;
  };
  return landing.Seek(input, stream, time, extent);
}

}  // namespace Talvek::Proc
