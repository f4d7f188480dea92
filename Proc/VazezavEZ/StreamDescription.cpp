// Stream descriptions: built on first demand from the stream's parameters,
// cached for the core's life.
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "Conf/Formats.h"
#include "Core/Exceptions.h"
#include "DemuxCore.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "file/Metadata.h"

namespace Talvek::Proc {
namespace {

using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecSubtitle;
using Conf::IFormatCodecVideo;

// A frame rate libavformat guessed is believed up to this; one the packets'
// timing confirmed (a 240 fps slow-motion clip, a 144 fps game capture) up to
// kMaxMeasuredFrameRate.
constexpr int64_t kMaxFrameRate = 120;
constexpr int64_t kMaxMeasuredFrameRate = 1000;
// The largest count DefaultLayout has a case for. KindOf turns an audio stream with more channels
// into Plain, so raising this needs a layout for each added count.
constexpr int kMaxChannels = 8;

// Plain stands for whatever cannot be described, whether an unhandled media type or a video or
// audio stream with vital parameters missing; CreateStreamFormat answers it with a bare
// IFormatCodec.
enum class Kind { Video, Audio, Subtitle, Plain };

// av_guess_format(name, filename, nullptr) for a demuxer name: libavformat
// compares the name and the file's extension with every muxer it has, which
// cost more than the rest of a stream's description. Its answer depends on
// nothing but the name and the text after the file name's last dot, so the last
// answer is kept per thread for the next stream or file of the same kind.
const AVOutputFormat* MuxerFor(const std::string& name, const char* filename) {
  // Kept per thread because parsers may run on different threads, which makes a lock unnecessary.
  // `known` is needed because null is a valid cached answer, and because empty strings would
  // otherwise match a first call with an empty name and no extension.
  thread_local std::string lastName, lastExtension;
  thread_local const AVOutputFormat* lastMuxer = nullptr;
  thread_local bool known = false;
  const char* dot = filename ? std::strrchr(filename, '.') : nullptr;
  const char* extension = dot ? dot : "";  // the dot kept: "x." and "x" differ
  if (!known || name != lastName || lastExtension != extension) {
    lastMuxer = av_guess_format(name.c_str(), filename, nullptr);
    // Both parts of the key are copied into strings, since `filename` belongs to a context that
    // may be closed before the next call on this thread.
    lastName = name;
    lastExtension = extension;
    known = true;
  }
  return lastMuxer;
}

// The gate for the Describe functions: they use the size, formats, sample rate and channel count
// without checking them again, so a test dropped here has to reappear there. A video stream whose
// size or pixel format was not found counts as Plain.
Kind KindOf(const AVCodecParameters* c) {
  if (c->codec_id == AV_CODEC_ID_NONE) return Kind::Plain;
  switch (c->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return c->width > 0 && c->height > 0 && Compat::PixelFormat(c) != AV_PIX_FMT_NONE ? Kind::Video : Kind::Plain;
    case AVMEDIA_TYPE_AUDIO: {
      const int channels = Compat::Channels(c);
      return channels >= 1 && channels <= kMaxChannels && c->sample_rate > 0 &&
                     Compat::SampleFormat(c) != AV_SAMPLE_FMT_NONE
                 ? Kind::Audio
                 : Kind::Plain;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      return Kind::Subtitle;
    default:
      return Kind::Plain;
  }
}

// Used for the runtime entries of the property tree. An AVFormatContextSP goes through its own
// operator<<, which writes the address of the context it holds, not that of the handle.
template <class T>
std::string Text(const T& value) {
  std::ostringstream out;
  out.imbue(std::locale());
  out << value;
  return out.str();
}

// The host's layout number for a channel count, where the stream's own layout says nothing.
ChannelLayout DefaultLayout(int channels, ChannelLayout fallback) {
  switch (channels) {
    case 1:
      return CHANNEL_LAYOUT_MONO;
    case 2:
      return CHANNEL_LAYOUT_STEREO;
    case 3:
      return CHANNEL_LAYOUT_SURROUND;
    case 4:
      return CHANNEL_LAYOUT_QUAD;
    case 5:
      return CHANNEL_LAYOUT_5POINT0;
    case 6:
      return CHANNEL_LAYOUT_5POINT1;
    case 7:
      return CHANNEL_LAYOUT_6POINT1;
    case 8:
      return CHANNEL_LAYOUT_7POINT1;
    default:
      return fallback;
  }
}

// Translates the stream's channel mask and falls back on the channel count in two places: when the
// host's table does not hold the layout, and when the result is still unknown. A six-channel
// stream that ends up unknown becomes CHANNEL_LAYOUT_5POINT1.
ChannelLayout HostLayout(const AVCodecParameters* c) {
  ChannelLayout layout = Proc::ChannelLayoutTalvekFromFFMPEG(Compat::ChannelMask(c));
  try {
    // Called only for its exception, which tells that the table has no such layout; the record it
    // finds is not used.
    Conf::LayoutRecord::Find(layout);
  } catch (const Conf::FormatException&) {
    layout = Conf::LayoutRecord::Find(Compat::Channels(c)).layout;
  }
  if (layout == CHANNEL_LAYOUT_STEREO_DOWNMIX) return CHANNEL_LAYOUT_STEREO;
  if (layout == CHANNEL_LAYOUT_UNKNOWN) return DefaultLayout(Compat::Channels(c), layout);
  return layout;
}

// Builds the encoder settings stored with a stream's description. H.264 and HEVC get a preset and
// a tune, H.264 a profile as well, and every video stream the three entries at the end; for audio
// and subtitles the property comes back without children.
Core::Property GetEncoderOptions(const AVCodecParameters* c) {
  Core::Property options{std::string()};
  if (c->codec_id == AV_CODEC_ID_H264) {
    // Stays in force for each profile value the switch does not list, including one libavformat
    // could not determine.
    std::string profile = IFormatCodecVideo::TAG_X264_PROFILE_BASELINE;
    switch (c->profile) {
      case 77:
        profile = IFormatCodecVideo::TAG_X264_PROFILE_MAIN;
        break;
      case 100:
        profile = IFormatCodecVideo::TAG_X264_PROFILE_HIGH;
        break;
      case 110:
      case 2158:
        profile = IFormatCodecVideo::TAG_X264_PROFILE_HIGH10;
        break;
      case 122:
      case 2170:
        profile = IFormatCodecVideo::TAG_X264_PROFILE_HIGH422;
        break;
      case 144:
      case 2292:
        profile = IFormatCodecVideo::TAG_X264_PROFILE_HIGH444;
        break;
      default:
        break;
    }
    options.SetChild(IFormatCodec::TAG_PROFILE, profile);
    options.SetChild(IFormatCodec::TAG_PRESET, IFormatCodecVideo::TAG_X264_PRESET_FAST);
    options.SetChild(IFormatCodecVideo::TAG_X264_TUNE, IFormatCodecVideo::TAG_X264_TUNE_FILM);
  } else if (c->codec_id == AV_CODEC_ID_HEVC) {
    options.SetChild(IFormatCodec::TAG_PRESET, IFormatCodecVideo::TAG_X265_PRESET_FAST);
    options.SetChild(IFormatCodecVideo::TAG_X265_TUNE, IFormatCodecVideo::TAG_X265_TUNE_FASTDECODE);
  }
  if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
    options.SetChild("tag:v", std::to_string(c->codec_tag));
    options.SetChild("g", std::to_string(Compat::DefaultGopSize()));
    options.SetChild("bf", std::to_string(Compat::DefaultMaxBFrames()));
  }
  return options;
}

// The codec's identity, which every kind of stream description starts with.
void Identify(IFormatCodec& format, const AVCodecParameters* c) {
  format.SetCodecID(Conf::CodecIDToTextID(c->codec_id));
  format.SetCodecTag(static_cast<int64_t>(c->codec_tag));
  format.SetCodecName(GetCodecName(c));
}

// Takes the frame rate from r_frame_rate, else from the inverted time base, else 25/1.
// `rateMeasured` says that VerifyFrameRates confirmed or replaced the rate, which raises the
// ceiling applied to it.
boost::intrusive_ptr<IFormatCodec> DescribeVideo(const AVStream* st, bool imageContainer, bool rateMeasured) {
  const AVCodecParameters* c = st->codecpar;
  int64_t aspectNum = 1, aspectDen = 1;
  GetStreamAspect(st, aspectNum, aspectDen);
  int64_t num = 25, den = 1;
  const bool picture = IsAttachedPicture(st);
  // An attached picture has no frame rate (libavformat reports its time
  // base's); it keeps the default rate, as other still pictures do.
  if (!picture && st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) {
    num = st->r_frame_rate.num, den = st->r_frame_rate.den;
  } else if (!picture && st->time_base.num > 0 && st->time_base.den > 0) {
    // A time base is seconds per tick, so its inverse is the rate: 1/50 gives 50/1. A fine one
    // such as 1/90000 gives 90000/1, which the ceiling below cuts down.
    num = st->time_base.den, den = st->time_base.num;
  }
  const int64_t highest = rateMeasured ? kMaxMeasuredFrameRate : kMaxFrameRate;
  // Both branches above require positive terms, so `den` is not zero. The division drops the
  // fraction: 30000/1001 counts as 29 and stays exact, while 240/1 becomes 120/1 unless it was
  // measured.
  if (num / den > highest) num = highest, den = 1;

  boost::intrusive_ptr<IFormatCodecVideo> video = IFormatCodecVideo::Create();
  Identify(*video, c);
  video->SetBitrate(c->bit_rate);
  video->SetPixelFormat(Compat::PixelFormat(c));
  video->SetFrameRate(static_cast<unsigned>(num), static_cast<unsigned>(den));
  video->SetImageFlag(imageContainer || picture);
  video->InitByPixelAspect(static_cast<unsigned>(c->width), static_cast<unsigned>(c->height),
                           static_cast<unsigned>(aspectNum), static_cast<unsigned>(aspectDen));
  Core::Property property = video->GetProperty();
  property.SetChild(IFormatCodecVideo::TAG_MAX_I_FRAME_INTERVAL, Compat::DefaultGopSize());
  property.SetChild(IFormatCodecVideo::TAG_MAX_B_FRAME_SEQUENCE, Compat::DefaultMaxBFrames());
  video->SetProperty(property);
  video->SetLossless(true);
  return video;
}

boost::intrusive_ptr<IFormatCodec> DescribeAudio(const AVStream* st) {
  const AVCodecParameters* c = st->codecpar;
  boost::intrusive_ptr<IFormatCodecAudio> audio = IFormatCodecAudio::Create();
  Identify(*audio, c);
  audio->SetBitrate(GetAudioBitrate(c));
  audio->SetSampleRate(c->sample_rate);
  audio->SetSampleFormat(Proc::SampleFormatTalvekFromFFMPEG(Compat::SampleFormat(c)));
  audio->SetLanguage(GetMetadata(st->metadata, "language"));
  audio->SetFrameSize(c->frame_size);
  audio->SetChannelLayout(HostLayout(c));
  audio->SetLossless(true);
  return audio;
}

// A DVB subtitle is drawn on the picture of the file's main video, whose size it takes.
boost::intrusive_ptr<IFormatCodec> DescribeSubtitle(AVFormatContext* context, const AVStream* st) {
  const AVCodecParameters* c = st->codecpar;
  boost::intrusive_ptr<IFormatCodecSubtitle> subtitle = IFormatCodecSubtitle::Create();
  Identify(*subtitle, c);
  subtitle->SetBitrate(0);
  subtitle->SetLanguage(GetMetadata(st->metadata, "language"));
  subtitle->SetLossless(true);
  subtitle->SetCharsetEncoding(GetMetadata(st->metadata, IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str()));
  subtitle->SetSubtitleHeader(Compat::SubtitleHeader(c));
  if (c->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
    const int v = BestStream(context, AVMEDIA_TYPE_VIDEO);
    // With no video stream, or one whose size is still zero, the DVB size is left as Create() set
    // it.
    if (v >= 0 && static_cast<unsigned>(v) < context->nb_streams) {
      const AVCodecParameters* video = context->streams[v]->codecpar;
      if (video && video->width != 0 && video->height != 0) {
        subtitle->SetDVBWidth(static_cast<unsigned>(video->width));
        subtitle->SetDVBHeight(static_cast<unsigned>(video->height));
      }
    }
  }
  return subtitle;
}

// Whether the stream's codec keeps its header apart from the packets: when the
// container does, or when a muxer of the container's kind would.
bool GlobalHeader(const AVFormatContext* context, const std::string& formatName) {
  // The cheap tests come first; the muxer lookup runs only when neither settles the answer.
  // Without a matching muxer the result is false.
  if ((context->iformat && (context->iformat->flags & AVFMT_GLOBALHEADER)) || Compat::kDemuxerSetsGlobalHeaderFlag)
    return true;
  const AVOutputFormat* muxer = MuxerFor(formatName, Compat::Filename(context));
  return muxer && (muxer->flags & AVFMT_GLOBALHEADER);
}

}  // namespace

// Returns null without a context, an empty description for a stream that does not exist, and
// otherwise the cached one, so repeated calls hand out the same object.
boost::intrusive_ptr<Conf::IFormatCodec> DemuxCore::StreamFormat(unsigned index) {
  AVFormatContext* context = Context();
  if (!context) return nullptr;
  if (index >= streamFormats.size()) {
    // This empty answer is not cached: libavformat can add streams while packets are read, and a
    // later call for the same index then describes the real one.
    if (index >= context->nb_streams || !context->streams[index]) return IFormatCodec::Create();
    streamFormats.resize(index + 1);
  }
  // Resizing leaves null slots for the streams not asked for yet; each is filled on its first
  // call. What is built here stays, so corrections to the stream, such as the rate
  // VerifyFrameRates sets, must be made before the first request.
  if (!streamFormats[index]) streamFormats[index] = CreateStreamFormat(index);
  return streamFormats[index];
}

// Builds a new description on each call and leaves the caching to StreamFormat. The Describe
// function for the stream's kind makes the object, then the parts common to all kinds are added;
// Plain streams return before that and carry none of them.
boost::intrusive_ptr<Conf::IFormatCodec> DemuxCore::CreateStreamFormat(unsigned index) const {
  AVFormatContext* context = Context();
  AVStream* st = context && index < context->nb_streams ? context->streams[index] : nullptr;
  const AVCodecParameters* c = st ? st->codecpar : nullptr;
  if (!c) return IFormatCodec::Create();
  const Kind kind = KindOf(c);
  if (kind == Kind::Plain) return IFormatCodec::Create();

  // rateMeasured stays empty when VerifyFrameRates found nothing to measure, hence the size test;
  // the rate then counts as a guess.
  const boost::intrusive_ptr<IFormatCodec> format =
      kind == Kind::Video   ? DescribeVideo(st, stillImages, index < rateMeasured.size() && rateMeasured[index])
      : kind == Kind::Audio ? DescribeAudio(st)
                            : DescribeSubtitle(context, st);

  // Starts from the property the Describe function left, so that a video's I-frame and B-frame
  // limits stay beside the encoder options.
  Core::Property property = format->GetProperty();
  property.SetChild(IFormatCodec::TAG_CODEC_OPTIONS_ENCODE, GetEncoderOptions(c));
  format->SetProperty(property);
  format->SetBitrateMode(IFormatCodec::TAG_BITRATE_MODE_CBR);

  format->SetGlobalHeader(GlobalHeader(context, formatName));
  format->SetMetadata(GetMetadataProperty(st->metadata));

  boost::property_tree::ptree& internal = format->GetInternalProperties();
  using Path = boost::property_tree::ptree::path_type;
  // The '.' makes a dotted tag a path of nested nodes. The context and codec parameters are stored
  // as addresses in text, which keep nothing alive: they are good only while the container is
  // open, though the description itself may be held longer.
  internal.put(Path(IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, '.'), Text(formatContext));
  internal.put(Path(IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, '.'), Text(index));
  internal.put(Path(IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT, '.'), Text(static_cast<const void*>(c)));
  // The entry is written only for an estimated bit rate, so its absence means that the rate was
  // not estimated. The size test covers a table shorter than the stream list.
  if (index < bitrateEstimated.size() && bitrateEstimated[index])
    internal.put(Path(kBitrateEstimatedProperty, '.'), "1");

  // The best stream is chosen per media type, so a file's main video and main audio can both carry
  // the flag.
  format->SetMainStream(static_cast<int>(index) == BestStream(context, c->codec_type));

  // The bytes are copied into a blob of the description's own, because the extradata buffer is
  // freed with the context. The size is tested as positive before it is cast to unsigned; without
  // extradata no private data is set.
  if (c->extradata_size > 0 && c->extradata) {
    boost::intrusive_ptr<IBlob> blob = BlobFF::Create(static_cast<unsigned>(c->extradata_size));
    std::memcpy(blob->GetData(), c->extradata, static_cast<size_t>(c->extradata_size));
    format->SetPrivateData(blob);
  }
  return format;
}

}  // namespace Talvek::Proc
