// A DVD title's packets on one continuous time line, and seeking by a search
// over byte positions that checks the time stamps it lands on.
#include <algorithm>
#include <cstdlib>

#include <glog/logging.h>

#include "Errors.h"
#include "FFmpegCompat.h"
#include "ParserDVD.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kJumpTicks = 270000;  // 3 s at 90 kHz
constexpr int kReadRetries = 20;
constexpr int64_t kSeekToleranceUs = 3000000;
constexpr int kSeekAttempts = 10;

// An unknown time counts as a jump, which makes the first packet after ForgetTiming() set the
// offset. It is tested first because AV_NOPTS_VALUE is the lowest int64_t and must not enter the
// subtraction.
bool Jumped(int64_t a, int64_t b) { return a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || std::llabs(a - b) >= kJumpTicks; }

}  // namespace

void ParserDVD::ForgetTiming() {
  lastNavTime = timestampOffset = AV_NOPTS_VALUE;
  std::fill(streamEndTime, streamEndTime + streamCount, AV_NOPTS_VALUE);
  std::fill(nextDts, nextDts + streamCount, AV_NOPTS_VALUE);
  std::fill(lastDts, lastDts + streamCount, AV_NOPTS_VALUE);
}

AVPacket* ParserDVD::ReadRawPacket() {
  DVDContext* dvd = Navigation();
  if (!dvd || !dvd->nav) return nullptr;
  AVPacket* packet = ReadKnownPacket(kReadRetries);
  if (!packet) return nullptr;
  AVFormatContext* context = Context();
  // The navigation time becomes 90 kHz ticks: 2000000 gives 180000.
  RepairTimes(*packet, context->streams[packet->stream_index]->codecpar->codec_type,
              av_rescale(dvd->current_time, 90, 1000));
  return packet;
}

void ParserDVD::RepairTimes(AVPacket& packet, AVMediaType type, int64_t nav) {
  const int index = packet.stream_index;
  // One stream alone steers the offset; if each interleaved stream did, the same jump would be
  // counted several times.
  if (referenceStream == -1) referenceStream = index;
  if (index == referenceStream && packet.pts != AV_NOPTS_VALUE) {
    const int64_t end = packet.pts + packet.duration;
    const bool navigationJumped = Jumped(lastNavTime, nav);
    // Other types, such as subtitles, may rightly pause for longer than the jump limit.
    const bool streamJumped = (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
                              Jumped(packet.pts, streamEndTime[index]);
    lastNavTime = nav;
    if (streamJumped) {
      // With offset 900000 and a stream end of 990000, a packet at 100000 under steady navigation
      // changes the offset to 10000. It comes out at 90000, just where the last one ended.
      if (navigationJumped || timestampOffset == AV_NOPTS_VALUE || streamEndTime[index] == AV_NOPTS_VALUE)
        timestampOffset = packet.pts - nav;  // onto the navigation's time line
      else
        timestampOffset += packet.pts - streamEndTime[index];  // hide the jump, run on
      std::fill(streamEndTime, streamEndTime + streamCount, end);
    } else {
      streamEndTime[index] = end;
    }
  }

  if (timestampOffset != AV_NOPTS_VALUE) {
    if (packet.pts != AV_NOPTS_VALUE) packet.pts -= timestampOffset;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts -= timestampOffset;
  }

  if (packet.dts != AV_NOPTS_VALUE) {
    // A dts that does not advance moves to the expected next one, and the pts moves equally to
    // keep their distance: after 9000 with duration 3600, another 9000 becomes 12600.
    if (nextDts[index] != AV_NOPTS_VALUE && packet.dts <= lastDts[index]) {
      const int64_t by = nextDts[index] - packet.dts;
      packet.dts += by;
      if (packet.pts != AV_NOPTS_VALUE) packet.pts += by;
    }
    lastDts[index] = packet.dts;
    nextDts[index] = packet.dts + packet.duration;
  }
}

boost::intrusive_ptr<IDataPacket> ParserDVD::ReadPacket() {
  // Seek() leaves the packet it landed on here. The swap empties the member, so that packet is
  // delivered once.
  if (pendingPacket) {
    boost::intrusive_ptr<IDataPacket> packet;
    packet.swap(pendingPacket);
    return packet;
  }
  return ParserFF::ReadPacket();
}

// Guesses a byte position from the time, reads the packet there and corrects the guess in
// proportion. If no attempt lands within the tolerance, the last position stands.
void ParserDVD::Seek(unsigned stream, int64_t time) {
  VLOG(31) << "Seek[" << stream << "] to " << time << "\n";
  if (time < 0) ThrowRootException(VZ_HERE, "Seek error: invalid seek time position", ErrorEntries().NoCallStack());
  if (stream >= streamCount)
    ThrowRootException(VZ_HERE, "Seek error: invalid seek stream index", ErrorEntries().NoCallStack());

  AVFormatContext* context = Context();
  const int index = static_cast<int>(stream);
  pendingPacket.reset();
  referenceStream = -1;
  ForgetTiming();

  if (time == 0 && firstPacketPos >= 0 && av_seek_frame(context, index, firstPacketPos, AVSEEK_FLAG_BYTE) >= 0)
    return;

  IParser& self = *this;
  const int64_t size = self.GetFileSize();
  const int64_t duration = self.GetDuration();
  // Assumes an even byte rate: 1800 s of a 7200 s title of 4000000000 bytes starts at 1000000000.
  // Without a duration the search starts at 0.
  int64_t target = duration > 0 ? av_rescale(size, time, duration) : 0;
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    // The previous attempt's reads left an offset and decoding times that do not fit the new
    // position.
    ForgetTiming();
    if (av_seek_frame(context, index, target, AVSEEK_FLAG_BYTE) < 0) return;
    // Read past the pending packet itself, which ReadPacket would hand back.
    pendingPacket = ParserFF::ReadPacket();
    while (pendingPacket && pendingPacket->GetPTS() == AV_NOPTS_VALUE) pendingPacket = ParserFF::ReadPacket();
    if (pendingPacket) {
      const int64_t landed = pendingPacket->GetPTS();
      // Only a landing at or before the wanted time will do, since reading on can reach the time
      // from there but not from beyond it.
      if (landed >= time - kSeekToleranceUs && landed <= time) return;
      // Landing at 2000 s when 1800 s was wanted turns 1000000000 into 900000000. The product is
      // taken as a double because it can exceed int64_t.
      target = landed > 0 ? static_cast<int64_t>(static_cast<double>(target) * time / landed) : 0;
      target = std::clamp<int64_t>(target, 0, size);
    } else {
      if (target == 0) return;
      // No packet with a time was found from here on, so the search steps back by a tenth; at 0
      // nothing earlier is left.
      target = target * 9 / 10;
    }
  }
}

}  // namespace Talvek::Proc
