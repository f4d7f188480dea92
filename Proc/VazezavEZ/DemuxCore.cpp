// The demuxer core's lifecycle, queries and packet reading, and the short
// opening steps that files and titles both run: probing, the duration's check,
// first decoding times, program-stream start times and bit rates.
#include "DemuxCore.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "Media/PacketShells.h"
#include "file/AudioVideoOnly.h"
#include "file/FirstPacket.h"

namespace Talvek::Proc {
namespace {

// Bounds the read that recovers first decoding times of program streams.
constexpr int kFirstDtsPacketLimit = 1000;

// Bit rates recovered from the content's size and length, in bits per second.
constexpr int64_t kSharedAudioBitrate = 256000;    // an audio stream's beside video, or when nothing tells
constexpr int64_t kDefaultVideoBitrate = 4000000;  // when the size and length tell nothing
// The estimated total is held at or above this floor before the known rates are taken off it, so a
// tiny size over a long duration still starts from a positive total.
constexpr int64_t kMinTotalBitrate = 1024;
constexpr int64_t kMaxTotalBitrate = 2147483647;  // INT32_MAX: a stream's share is 32 bits

}  // namespace

// True for cover art that a container carries as a video stream; a null stream counts as no
// picture, so callers need not check first.
bool IsAttachedPicture(const AVStream* st) { return st && (st->disposition & AV_DISPOSITION_ATTACHED_PIC); }

// Gives an index, or a negative value when the type has no usable stream; that may be
// libavformat's error code as well as -1, so test for below zero. The recursion is one level deep,
// since the video case passes no related stream.
int BestStream(AVFormatContext* context, AVMediaType type) {
  if (!context) return -1;
  // A transport stream may carry several services: the main sound and
  // subtitles are those of the main picture's own program, where it has any.
  const int related = type == AVMEDIA_TYPE_VIDEO ? -1 : BestStream(context, AVMEDIA_TYPE_VIDEO);
  const int best = av_find_best_stream(context, type, -1, related, nullptr, 0);
  if (best < 0 || !IsAttachedPicture(context->streams[best])) return best;
  // Cover art won, so the first real stream of the type is taken instead. A music file whose only
  // video stream is its cover gets -1 here, which lets MainStream go on to the audio.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == type && !IsAttachedPicture(st)) return static_cast<int>(i);
  }
  return -1;
}

// Throws when memory runs out, so the result is never null.
PacketPtr ScratchPacket() {
  PacketPtr packet = NewPacket();
  if (!packet) ThrowMemoryException(VZ_HERE, "Can't allocate a packet", static_cast<int>(sizeof(AVPacket)));
  return packet;
}

MediaType MediaTypeOf(const AVCodecParameters* codec) {
  if (!codec) return MEDIA_TYPE_OTHER;
  switch (codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return MEDIA_TYPE_VIDEO;
    case AVMEDIA_TYPE_AUDIO:
      return MEDIA_TYPE_AUDIO;
    case AVMEDIA_TYPE_SUBTITLE:
      return IsTextSubtitle(codec->codec_id) ? MEDIA_TYPE_SUBTITLE_TEXT : MEDIA_TYPE_SUBTITLE_BITMAP;
    default:
      return MEDIA_TYPE_OTHER;
  }
}

// Makes the core ready for a newly opened container. The stream count stays 0 until ProbeStreams
// sets it, and until then Stream() answers null for every index. A firstPacketPos of -1 marks that
// no position has been noted yet.
void DemuxCore::Start(const boost::shared_ptr<AVFormatContextContainer>& container) {
  formatContext = container;
  streamCount = 0;
  firstPacketPos = -1;
  streamFormats.clear();
  rateMeasured.clear();
  bitrateEstimated.clear();
  bitrateFromTags.clear();
}

// Both bounds matter: streamCount is capped at kMaxStreams and fixed at probing, while nb_streams
// is libavformat's own count and can be larger.
AVStream* DemuxCore::Stream(unsigned index) const {
  AVFormatContext* context = Context();
  if (!context || index >= streamCount || index >= context->nb_streams) return nullptr;
  return context->streams[index];
}

