// Duration correction: judge libavformat's container duration against the
// file size, the bit rates and the streams' own durations, and scan the
// packets where none of them can be trusted.
#include <glog/logging.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Conf/Formats.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "file/FileReader.h"
#include "file/ParserFF.h"
#include "file/TailSeek.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kMaxBelievableUs = 86400000000;  // 24 hours
constexpr int64_t kOneSecondUs = 1000000;
constexpr int64_t kEstimateToleranceUs = 5000000;
constexpr int64_t kLargeFileBytes = 30000000;
constexpr int64_t kAssumedAudioBitrate = 128000;  // bits per second
constexpr double kAssumedFps = 25.0;
constexpr int64_t kScanTailBytes = 1000000;  // each scan pass starts this far before its tenth
constexpr int64_t kNearTailBytes = 131072;   // a scan by time tries this much of the tail first

// Back to the first packet the way opening left the demuxer for the scan.
void RewindForScan(AVFormatContext* context) {
  RewindToStart(context, "for the duration scan");
  avformat_flush(context);
}

// A stream's duration less its start time, in microseconds; <= 0 when unknown.
// (A duration the scan wrote is an end time; see ScanDuration.)
int64_t StreamLength(const AVStream* st) {
  if (st->duration == AV_NOPTS_VALUE || st->time_base.num <= 0 || st->time_base.den <= 0) return 0;
  const int64_t d = st->duration - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
  return av_rescale_q(d, st->time_base, AVRational{1, 1000000});
}

// The longest duration libavformat gives a stream, as a length, in microseconds.
int64_t LongestStreamDuration(const AVFormatContext* context) {
  int64_t longest = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0)
      continue;
    longest = std::max(longest, av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000}));
  }
  return longest;
}

// Matroska and QuickTime-family headers give the presentation's end on a time
// line from 0, not its length: a file whose streams start at 10 s with 4 s of
// content says 14 s. The host's time line starts at the first packet, so the
// duration is the end less the start. A QuickTime file may also give the
// length itself (no edit list); its streams' lengths tell which it is.
void TakeStartOffOfDuration(AVFormatContext* context, const ContainerTraits& traits) {
  const int64_t start = context->start_time;
  int64_t& duration = context->duration;
  if (start == AV_NOPTS_VALUE || start <= 0 || duration == AV_NOPTS_VALUE || duration <= start) return;
  if (traits.endIsNotLength) {
    duration -= start;
  } else if (traits.endMayNotBeLength) {
    const int64_t longest = LongestStreamDuration(context);
    if (longest > 0 && std::llabs(duration - start - longest) < std::llabs(duration - longest)) duration -= start;
  }
}

// |a - b| without overflow, for durations that may hold AV_NOPTS_VALUE.
bool DiffersByMoreThan(int64_t a, int64_t b, int64_t limit) {
  const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
  return (d < 0 ? -d : d) > limit;
}

}  // namespace

int64_t ParserFF::GetShortestStreamDuration() {
  AVFormatContext* context = Context();
  if (!context) return kMaxBelievableUs;
  const int best = BestStream(context, AVMEDIA_TYPE_VIDEO);
  int64_t shortest = kMaxBelievableUs;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    const AVCodecParameters* codec = st->codecpar;
    if (best >= 0 && static_cast<int>(i) != best && codec && codec->codec_type == AVMEDIA_TYPE_VIDEO) continue;
    if (IsAttachedPicture(st)) continue;
    const int64_t r = StreamLength(st);
    if (r > 0 && r < shortest) shortest = r;
  }
  return shortest;
}

int64_t ParserFF::MainContentDuration() {
  AVFormatContext* context = Context();
  if (!context) return 0;
  const int video = BestStream(context, AVMEDIA_TYPE_VIDEO);
  if (video >= 0) return std::max<int64_t>(StreamLength(context->streams[video]), 0);
  int64_t longest = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) longest = std::max(longest, StreamLength(st));
  }
  return longest;
}

