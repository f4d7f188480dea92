// A DVD title's packets on one continuous time line, and seeking by a search
// over byte positions that checks the time stamps it lands on.
#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>

#include "Errors.h"
#include "FFmpegCompat.h"
#include "dvd/ParserDVD.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kJumpTicks = 270000;  // 3 s at 90 kHz
constexpr int kReadRetries = 20;
// A landing this close before the target is taken: about one group of pictures, the
// step by which a byte search over a title's video units can move.
constexpr int64_t kSeekWindowUs = 1000000;
constexpr int kSeekAttempts = 12;
// About one video unit (a group of pictures, half a second on most discs): the least
// step back from a landing after the target.
constexpr int64_t kSeekUnitUs = 500000;
// Packets read ahead after a landing while looking for the sought stream's first one.
constexpr int kLandingPacketLimit = 2000;
// Packets read on from a landing too early for the window, to the last key frame
// before the target: about a minute of a title.
constexpr int kWalkPacketLimit = 6000;

bool Jumped(int64_t a, int64_t b) {
  return a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || std::llabs(a - b) >= kJumpTicks;
}

}  // namespace

void ParserDVD::ForgetTiming() {
  lastNavTime = timestampOffset = AV_NOPTS_VALUE;
  provisionalOffset = false;
  std::fill(timing, timing + core.streamCount, StreamTiming{AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE});
}

void ParserDVD::ThrowIfReadingFailed() {
  NavigationClient* dvd = Navigation();
  if (!dvd || !dvd->Lost()) return;
  ThrowParserException(
      VZ_HERE, "Can't read DVD title (" + dvd->LostReason() + ")",
      ErrorEntries().Code(TRANSCODING_ERROR_CANT_OPEN).Filename(inputPath.utf8string()).Stream(dvd->CurrentTitle()));
}

PacketPtr ParserDVD::ReadRawPacket() {
  NavigationClient* dvd = Navigation();
  if (!dvd || !dvd->Usable()) {
    ThrowIfReadingFailed();
    return nullptr;
  }
  PacketPtr packet;
  // Pieces of a subpicture wait in its merger until the whole of it has come.
  while (!packet) {
    packet = core.ReadKnownPacket(kReadRetries, nullptr);
    if (!packet) {
      ThrowIfReadingFailed();
      return nullptr;
    }
    packet = MergeSubpicture(std::move(packet));
  }
  AVFormatContext* context = Context();
  RepairTimes(*packet, context->streams[packet->stream_index]->codecpar->codec_type,
              std::max<int64_t>(dvd->CurrentTime(), 0));  // an unknown time counts from the chain's start
  return packet;
}

boost::intrusive_ptr<IDataPacket> ParserDVD::ReadTitlePacket() {
  PacketPtr packet = ReadRawPacket();
  return packet ? core.HostPacket(std::move(packet)) : nullptr;
}

void ParserDVD::RepairTimes(AVPacket& packet, AVMediaType type, int64_t nav) {
  const int index = packet.stream_index;
  const bool timed = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
  // Only a stream whose jumps are checked can drive the repair (a subpicture that
  // happens to come first would leave it off until the next seek), and video where
  // there is any: the navigation time is that of a video unit's first picture, while
  // the audio muxed beside it is stamped up to half a second earlier.
  if (referenceStream == -1 && timed && (type == AVMEDIA_TYPE_VIDEO || !HasVideo())) referenceStream = index;
  if (index != referenceStream && timed && timestampOffset == AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE) {
    // Near enough for the few packets before the reference stream's first one, which
    // re-anchors; they are kept out of the rising-dts rule, which would carry their
    // error on to every later packet of their stream.
    timestampOffset = packet.pts - nav;
    provisionalOffset = true;
  }
  if (index == referenceStream && packet.pts != AV_NOPTS_VALUE) {
    provisionalOffset = false;
    const int64_t end = packet.pts + packet.duration;
    const bool navigationJumped = Jumped(lastNavTime, nav);
    const bool streamJumped = timed && Jumped(packet.pts, timing[index].endTime);
    lastNavTime = nav;
    if (streamJumped) {
      if (navigationJumped || timestampOffset == AV_NOPTS_VALUE || timing[index].endTime == AV_NOPTS_VALUE)
        timestampOffset = packet.pts - nav;  // onto the navigation's time line
      else
        timestampOffset += packet.pts - timing[index].endTime;  // hide the jump, run on
      for (unsigned i = 0; i < core.streamCount; ++i) timing[i].endTime = end;
    } else {
      timing[index].endTime = end;
    }
  }

  if (timestampOffset != AV_NOPTS_VALUE) {
    if (packet.pts != AV_NOPTS_VALUE) packet.pts -= timestampOffset;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts -= timestampOffset;
  }

  if (packet.dts != AV_NOPTS_VALUE && !provisionalOffset) {
    if (timing[index].nextDts != AV_NOPTS_VALUE && packet.dts <= timing[index].lastDts) {
      const int64_t by = timing[index].nextDts - packet.dts;
      packet.dts += by;
      if (packet.pts != AV_NOPTS_VALUE) packet.pts += by;
    }
    timing[index].lastDts = packet.dts;
    timing[index].nextDts = packet.dts + packet.duration;
  }
}