int64_t DemuxCore::Duration() const {
  AVFormatContext* context = Context();
  return context ? context->duration : 0;
}

MediaType DemuxCore::StreamType(unsigned index) const {
  const AVStream* st = Stream(index);
  return MediaTypeOf(st ? st->codecpar : nullptr);
}

// Tries video, then audio, then subtitles. With streams present but none of them usable, as when
// there is only cover art, it falls back to index 0; -1 means there is no context or no stream at
// all.
int DemuxCore::MainStream() const {
  AVFormatContext* context = Context();
  if (!context || context->nb_streams == 0) return -1;
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    const int best = BestStream(context, type);
    if (best >= 0) return best;
  }
  return 0;
}

// Returns the next packet whose stream is below streamCount, or null when reading ends or fails. A
// packet held in `first` is delivered before anything new is read, so that reading ahead loses
// nothing.
PacketPtr DemuxCore::ReadKnownPacket(int eagainRetries, FirstPacket* first) {
  AVFormatContext* context = Context();
  if (!context) return nullptr;
  // A structure a released host packet left behind, when there is one. Out of
  // memory, the input is not at its end: null would say it is.
  Compat::PacketPtr read(PacketShells::Take());
  if (!read) read = ScratchPacket();
  // The retry count belongs to the whole call: packets skipped in between do not reset it. With
  // eagainRetries at 0 the first EAGAIN already ends the read.
  for (int retries = 0;;) {
    if (first && first->Pending()) {
      av_packet_move_ref(read.get(), first->TakePending().get());
    } else if (const int result = av_read_frame_fixed(context, read.get()); result < 0) {
      if (result == AVERROR(EAGAIN) && retries++ < eagainRetries) continue;
      return nullptr;
    }
    // Noted before the stream check, so a packet that is then dropped still sets the position. A
    // packet with an unknown position (-1) leaves it open for the next one.
    if (firstPacketPos < 0) firstPacketPos = read->pos;
    if (first && first->NotingNextRead()) first->NoteRead(*read);
    if (read->stream_index >= 0 && static_cast<unsigned>(read->stream_index) < streamCount) break;
    VLOG(11) << "Error: Packet with wrong stream ID = " << read->stream_index
             << " is read, maxStreamID=" << static_cast<unsigned>(context->nb_streams - 1) << "\n";
    av_packet_unref(read.get());
  }
  // The packet read is the one handed out: libavformat's buffer is reference
  // counted and nobody else holds it, so copying it would only cost time.
  if (!read->buf && av_packet_make_refcounted(read.get()) < 0)
    ThrowMemoryException(VZ_HERE, "Can't allocate a packet's data", read->size);
  return read;
}

// Needs a packet from ReadKnownPacket or one as well checked: its stream index is used here
// without a bounds test.
boost::intrusive_ptr<IDataPacket> DemuxCore::HostPacket(PacketPtr packet) {
  const unsigned index = static_cast<unsigned>(packet->stream_index);
  const AVStream* st = Context()->streams[index];
  const MicrosecondScale& toMicros = packetScales.For(index, st->time_base);
  const int64_t pts = toMicros(packet->pts);
  const int64_t dts = toMicros(packet->dts);
  const int64_t duration = toMicros(packet->duration);

  // The host packet owns it from here.
  return DataPacketFF::Create(packet.release(), MediaTypeOf(st->codecpar), pts, dts, duration);
}

bool ProbeStreams(DemuxCore& core) {
  AVFormatContext* context = core.Context();
  int result;
  do {
    result = avformat_find_stream_info(context, nullptr);
  } while (result == AVERROR(EAGAIN));
  if (result < 0) {
    VLOG(11) << "Error: could not find codec parameters\n";
    return false;
  }
  // The cap is what lets arrays of kMaxStreams entries, such as the one in
  // FixProgramStreamStartTimes, be indexed by any stream below streamCount.
  core.streamCount = std::min<unsigned>(context->nb_streams, kMaxStreams);
  Compat::RestoreRotateTags(context);
  return true;
}