void ParserFF::CorrectDuration() {
  if (!SettleDurationWithoutScan()) SettleDurationByScan();
}

namespace {

constexpr int kFrameSamples = 8;         // frames compared at each sampled place
constexpr int64_t kFrameSlackBytes = 4;  // padding and a CRC: what a constant bit rate's frames differ by
constexpr int64_t kSampleBytes = 65536;  // read at each place: room for the frames compared, at any rate
// The lengths of the frames libavcodec's MPEG audio parser finds in `bytes`,
// which begin anywhere in a stream of `codec`; the first may be a frame cut
// where the bytes begin and is left out, as is one the bytes end inside.
std::vector<int> FrameLengths(AVCodecID codec, const std::vector<unsigned char>& bytes) {
  std::vector<int> lengths;
  ParserContextPtr parser(av_parser_init(codec));
  CodecContextPtr context(avcodec_alloc_context3(nullptr));  // the parser API wants one
  if (!parser || !context) ThrowMemoryException(VZ_HERE, "Can't allocate an MPEG audio parser", 0);
  const uint8_t* data = bytes.data();
  int left = static_cast<int>(bytes.size());
  bool first = true;
  while (left > 0) {
    uint8_t* frame = nullptr;
    int frameBytes = 0;
    const int used = av_parser_parse2(parser.get(), context.get(), &frame, &frameBytes, data, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used <= 0) break;
    data += used;
    left -= used;
    if (frameBytes <= 0) continue;
    if (!first) lengths.push_back(frameBytes);
    first = false;
  }
  return lengths;
}

// Whether an MPEG audio file's frames change size (a variable bit rate) where
// libavformat took its duration from the first frame's bit rate alone: it
// finds no frame count (a Xing or VBRI header) in such a file. Frames at a
// quarter, a half and three quarters of the content are compared with the
// first of them. The frames are found in bytes read from the file itself: the
// demuxer's byte seeks would leave its index with times that later time
// seeks go by (a seek to the middle of a 60 s file landed at 15 s).
bool FrameSizesVary(const std::string& path, AVCodecID codec, int64_t size) {
  FileReader file(path);
  int reference = -1;
  for (int quarter = 1; quarter <= 3; ++quarter) {
    std::vector<int> lengths = FrameLengths(codec, file.Read(size * quarter / 4, kSampleBytes));
    if (lengths.size() > kFrameSamples) lengths.resize(kFrameSamples);
    for (const int bytes : lengths) {
      if (reference < 0) reference = bytes;
      if (std::abs(bytes - reference) > kFrameSlackBytes) return true;
    }
  }
  return false;
}

// The number of bytes an MP3's Xing or Info header says the stream has; -1
// without one (or without that field). The header sits in the first frame,
// after any ID3v2 tag, which the first kilobytes of the file hold.
int64_t XingStreamBytes(const std::string& path) {
  constexpr int64_t kHeadBytes = 65536;
  constexpr uint32_t kFramesField = 1, kBytesField = 2;
  FileReader file(path);
  const std::vector<unsigned char>& head = file.Read(0, kHeadBytes);
  auto word = [&head](size_t at) {
    return at + 4 <= head.size() ? (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
                                       (uint32_t{head[at + 2]} << 8) | uint32_t{head[at + 3]}
                                 : 0;
  };
  for (size_t at = 0; at + 16 <= head.size(); ++at) {
    const bool tag = (head[at] == 'X' && head[at + 1] == 'i' && head[at + 2] == 'n' && head[at + 3] == 'g') ||
                     (head[at] == 'I' && head[at + 1] == 'n' && head[at + 2] == 'f' && head[at + 3] == 'o');
    if (!tag) continue;
    const uint32_t flags = word(at + 4);
    if (flags & ~uint32_t{0xF}) continue;  // not the header's flags: text that spells the tag
    if (!(flags & kBytesField)) return -1;
    return word(at + 8 + ((flags & kFramesField) ? 4 : 0));
  }
  return -1;
}

// Where a Matroska file's segment ends by the size its header gives; -1 when
// the size is unknown (a live recording) or the header is not as expected.
int64_t MatroskaSegmentEnd(const std::string& path) {
  constexpr uint32_t kEbmlId = 0x1A45DFA3, kSegmentId = 0x18538067;
  FileReader file(path);
  const std::vector<unsigned char>& head = file.Read(0, 4096);
  size_t at = 0;
  // An element's id keeps its length marker; its size drops it. All ones is "unknown".
  auto readNumber = [&](bool keepMarker, bool* unknown) -> int64_t {
    if (at >= head.size() || head[at] == 0) return -1;
    int length = 1;
    while (!(head[at] & (0x80 >> (length - 1)))) ++length;
    if (at + length > head.size()) return -1;
    uint64_t value = keepMarker ? head[at] : head[at] & (0xFF >> length);
    bool allOnes = value == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
      value = (value << 8) | head[at + i];
      allOnes = allOnes && head[at + i] == 0xFF;
    }
    at += length;
    if (unknown) *unknown = !keepMarker && allOnes;
    return static_cast<int64_t>(value);
  };
  bool unknown = false;
  if (readNumber(true, nullptr) != kEbmlId) return -1;
  const int64_t ebmlSize = readNumber(false, &unknown);
  if (ebmlSize < 0 || unknown) return -1;
  at += static_cast<size_t>(ebmlSize);
  if (readNumber(true, nullptr) != kSegmentId) return -1;
  const int64_t segmentSize = readNumber(false, &unknown);
  if (segmentSize < 0 || unknown) return -1;
  return static_cast<int64_t>(at) + segmentSize;
}

}  // namespace