bool ParserDVD::HasVideo() {
  AVFormatContext* context = Context();
  for (unsigned i = 0; context && i < core.streamCount && i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  return false;
}

boost::intrusive_ptr<IDataPacket> ParserDVD::ReadPacket() {
  boost::intrusive_ptr<IDataPacket> packet;
  if (!pendingPackets.empty()) {
    packet = pendingPackets.front();
    pendingPackets.pop_front();
  } else {
    packet = ReadTitlePacket();
  }
  if (packet) {
    ++packetsHandedOut;
  } else if (opened && packetsHandedOut == 0) {
    ThrowParserException(VZ_HERE, "Can't read DVD title (it ends before its first packet)",
                         ErrorEntries()
                             .Code(TRANSCODING_ERROR_CANT_OPEN)
                             .Filename(inputPath.utf8string())
                             .Stream(Navigation() ? Navigation()->CurrentTitle() : 0));
  }
  return packet;
}

int64_t ParserDVD::LandAt(unsigned stream, int64_t target) {
  pendingPackets.clear();
  referenceStream = -1;
  ForgetTiming();
  StartSubpictureMerging();
  if (av_seek_frame(Context(), static_cast<int>(stream), target, AVSEEK_FLAG_BYTE) < 0) {
    ThrowIfReadingFailed();
    return AV_NOPTS_VALUE;
  }
  // Read past the pending packets themselves, which ReadPacket would hand back.
  for (int n = 0; n < kLandingPacketLimit; ++n) {
    boost::intrusive_ptr<IDataPacket> packet = ReadTitlePacket();
    if (!packet) break;
    pendingPackets.push_back(packet);
    if (packet->GetStreamIndex() == static_cast<int>(stream) && packet->GetPTS() != AV_NOPTS_VALUE)
      return packet->GetPTS();
  }
  return AV_NOPTS_VALUE;
}

// The landing is judged on the sought (main) stream's first packet: other streams'
// packets at a video unit's start may be timed well before or after its picture. A
// byte target lands on the start of the video unit that holds it, so a guess only a
// few bytes before one that landed just after the target lands there again. The
// search keeps the byte range between the furthest landing at or before the target
// and the nearest one after it, steps back from a late landing by at least a unit's
// worth of bytes (twice that each time it stays late), and narrows the range until a
// landing falls in the window just before the target; when none does, it ends on the
// best landing before it.
void ParserDVD::Seek(unsigned stream, int64_t time) {
  VLOG(31) << "Seek[" << stream << "] to " << time << "\n";
  if (time < 0) ThrowRootException(VZ_HERE, "Seek error: invalid seek time position", ErrorEntries().NoCallStack());
  if (stream >= core.streamCount)
    ThrowRootException(VZ_HERE, "Seek error: invalid seek stream index", ErrorEntries().NoCallStack());

  AVFormatContext* context = Context();
  const int index = static_cast<int>(stream);
  pendingPackets.clear();
  referenceStream = -1;
  ForgetTiming();
  StartSubpictureMerging();

  if (time == 0 && core.FirstPacketPos() >= 0 &&
      av_seek_frame(context, index, core.FirstPacketPos(), AVSEEK_FLAG_BYTE) >= 0)
    return;

  const int64_t size = GetFileSize();
  const int64_t duration = GetDuration();
  const auto bytesAt = [&](int64_t us) {
    return duration > 0 ? std::clamp<int64_t>(av_rescale(size, us, duration), 0, size) : 0;
  };
  const int64_t unitBytes = std::max<int64_t>(bytesAt(kSeekUnitUs), kDvdBlockSize);
  int64_t backStep = unitBytes;  // the least step back from a late landing
  int64_t below = 0;             // a byte target known (or, for 0, taken) to land at or before the target
  bool belowTried = false;
  int64_t above = size;  // one known to land after it, or to find nothing
  int64_t best = -1;     // the target of the latest landing at or before the target
  int64_t bestLanded = AV_NOPTS_VALUE;
  int64_t lastTarget = -1;
  int64_t target = bytesAt(time);
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    const int64_t landed = LandAt(stream, target);
    VLOG(31) << "Seek attempt at byte " << target << " landed at " << landed << "\n";
    lastTarget = target;
    // Move by the share of time still missing, as the bytes so far went.
    int64_t next = landed != AV_NOPTS_VALUE && landed > 0
                       ? static_cast<int64_t>(static_cast<double>(target) * static_cast<double>(time) / landed)
                       : -1;
    if (landed != AV_NOPTS_VALUE && landed <= time) {
      if (landed >= time - kSeekWindowUs) return;
      if (bestLanded == AV_NOPTS_VALUE || landed >= bestLanded) {
        best = target;
        bestLanded = landed;
      }
      if (target >= below) {
        below = target;
        belowTried = true;
      }
      backStep = unitBytes;
    } else {
      if (landed == AV_NOPTS_VALUE && target == 0) return;  // nothing to read anywhere
      above = std::min(above, target);
      if (landed != AV_NOPTS_VALUE) {
        next = std::max(below, std::min(next, target - backStep));
        backStep *= 2;
      }
    }
    if (above - below <= kDvdBlockSize) break;
    // Stay inside the range; its lower end only while it has not been tried.
    if (next < below || next >= above || (next == below && belowTried)) next = below + (above - below) / 2;
    target = next;
  }
  if (best < 0) {
    if (lastTarget != 0) LandAt(stream, 0);  // every landing was after the target: the title's start is before it
    return;
  }
  int64_t landed = best == lastTarget ? bestLanded : LandAt(stream, best);
  // A byte target need not land where it did before: the navigation's landing also
  // depends on where it stood, and inside a long video unit the bytes read ahead may
  // serve it. Step back as the search does until the landing is before the target.
  for (int64_t back = unitBytes; (landed == AV_NOPTS_VALUE || landed > time) && best > 0; back *= 2) {
    best = std::max<int64_t>(best - back, 0);
    landed = LandAt(stream, best);
    VLOG(31) << "Seek lands again at byte " << best << " at " << landed << "\n";
  }
  if (landed != AV_NOPTS_VALUE && landed <= time) WalkToKeyFrameBefore(stream, time);
}

