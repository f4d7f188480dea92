// ParserFF: the host's parser for one media file, over libavformat.
//
// The factory constructs it and calls Open, which probes the file and repairs
// what libavformat gets wrong (container name, duration, frame rates, bit
// rates, restarting time stamps of program streams). The host then asks for
// the container and stream descriptions and reads packets, seeking in between;
// packet times reach it in microseconds on one time line that starts at 0.
//
// The implementation is split by concern: ParserFF.cpp (lifecycle and queries),
// ParserOpen.cpp, PacketReading.cpp, Seeking.cpp, Timeline.cpp, FrameRates.cpp,
// FormatDescription.cpp, StreamDescription.cpp, Duration.cpp, SubtitleText.cpp.
//
// Calls on one parser come one at a time (the host serialises them); different
// parsers may run on different threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Conf/Format.h"
#include "Core/ioPath.h"
#include "FormatContext.h"
#include "MicrosecondScale.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "TextCopy.h"

namespace Talvek::Proc {

// Per-stream tables hold this many entries; streams from this index on are ignored.
constexpr unsigned kMaxStreams = 1024;

// One continuous byte range of a program stream and what to add to its times.
struct TimelineSegment {
  int64_t firstTs = AV_NOPTS_VALUE;  // 90 kHz ticks
  int64_t lastTs = AV_NOPTS_VALUE;
  int64_t offset = 0;
  int64_t startPos = -1;  // bytes
  int64_t endPos = -1;
};

// Key/value pairs appended to an input path behind IFormatFile::POSTFIX_ADDITIONAL_PARAMS.
using AdditionalParams = std::map<std::string, std::string>;

// Cuts the parameters off `path` (in place) and returns them. A piece without
// "=", with an empty key or an empty value is ignored; a later key wins.
AdditionalParams CutAdditionalParams(std::string& path);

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
  virtual AVPacket* ReadRawPacket();
  virtual bool CorrectDuration();

  // Throws ParserException on failure; the object is then only fit for release.
  void Open(boost::intrusive_ptr<IDataInput> input);
  bool FindStreamInfo();
  int64_t GetShortestStreamDuration();
  boost::intrusive_ptr<Conf::IFormatCodec> CreateStreamFormat(unsigned index);

 protected:
  AVFormatContext* Context() const { return formatContext.Context(); }
  // The stream at `index` below streamCount, or null.
  AVStream* Stream(unsigned index) const;

  // The next packet of a stream below streamCount, owned by the caller; packets
  // of other streams are logged and skipped. A read answering EAGAIN is retried
  // up to `eagainRetries` times. Records the first packet's position.
  AVPacket* ReadKnownPacket(int eagainRetries);
  bool ScanTimeline();
  void VerifyFrameRates();
  int64_t ScanDuration();
  void RecoverBitrates();
  ioPath ConvertUnicodeInput(const ioPath& path);
  void ApplySubtitleCharset(const AdditionalParams& params);
  void FixProgramStreamStartTimes();
  // FindStreamInfo's end for an input that cannot be read twice (FIFOs, devices).
  bool SettleReadOnceInput();
  // The first decoding time of each stream, read from the start of the input
  // (libavformat keeps its own first_dts private); the demuxer is rewound after.
  void MeasureFirstDts(int64_t* firstDts);

  RefCountImpl refCount;
  boost::intrusive_ptr<IDataInput> dataInput;
  AVFormatContextSP formatContext;
  std::string formatName;
  uint32_t streamCount = 0;
  int64_t seekTargets[kMaxStreams];
  int64_t streamStartOffsets[kMaxStreams];
  int64_t firstPacketPos = -1;
  bool isSwf = false;
  bool isImageContainer = false;
  bool isVob = false;
  bool isVro = false;
  bool isMpegTs = false;
  std::vector<boost::intrusive_ptr<Conf::IFormatCodec>> streamFormats;
  // The user's file (the path cut of its parameters), which descriptions and
  // errors name; libavformat reads textCopy instead when isTempInput is set.
  bool isTempInput = false;
  ioPath inputPath;
  std::unique_ptr<TextCopy> textCopy;
  const AVCodecDescriptor* subtitleDescriptors[kMaxStreams];
  int32_t currentSegment = -1;
  std::vector<TimelineSegment> segments;
  // The decoding time of the last packet read per stream, in its time base: the
  // demuxer's current position, which libavformat no longer makes public.
  int64_t lastReadDts[kMaxStreams];
  // Each stream's packet times to microseconds (PacketReading.cpp).
  MicrosecondScales packetScales;
};

}  // namespace Talvek::Proc