bool ParserFF::SettleDurationWithoutScan() {
  AVFormatContext* context = Context();
  const int64_t size = ContentSize();
  const int64_t shortest = GetShortestStreamDuration();
  int64_t& duration = context->duration;
  TakeStartOffOfDuration(context, traits);

  bool streamsUsable = shortest < kMaxBelievableUs;
  bool durationSuspect = duration > kMaxBelievableUs || duration <= 0;
  auto distrust = [&] {
    durationSuspect = true;
    streamsUsable = false;
  };

  if (traits.trustsLargeFlvHeader && !streamsUsable && !durationSuspect && size > kLargeFileBytes) return true;
  if (traits.distrustsHeader) distrust();
  if (context->nb_streams == 1 && traits.wavMayHoldMp3 && context->streams[0]->codecpar->codec_id == AV_CODEC_ID_MP3)
    distrust();
  if (traits.mp3FrameSizesMatter && context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && size > 0) {
    const int audio = BestStream(context, AVMEDIA_TYPE_AUDIO);
    const bool varies =
        audio >= 0 && FrameSizesVary(inputPath.utf8string(), context->streams[audio]->codecpar->codec_id, size);
    // Back to the first packet, where the scan and the rest of probing read from.
    firstPacket.DropPending();
    if (av_seek_frame(context, -1, firstPacket.Known() && firstPacket.Pos() >= 0 ? firstPacket.Pos() : 0,
                      AVSEEK_FLAG_BYTE) < 0)
      RewindForScan(context);
    if (varies) distrust();
  }
  // libavformat estimated durations from a size that counts the padding.
  if (contentEnd > 0) distrust();
  // A file cut short (a download or a copy that stopped) lasts as far as its
  // packets go, not as long as its header says.
  if (ContentTruncated()) distrust();

  int64_t totalBitrate = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    const AVCodecParameters* c = st->codecpar;
    if (!c) continue;
    if (c->bit_rate != 0) {
      totalBitrate += c->bit_rate;
    } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
      totalBitrate += kAssumedAudioBitrate;
    } else if (c->codec_type == AVMEDIA_TYPE_VIDEO && c->width > 0 && c->height > 0) {
      const double fps =
          st->avg_frame_rate.den != 0 ? double(st->avg_frame_rate.num) / st->avg_frame_rate.den : kAssumedFps;
      totalBitrate += Conf::GetDefaultVideoBitrate(Conf::CodecIDToTextID(c->codec_id), c->width, c->height, fps, -1);
    }
  }

  if (size > 0) {
    totalBitrate = std::max(totalBitrate, context->bit_rate);
    int64_t estimate = 0;
    if (totalBitrate > 0)
      estimate = av_rescale(8000000, size, totalBitrate);
    else
      durationSuspect = true;
    if (traits.durationFromSize) {
      duration = estimate;
      return true;
    }
    if (DiffersByMoreThan(estimate, duration, kEstimateToleranceUs)) {
      if (!streamsUsable && !durationSuspect && traits.trustsLargeFlvHeader) durationSuspect = true;
      if (size <= kLargeFileBytes && traits.smallFileLengthFromScan) distrust();
    }
  }

  if (shortest >= kOneSecondUs || traits.shortStreamsStand) {
    if (!durationSuspect) return true;
    if (streamsUsable) {
      // A short side stream (a commentary, a jingle) does not end the file.
      duration = std::max(shortest, MainContentDuration());
      return true;
    }
  }
  return false;
}