// Duration() gives 0 without a context, so a core that has none is refused here too.
void RequireDuration(const DemuxCore& core, const ioPath& input) {
  const int64_t duration = core.Duration();
  if (duration != 0 && duration != AV_NOPTS_VALUE) return;
  VLOG(11) << "Can't determine duration of clip!\n";
  ThrowParserException(VZ_HERE, "Can't detect file duration",
                       ErrorEntries()
                           .Code(TRANSCODING_ERROR_NO_DURATION)
                           .Filename(input.utf8string())
                           .Muxer(core.formatName)
                           .Stream(static_cast<int>(core.streamCount)));
}

// Reads packets from the current position to fill firstDts, which needs room for streamCount
// entries, then returns the input to its start. The inner block ends the stream restriction before
// the rewind.
void MeasureFirstDts(DemuxCore& core, int64_t* firstDts, bool audioVideoOnly, AVPacket* first) {
  AVFormatContext* context = core.Context();
  {
    std::optional<AudioVideoOnly> only;
    if (audioVideoOnly) only.emplace(context);
    Compat::ReadFirstDts(context, firstDts, core.streamCount, kFirstDtsPacketLimit, first);
  }
  RewindToStart(context, "after measuring the first decoding times");
  avformat_flush(context);
}

// Seeks to byte 0 first, then by time for formats that refuse byte seeks; the open range around 0
// accepts whatever point the demuxer can reach. On failure the read position is not at the start.
bool RewindToStart(AVFormatContext* context, const char* why) {
  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return true;
  if (avformat_seek_file(context, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  VLOG(11) << "Can't go back to the start " << why << "\n";
  return false;
}

void FixProgramStreamStartTimes(DemuxCore& core, AVPacket* first) {
  // Only audio and video start before their first presentation.
  AVFormatContext* context = core.Context();
  int64_t firstDts[kMaxStreams];
  MeasureFirstDts(core, firstDts, true, first);
  for (unsigned i = 0; i < core.streamCount; ++i) {
    AVStream* st = context->streams[i];
    // A start time is only ever moved earlier: 7200 with a first decoding time of 3600 becomes
    // 3600, while a later decoding time or an unknown value on either side changes nothing.
    if (firstDts[i] != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE && firstDts[i] < st->start_time)
      st->start_time = firstDts[i];
  }
}

// Estimates the missing audio and video rates from what size and duration leave after the known
// ones. For 45,000,000 bytes in 60 seconds the total is 6,000,000 bits per second; with one audio
// and one video stream missing, the audio gets 256,000 and the video 5,744,000.
void RecoverBitrates(DemuxCore& core, int64_t size) {
  AVFormatContext* context = core.Context();
  int64_t total = 0;
  const int64_t duration = core.Duration();
  if (duration > 0) {
    const int64_t bytesPerSecond = av_rescale(size, 1000000, duration);
    // Compared before multiplying, so the product by 8 cannot overflow.
    total = bytesPerSecond > kMaxTotalBitrate / 8 ? kMaxTotalBitrate : bytesPerSecond * 8;
    total = std::clamp(total, kMinTotalBitrate, kMaxTotalBitrate);
  }

  int missingAudio = 0, missingVideo = 0;
  for (unsigned i = 0; i < core.streamCount; ++i) {
    const AVCodecParameters* c = context->streams[i]->codecpar;
    if (c->bit_rate > 0) {
      // Every stream with a known rate counts, subtitles and data included. The total can fall to
      // zero or below, which leads to the default rates at the end.
      total -= c->bit_rate;
    } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++missingAudio;
    } else if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++missingVideo;
    }
  }
  const int missing = missingAudio + missingVideo;
  // Leaves bitrateEstimated untouched, so after Start it is still empty and not a list of false
  // values.
  if (missing == 0) return;
  VLOG(31) << "Some streams have wrong bitrate. Trying to recover them...\n";

  core.bitrateEstimated.assign(core.streamCount, false);
  auto fill = [&](AVMediaType type, int64_t value) {
    for (unsigned i = 0; i < core.streamCount; ++i) {
      AVCodecParameters* c = context->streams[i]->codecpar;
      // Rates already known are kept. A share that rounds down to 0 is not marked as estimated.
      if (c->codec_type == type && c->bit_rate == 0) {
        c->bit_rate = value;
        core.bitrateEstimated[i] = value > 0;
      }
    }
  };

  if (total > 0) {
    const int32_t share = static_cast<int32_t>(total / missing);
    // A share of at least 256,000 for each missing stream guarantees that the videos also keep at
    // least that much once the audio is taken off. At a total of 400,000 for two streams the share
    // is 200,000, and both get it.
    if (missingAudio > 0 && missingVideo > 0 && share >= kSharedAudioBitrate) {
      fill(AVMEDIA_TYPE_AUDIO, kSharedAudioBitrate);
      total -= kSharedAudioBitrate * missingAudio;
      fill(AVMEDIA_TYPE_VIDEO, total / missingVideo);
    } else {
      fill(AVMEDIA_TYPE_AUDIO, share);
      fill(AVMEDIA_TYPE_VIDEO, share);
    }
    return;
  }
  VLOG(31) << "Can't determine total bitrate! Default values are used!\n";
  fill(AVMEDIA_TYPE_VIDEO, kDefaultVideoBitrate);
  fill(AVMEDIA_TYPE_AUDIO, kSharedAudioBitrate);
}