// Only a video unit's start can be landed on, and a unit may hold many groups of
// pictures (a disc muxed without navigation packs after one of its streams ended
// has units of ten seconds and more). The pending packets, from the landing to the
// sought stream's first one, start over at each of its key frames up to the target;
// of the packets before such a key frame only other streams' ones timed from it on
// are kept, as they would be muxed ahead of it.
void ParserDVD::WalkToKeyFrameBefore(unsigned stream, int64_t time) {
  const int index = static_cast<int>(stream);
  for (int n = 0; n < kWalkPacketLimit; ++n) {
    boost::intrusive_ptr<IDataPacket> packet = ReadTitlePacket();
    if (!packet) return;
    pendingPackets.push_back(packet);
    if (packet->GetStreamIndex() != index || packet->GetPTS() == AV_NOPTS_VALUE) continue;
    if (packet->GetPTS() > time) return;
    if (!packet->IsKeyFrame()) continue;
    const int64_t key = packet->GetPTS();
    VLOG(41) << "Seek walks on to the key frame at " << key << "\n";
    std::deque<boost::intrusive_ptr<IDataPacket>> kept;
    for (auto& earlier : pendingPackets)
      if (earlier == packet ||
          (earlier->GetStreamIndex() != index && earlier->GetPTS() != AV_NOPTS_VALUE && earlier->GetPTS() >= key))
        kept.push_back(std::move(earlier));
    pendingPackets.swap(kept);
  }
}

}  // namespace Talvek::Proc