bool ParserFF::ContentTruncated() {
  AVFormatContext* context = Context();
  const int64_t size = ContentSize();
  if (size <= 0) return false;
  switch (traits.kind) {
    case ContainerKind::QuickTime:
      // The sample tables say where every sample lies.
      for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* st = context->streams[i];
        const int entries = avformat_index_get_entries_count(st);
        const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
        if (last && last->pos + last->size > size) return true;
      }
      return false;
    case ContainerKind::Matroska: {
      // The segment's size, where the muxer wrote it, says where the file ends.
      const int64_t declared = MatroskaSegmentEnd(inputPath.utf8string());
      return declared > 0 && declared > size;
    }
    case ContainerKind::Mp3: {
      // The ID3v1 tag at the end and a little slack are not stream bytes.
      constexpr int64_t kSlackBytes = 1024;
      const int64_t declared = XingStreamBytes(inputPath.utf8string());
      return declared > 0 && declared > size + kSlackBytes;
    }
    default:
      return false;
  }
}

void ParserFF::SettleDurationByScan() {
  int64_t& duration = Context()->duration;
  // What the container says, as SettleDurationWithoutScan left it.
  const int64_t containerDuration = duration;
  duration = ScanDuration();
  // A short file whose packets carry no time stamps (some WAVs) keeps what its
  // container says rather than losing its duration altogether.
  if (duration <= 0 && containerDuration > 0 && containerDuration <= kMaxBelievableUs) duration = containerDuration;
}

