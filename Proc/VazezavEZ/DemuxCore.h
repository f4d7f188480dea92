// DemuxCore: what the file parser and the title parser share. Each owns one.
//
// A file and a DVD title are both read through one libavformat context and
// handed to the host alike, so the context, the count of its streams the host
// sees, their descriptions (made on first demand, kept for the core's life),
// the reading of packets and the main stream live here. What the owner knows
// of its input stays with the owner: a file's container traits, padding, first
// packet and time line (ParserFF), a title's navigation, time repair and seek
// search (ParserDVD).
//
// A packet flows from ReadKnownPacket (libavformat's next packet of a stream
// the host sees) through the owner, which puts its times on its own time line,
// to HostPacket, which makes the host's packet in microseconds. The opening
// steps below that read packets read them through the owner's ReadPacket, as
// the host would.
//
// Implemented in DemuxCore.cpp, StreamDescription.cpp, FormatDescription.cpp
// and FrameRates.cpp.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Conf/Format.h"
#include "Core/ioPath.h"
#include "FFmpegDeleters.h"
#include "FormatContext.h"
#include "Proc/Parser.h"
#include "file/MicrosecondScale.h"

namespace Talvek::Proc {

class FirstPacket;

// Per-stream tables hold this many entries; streams from this index on are ignored.
constexpr unsigned kMaxStreams = 1024;

// A picture attached to the file (cover art): a video stream of one frame that
// is never the main stream and never sought.
bool IsAttachedPicture(const AVStream* st);
// av_find_best_stream without attached pictures; -1 when there is no such stream.
int BestStream(AVFormatContext* context, AVMediaType type);

// What the host calls a stream of these parameters, and every packet of it: a
// subtitle is text when its codec says so, else a bitmap (DVB teletext, which
// declares neither, is drawn as pictures by default); null parameters are other.
MediaType MediaTypeOf(const AVCodecParameters* codec);

// A blank packet for one of the parser's own reads. Throws the host's
// MemoryException when none can be allocated: a step that went on without its
// reads would settle a wrong answer (a duration, the first packet, a time
// line, the end of the packets) as if the input had ended there.
PacketPtr ScratchPacket();

class DemuxCore {
 public:
  DemuxCore() = default;
  DemuxCore(const DemuxCore&) = delete;
  DemuxCore& operator=(const DemuxCore&) = delete;

  // Reads `container` from now on, with no stream counted, described or read yet.
  void Start(const boost::shared_ptr<AVFormatContextContainer>& container);

  AVFormatContext* Context() const { return formatContext.Context(); }
  // The stream at `index` below streamCount, or null.
  AVStream* Stream(unsigned index) const;

  // The host's queries, answered from the context (0, -1 or "other" without one).
  int64_t Duration() const;
  unsigned StreamCount() const { return Context() ? streamCount : 0; }
  MediaType StreamType(unsigned index) const;
  int MainStream() const;
  // The input's size in bytes; 0 when nothing can tell it.
  int64_t InputSize() const { return ::InputSize(Context(), stillImages); }

  // The host's description of stream `index`, made on first demand and kept.
  boost::intrusive_ptr<Conf::IFormatCodec> StreamFormat(unsigned index);
  // A description made afresh and not kept.
  boost::intrusive_ptr<Conf::IFormatCodec> CreateStreamFormat(unsigned index) const;
  // The container's description: `input` is what the host opened (its creation
  // time stands in for a container without one), `size` its size in bytes.
  boost::intrusive_ptr<Conf::IFormatFile> DescribeContainer(const ioPath& input, int64_t size) const;

