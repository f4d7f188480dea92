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
    SettleForcedStreams();
    return nullptr;
  }
  PacketPtr packet;
  // Pieces of a subpicture wait in its merger until the whole of it has come.
  while (!packet) {
    packet = core.ReadKnownPacket(kReadRetries, nullptr);
    if (!packet) {
      ThrowIfReadingFailed();
      SettleForcedStreams();
      return nullptr;
    }
    packet = MergeSubpicture(std::move(packet));
  }
  NoteSubpicture(*packet);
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
  boost::intrusive_ptr<IDataPacket> packet = landing.TakePending();
  if (!packet) packet = ReadTitlePacket();
  if (packet) {
    ++packetsHandedOut;
    if (!CountPicture(*packet)) return nullptr;  // enough of the title for the frame-rate check
  } else if (opened && packetsHandedOut == 0) {
    ThrowParserException(VZ_HERE, "Can't read DVD title (it ends before its first packet)",
                         ErrorEntries()
                             .Code(TRANSCODING_ERROR_CANT_OPEN)
                             .Filename(inputPath.utf8string())
                             .Stream(Navigation() ? Navigation()->CurrentTitle() : 0));
  }
  return packet;
}

// A title is sought over its bytes (SeekLanding.h): its navigation lands on the
// start of the video unit that holds a byte.
void ParserDVD::Seek(unsigned stream, int64_t time) {
  VLOG(31) << "Seek[" << stream << "] to " << time << "\n";
  if (time < 0) ThrowRootException(VZ_HERE, "Seek error: invalid seek time position", ErrorEntries().NoCallStack());
  if (stream >= core.streamCount)
    ThrowRootException(VZ_HERE, "Seek error: invalid seek stream index", ErrorEntries().NoCallStack());

  AVFormatContext* context = Context();
  const int index = static_cast<int>(stream);
  landing.Clear();
  referenceStream = -1;
  ForgetTiming();
  StartSubpictureMerging();
  readFromStart = false;

  if (time == 0 && core.FirstPacketPos() >= 0 &&
      av_seek_frame(context, index, core.FirstPacketPos(), AVSEEK_FLAG_BYTE) >= 0) {
    // The title is read whole again: its subpictures are counted afresh.
    readFromStart = true;
    subpictureCounts.clear();
    return;
  }

  SeekLanding::Input input;
  input.seekTo = [this, context, index](int64_t byte) {
    referenceStream = -1;
    ForgetTiming();
    StartSubpictureMerging();
    if (av_seek_frame(context, index, byte, AVSEEK_FLAG_BYTE) < 0) {
      ThrowIfReadingFailed();
      return false;
    }
    return true;
  };
  input.read = [this] { return ReadTitlePacket(); };
  SeekLanding::Extent extent;
  extent.size = GetFileSize();
  extent.duration = GetDuration();
  extent.grain = kDvdBlockSize;
  landing.Seek(input, stream, time, extent);
}

}  // namespace Talvek::Proc