int64_t ParserFF::ScanDuration() {
  AVFormatContext* context = Context();
  const int64_t size = ContentSize();
  const bool maySeek = context->iformat && (context->iformat->flags & AVFMT_TS_DISCONT);

  const bool seeksByTime = traits.tailByTime;

  int64_t ends[kMaxStreams];
  bool timedStream[kMaxStreams];
  int packets = 0;
  bool finished = false;
  Compat::PacketPtr packet = ScratchPacket();
  // From the file's start, the durations of a stream's packets add up to its
  // end even where none of them carries a time (raw elementary streams).
  auto readToEnd = [&](bool fromStart) {
    std::fill(std::begin(ends), std::end(ends), 0);
    std::fill(std::begin(timedStream), std::end(timedStream), false);
    packets = 0;
    bool timed = false;
    while (av_read_frame(context, packet.get()) >= 0) {
      ++packets;
      const int index = packet->stream_index;
      if (index >= 0 && static_cast<unsigned>(index) < kMaxStreams) {
        const int64_t duration = Compat::PacketDuration(packet.get());
        if (packet->pts != AV_NOPTS_VALUE) {
          ends[index] = packet->pts + duration;
          timedStream[index] = timed = true;
        } else if (ends[index] > 0) {
          ends[index] += duration;
        } else if (packet->dts != AV_NOPTS_VALUE) {
          // A stream with decoding times only (raw MPEG video) starts from one.
          ends[index] = packet->dts + duration;
          timedStream[index] = timed = true;
        } else if (fromStart && duration > 0) {
          ends[index] = duration;
          timedStream[index] = timed = true;
        }
      }
      av_packet_unref(packet.get());
    }
    return timed;
  };
  auto allTimed = [&] {
    return std::all_of(timedStream, timedStream + std::min(context->nb_streams, kMaxStreams), [](bool t) { return t; });
  };
  // The ends are those of the last packets, which a shorter tail holds as well
  // when every stream has a time in it; only otherwise is the wider tail read.
  if (seeksByTime && size - kNearTailBytes > std::max<int64_t>(size - kScanTailBytes, 0) &&
      std::max<int64_t>(size - kScanTailBytes, 0) > 0 && SeekToTailByTime(context, size - kNearTailBytes, size))
    finished = readToEnd(false) && allTimed();
  for (int k = 10; k >= 1 && !finished; --k) {
    const int64_t position = std::max<int64_t>(av_rescale(size, k, 10) - kScanTailBytes, 0);
    // A byte seek that fails leaves the demuxer where it is: this pass then reads from there.
    if (position > 0 && maySeek && av_seek_frame(context, -1, position, AVSEEK_FLAG_BYTE) < 0)
      VLOG(31) << "The duration scan could not seek to byte " << position << "\n";
    const bool fromTail = k == 10 && position > 0 && seeksByTime && SeekToTailByTime(context, position, size);
    // Without a seek the first read starts where the demuxer stands: at the first packet.
    bool timed = readToEnd(!maySeek && !fromTail && k == 10);
    if (fromTail && !allTimed()) {
      // A stream ended before the tail (or never had a time): only the whole file tells where.
      VLOG(31) << "A stream ends before the last part of the file; scanning all of it\n";
      RewindForScan(context);
      timed = readToEnd(true);
    }
    finished = position == 0 || timed;
  }

  if (finished) {
    // Opening rewinds once more after this (to the first packet); this seek only
    // takes the demuxer out of the tail. Stream 0 must exist: libavformat does not check.
    if (context->nb_streams > 0 && av_seek_frame(context, 0, 0, 0) < 0)
      VLOG(31) << "The duration scan could not seek back from the tail\n";
    for (unsigned i = 0; i < context->nb_streams && i < kMaxStreams; ++i) {
      AVStream* st = context->streams[i];
      int64_t end = ends[i];
      if (st->codecpar->codec_id == AV_CODEC_ID_GIF) {
        const boost::intrusive_ptr<Conf::IFormatCodec> format = core.CreateStreamFormat(i);
        if (format->GetKind() == Conf::IFormatCodec::Kind::Video && packets == 1) {
          const boost::rational<int64_t> fps = format->GetProperty()[Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
          if (fps.denominator() <= 0 || fps.numerator() == 0) {
            st->duration = AV_NOPTS_VALUE;
            continue;
          }
          // One frame shown for its frame time, in 1/100 s ticks of GIF.
          end = 100 * fps.denominator() / fps.numerator();
        } else if (end == 0) {
          end = 1;
        }
      }
      st->duration = end;
    }
  }

  const int64_t shortest = GetShortestStreamDuration();
  if (shortest == kMaxBelievableUs) return 0;
  // The file lasts as long as its main content, however short a side stream is.
  return std::max(shortest, MainContentDuration());
}

}  // namespace Talvek::Proc