// Takes rates from the statistics tags in the stream's metadata, replacing any rate the stream
// already had. Streams without usable tags keep theirs and stay unmarked.
void BitratesFromStatistics(DemuxCore& core) {
  AVFormatContext* context = core.Context();
  core.bitrateFromTags.assign(core.streamCount, false);
  for (unsigned i = 0; context && i < core.streamCount && i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    AVCodecParameters* c = st->codecpar;
    if (c->codec_type != AVMEDIA_TYPE_VIDEO && c->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // mkvmerge writes the tags with the track's language ("BPS-eng"); a
    // DURATION goes with the NUMBER_OF_BYTES of its own language, not with the
    // one libavformat's muxer writes bare.
    auto find = [st](const std::string& key) -> const AVDictionaryEntry* {
      const AVDictionaryEntry* entry = av_dict_get(st->metadata, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
      return entry
                 ? entry
                 : av_dict_get(st->metadata, (key + "-").c_str(), nullptr, AV_DICT_IGNORE_SUFFIX | AV_DICT_MATCH_CASE);
    };
    // Accepts only a whole positive decimal number; trailing text, overflow, zero and an empty
    // value all give -1.
    auto number = [](const char* text) -> int64_t {
      if (!text || !*text) return -1;
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(text, &end, 10);
      return errno == 0 && end && *end == '\0' && value > 0 ? value : -1;
    };
    const AVDictionaryEntry* bps = find("BPS");
    int64_t rate = bps ? number(bps->value) : -1;
    const AVDictionaryEntry* bytes = rate > 0 ? nullptr : find("NUMBER_OF_BYTES");
    if (bytes && number(bytes->value) > 0) {
      // The suffix carries the language over: "NUMBER_OF_BYTES-eng" leaves "-eng", so
      // "DURATION-eng" is looked up.
      const std::string suffix = std::string(bytes->key).substr(std::strlen("NUMBER_OF_BYTES"));
      const AVDictionaryEntry* duration =
          av_dict_get(st->metadata, ("DURATION" + suffix).c_str(), nullptr, AV_DICT_MATCH_CASE);
      int hours = 0, minutes = 0;
      double seconds = 0;
      if (duration && std::sscanf(duration->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3) {
        const double total = hours * 3600.0 + minutes * 60.0 + seconds;
        // 45,000,000 bytes with a duration of "00:01:00.0" make 60 seconds and 6,000,000 bits per
        // second. A zero duration leaves the rate unset and avoids the division.
        if (total > 0) rate = std::llround(static_cast<double>(number(bytes->value)) * 8 / total);
      }
    }
    if (rate > 0) {
      c->bit_rate = rate;
      core.bitrateFromTags[i] = true;
    }
  }
}

}  // namespace Talvek::Proc