  // The next packet of a stream below streamCount, owned by the caller; null
  // at the end of the input or on a read error. Packets
  // of other streams are logged and skipped; a read answering EAGAIN is retried
  // up to `eagainRetries` times. `first` is a file's first packet (FirstPacket.h),
  // null for a title: a packet it keeps pending is handed out before
  // libavformat's next, and the read it waits for is noted.
  PacketPtr ReadKnownPacket(int eagainRetries, FirstPacket* first);
  // The byte of the first packet read since Start; -1 before one was read.
  int64_t FirstPacketPos() const { return firstPacketPos; }
  // `packet` (taken over), with times in its stream's time base, as the host's
  // packet with times in microseconds.
  boost::intrusive_ptr<IDataPacket> HostPacket(PacketPtr packet);

  // The owner's container; Start sets it, the owner closes it.
  AVFormatContextSP formatContext;
  // The streams the host sees are those below this index (at most kMaxStreams):
  // the owner counts them when opening.
  uint32_t streamCount = 0;
  // The container's name for the host, which the descriptions carry.
  std::string formatName;
  // Every picture is a still with a size of its own on disk: a file of an image
  // container. Nothing else sets it.
  bool stillImages = false;
  // The video streams whose frame rate the packets' timing confirmed or gave
  // (VerifyFrameRates): only such a rate may exceed what a guess may claim.
  std::vector<bool> rateMeasured;
  // The streams whose bit rate RecoverBitrates made up from the others', and
  // those whose rate their statistics tags gave: rates a libavformat parser's
  // later update must not replace.
  std::vector<bool> bitrateEstimated;
  std::vector<bool> bitrateFromTags;

 private:
  int64_t firstPacketPos = -1;
  std::vector<boost::intrusive_ptr<Conf::IFormatCodec>> streamFormats;
  // Each stream's packet times to microseconds.
  MicrosecondScales packetScales;
};

// The opening steps both owners run, over their core.

// libavformat's probing (avformat_find_stream_info, asked again while it
// answers EAGAIN), then the count of the streams the host sees; false when
// probing fails.
bool ProbeStreams(DemuxCore& core);
// Throws "Can't detect file duration", naming `input`, when opening has found
// no duration: an unset one is as undeterminable as a zero one.
void RequireDuration(const DemuxCore& core, const ioPath& input);
// The first decoding time of each stream below the core's count, read from the
// start of the input (libavformat keeps its own first_dts private), beginning
// with `first` when it is a packet already read there; the demuxer is rewound
// after. `audioVideoOnly`: other streams are not read meanwhile.
void MeasureFirstDts(DemuxCore& core, int64_t* firstDts, bool audioVideoOnly, AVPacket* first);
// Puts the demuxer back at the input's start: byte 0, or where a seek to time 0
// on any stream lands when the demuxer cannot seek by bytes. False (and logged
// at verbose level 11) when neither way gets there; the caller goes on from
// wherever the demuxer stands, as reading it from there is all that is left.
bool RewindToStart(AVFormatContext* context, const char* why);
// A program stream's first decoding time can precede its first presentation
// time (B-frames); each audio and video stream then starts at its decoding time.
void FixProgramStreamStartTimes(DemuxCore& core, AVPacket* first);
// Measures how fast video frames arrive during the first seconds, reading
// through `source` (the owner, so that the packets are timed as the host's),
// and replaces libavformat's frame rate where it is clearly off.
void VerifyFrameRates(DemuxCore& core, IParser& source);
// Gives audio and video streams without a bit rate one that adds up with the
// content's `size` in bytes and the duration, and notes them in
// core.bitrateEstimated.
void RecoverBitrates(DemuxCore& core, int64_t size);
// Gives a stream the bit rate its Matroska statistics tags tell (BPS, or
// NUMBER_OF_BYTES over DURATION, as mkvmerge writes them): measured over the
// whole stream, it beats what libavformat measured over its probing.
void BitratesFromStatistics(DemuxCore& core);

// Where a stream description's internal properties say that its bit rate is an
// estimate of RecoverBitrates ("1"), not the codec's, the container's or measured.
inline constexpr const char* kBitrateEstimatedProperty = "runtime.bitrate.estimated";

}  // namespace Talvek::Proc
