// ParserFF: the host's parser for one media file, over libavformat.
//
// The factory constructs it and calls Open, which probes the file and repairs
// what libavformat gets wrong (container name, duration, frame rates, bit
// rates, restarting time stamps of program streams). The host then asks for
// the container and stream descriptions and reads packets, seeking in between;
// packet times reach it in microseconds on one time line that starts at 0.
//
// It owns a DemuxCore (DemuxCore.h), as the title parser owns one of its own:
// the context, the streams the host sees, their descriptions and packet
// reading. What only a file has stays here: the container traits, the zero
// padding, the first packet, a recording's time line, the text copy.
//
// The implementation is split by concern: ParserFF.cpp (lifecycle and queries),
// ParserOpen.cpp (opening, as OpeningPlan.h plans it from ContainerTraits.h),
// FirstPacket.h, PacketReading.cpp, Seeking.cpp, Timeline.h, Duration.cpp and
// TailSeek.h, Padding.cpp, SubtitleText.cpp and TextCopy.h.
//
// Calls on one parser come one at a time (the host serialises them); different
// parsers may run on different threads.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Conf/Format.h"
#include "Core/ioPath.h"
#include "DemuxCore.h"
#include "FFmpegDeleters.h"
#include "FormatContext.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "SeekLanding.h"
#include "file/ContainerTraits.h"
#include "file/FirstPacket.h"
#include "file/TextCopy.h"
#include "file/Timeline.h"

namespace Talvek::Proc {

// Whether `part` occurs in `text` (a demuxer's or a file's name, which may be null).
// The one test the parser applies to names, as libavformat names families of
// formats by shared parts ("mov,mp4,m4a,...", "matroska,webm").
bool NameContains(const char* text, const char* part);
inline bool NameContains(const std::string& text, const char* part) { return NameContains(text.c_str(), part); }

// Key/value pairs appended to an input path behind IFormatFile::POSTFIX_ADDITIONAL_PARAMS.
using AdditionalParams = std::map<std::string, std::string>;

// Cuts the parameters off `path` (in place) and returns them. A piece without
// "=", with an empty key or an empty value is ignored; a later key wins.
AdditionalParams CutAdditionalParams(std::string& path);

// What the file parser keeps per stream, in the stream's time base. Fixed-size
// per parser (kMaxStreams of them), so reading never allocates for it.
struct StreamState {
  // Where the last Seek asked this stream to be: the first packet read after it
  // that has no pts gets this one (PacketReading.cpp). Written by Seeking.cpp,
  // and set to 0 when opening rewinds (ParserOpen.cpp).
  int64_t seekTarget = 0;
  // The container's start time, taken off every packet so that the host's time
  // line starts at 0 (set by ParserOpen.cpp, used by PacketReading.cpp).
  int64_t startOffset = 0;
  // The decoding time of the last packet read: the demuxer's current position,
  // which libavformat no longer makes public (PacketReading.cpp writes it;
  // Seeking.cpp reads it and forgets it after every seek).
  int64_t lastReadDts = AV_NOPTS_VALUE;
};

class ParserFF : public virtual IParser {
 public:
  ParserFF();
  ~ParserFF() override;
  ParserFF(const ParserFF&) = delete;
  ParserFF& operator=(const ParserFF&) = delete;

  long AddRef() override;
  long GetRefCount() const override;
  long Release() override;

  int64_t GetDuration() override;
  int64_t GetFileSize() override;
  boost::intrusive_ptr<Conf::IFormatFile> GetFormat() override;
  unsigned GetStreamCount() override;
  MediaType GetStreamType(unsigned index) override;
  boost::intrusive_ptr<Conf::IFormatCodec> GetStreamFormat(unsigned index) override;
  int GetMainStream() override;
  void Seek(unsigned stream, int64_t time) override;
  boost::intrusive_ptr<IDataPacket> ReadPacket() override;
  Core::Property GetSourceInfo() override;

  // The next packet with times in its stream's time base, owned by the caller
  // (av_packet_free); null at the end of the input or on a read error.
  PacketPtr ReadRawPacket();
  // The duration step of a file whose plan takes no other: what the headers,
  // sizes and bit rates settle, else a scan of the packets.
  void CorrectDuration();

  // Throws ParserException on failure; the object is then only fit for release.
  void Open(boost::intrusive_ptr<IDataInput> input);
  bool FindStreamInfo();
  int64_t GetShortestStreamDuration();
  // How long the main content lasts: the main video stream, or without video
  // the longest audio stream; 0 when unknown. Microseconds.
  int64_t MainContentDuration();

 protected:
  AVFormatContext* Context() const { return core.Context(); }

  // Scans a recording's time line (Timeline.h) and takes its length; false when it has none.
  bool ScanTimeline();
  int64_t ScanDuration();
  // CorrectDuration in two halves: what the headers, sizes and bit rates settle
  // (false when only a scan of the packets can), and the scan.
  bool SettleDurationWithoutScan();
  // Whether the file ends before the content its container describes.
  bool ContentTruncated();
  void SettleDurationByScan();
  ioPath ConvertUnicodeInput(const ioPath& path);
  void ApplySubtitleCharset(const AdditionalParams& params);
  // FindStreamInfo's end for an input that cannot be read twice (FIFOs, devices).
  bool SettleReadOnceInput();
  // The last step of opening: back to the start, so that reading hands out
  // every packet of the input once.
  void RewindAfterProbing();
  // Probes the file again, further, when probing left streams without parameters.
  void ProbeFurther();
  // The file's chapters in microseconds on the host's time line.
  void PutChaptersOnTimeLine();
  // Finds zero padding behind the content of a regular file (contentEnd) and
  // keeps libavformat's reads out of it. Padding.cpp.
  void FindContentEnd();
  // Stops libavformat's reads past byte `limit` unless its demuxer already
  // stands there. Padding.cpp.
  void LimitReads(int64_t limit);
  // The bytes that hold the content: the file size less any zero padding.
  // Durations, bit rates and byte seeks are measured with it.
  int64_t ContentSize();
  // Whether the demuxer still has a packet to give (reads it).
  bool PacketFollows();
  // Seeks `stream` to `time` (µs) by a search that reads where it lands
  // (SeekLanding.h); false when no seek could be made.
  bool LandByReading(unsigned stream, int64_t time);
  // The demuxer's own seek of `stream` to `time` (µs), at or before it; false when it fails.
  bool SeekDemuxer(unsigned stream, int64_t time);
  // Every stream back at time 0 with no packet read: what a seek to the start leaves.
  void ForgetReadPositions();

  RefCountImpl refCount;
  boost::intrusive_ptr<IDataInput> dataInput;
  // The context, the streams the host sees, their descriptions and packet reading.
  DemuxCore core;
  StreamState streams[kMaxStreams];
  // The first packet the input gives after probing, and the rewind to it (FirstPacket.h).
  FirstPacket firstPacket;
  // The clock of a program or transport stream with any name was found to run
  // back or leap (files joined end to end): it is read as a recording.
  bool joinedFiles = false;
  // A seek without an index to go by, and the packets it read ahead.
  SeekLanding landing;
  int64_t contentEnd = -1;  // bytes; -1: no padding found
  ContainerTraits traits;   // made once by Open (ContainerTraits.h)
  // The user's file (the path cut of its parameters), which descriptions and
  // errors name; libavformat reads textCopy instead when isTempInput is set.
  bool isTempInput = false;
  ioPath inputPath;
  std::unique_ptr<TextCopy> textCopy;
  // A recording's time line, once scanned.
  std::optional<ProgramStreamTimeline> timeline;
};

}  // namespace Talvek::Proc
