#include "file/ContainerTraits.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "Conf/Formats.h"
#include "FFWrapper/FFWrapper.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

ContainerKind KindOf(const char* name, const char* longName) {
  if (NameContains(name, "mpegts")) return ContainerKind::TransportStream;
  if (NameContains(name, "mpegvideo")) return ContainerKind::MpegVideo;
  if (NameContains(longName, "MPEG-PS")) return ContainerKind::ProgramStream;
  // "mov" alone would take in ipmovie and wc3movie.
  if (NameContains(name, "mp4")) return ContainerKind::QuickTime;
  if (NameContains(name, "matroska")) return ContainerKind::Matroska;
  if (NameContains(name, "flv")) return ContainerKind::Flv;
  if (NameContains(name, "asf")) return ContainerKind::Asf;
  if (NameContains(name, "swf")) return ContainerKind::Swf;
  if (NameContains(name, "mp3")) return ContainerKind::Mp3;
  if (NameContains(name, "aac") || NameContains(name, "adts")) return ContainerKind::Adts;
  if (NameContains(name, "wav")) return ContainerKind::Wav;
  if (NameContains(name, "mxf")) return ContainerKind::Mxf;
  if (name && Conf::IsImageContainer(name)) return ContainerKind::Image;
  return ContainerKind::Other;
}

// Letter case counts for none of the file name tests but these: a recorder
// writes VTS_01_1.VOB as readily as rec.vob.
bool OwnNameHas(const std::string& ownName, const char* extension) {
  return stristr(const_cast<char*>(ownName.c_str()), extension) != nullptr;
}

}  // namespace

ContainerTraits TraitsOf(const char* name, const char* longName, int flags, const std::string& ownName) {
  ContainerTraits t;
  t.kind = KindOf(name, longName);
  const bool known = name != nullptr;

  t.recording = NameContains(name, "mpeg") &&
                (OwnNameHas(ownName, ".vob") || OwnNameHas(ownName, ".dat") || OwnNameHas(ownName, ".vro"));
  const bool transportStream = NameContains(name, "mpegts");
  t.seeksByBytes = t.recording || transportStream;
  t.seeksMainStreamOnly = transportStream;
  t.seeksToStartOnly = t.everyVideoPacketKey = NameContains(name, "swf");
  t.seeksQuickTimeTime = NameContains(longName, "QuickTime");
  t.image = known && Conf::IsImageContainer(name);
  // Matroska takes a byte seek into a cluster for damage and says so.
  // QuickTime's demuxer keeps its place in its sample tables, which a byte
  // seek leaves alone; an attached picture, queued again by any seek, would
  // then pass for the first packet.
  t.rewindsByBytesFirst =
      known && !NameContains(name, "matroska") && !NameContains(name, "mov") && !(flags & AVFMT_NO_BYTE_SEEK);
  t.searchesBytes = known && !(flags & AVFMT_NO_BYTE_SEEK) && (transportStream || NameContains(longName, "MPEG-PS"));
  t.firstPacketsOverlap = t.rewindsByBytesFirst && (transportStream || NameContains(longName, "MPEG-PS"));
  // ASF keeps parsing state that only its own seek resets.
  t.tailByTime = !(flags & AVFMT_TS_DISCONT) && NameContains(name, "asf");

  t.parsesEveryStream = transportStream;
  t.carriesRawAac = NameContains(name, "mov") || NameContains(name, "matroska") || NameContains(name, "flv");

  t.programStream = NameContains(longName, "MPEG-PS");
  t.firstTimesByPreroll = NameContains(name, "asf");
  t.refusesJpeg2000 = NameContains(name, "mxf");

  t.endIsNotLength = NameContains(name, "matroska");
  t.endMayNotBeLength = !t.endIsNotLength && NameContains(name, "mov");
  t.durationFromSize = OwnNameHas(ownName, ".vob") && t.programStream;
  t.trustsLargeFlvHeader = NameContains(name, "flv");
  t.distrustsHeader = NameContains(name, "aac") || NameContains(name, "adts") || NameContains(name, "swf");
  t.wavMayHoldMp3 = NameContains(name, "wav");
  t.mp3FrameSizesMatter = NameContains(name, "mp3");
  t.smallFileLengthFromScan =
      NameContains(name, "flv") || NameContains(name, "asf") || NameContains(name, "wma") || NameContains(name, "wmv");
  t.shortStreamsStand = NameContains(name, "image2");
  // (W64's and CAF's demuxers keep their data size to themselves.)
  t.dataSizedByHeader =
      NameContains(name, "wav") || NameContains(name, "aiff") || NameContains(name, "w64") || NameContains(name, "caf");

  t.namedWebm = NameContains(ownName, ".webm");
  t.named3g2 = NameContains(ownName, ".3g2");
  t.named3gp = NameContains(ownName, ".3gp");
  t.namedMov = NameContains(ownName, ".mov");
  return t;
}

}  // namespace Talvek::Proc
