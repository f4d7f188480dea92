/*
 * Builds the "format" and "streams" parts of a report from the host's description objects.
 * AddFormatAndStreams is the entry point: it describes the container, then each stream in the
 * order given, with fields common to all codecs followed by those of its kind. Callers supply the
 * media type in each StreamEntry; MediaTypeOf derives it from the codec when there is no parser to
 * ask.
 */
#include "FormatReport.h"

#include <string>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/pixdesc.h>
}

#include "Conf/Layouts.h"
#include "Core/Exceptions.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Conf::IFormatCodec;
using Talvek::Conf::IFormatFile;

namespace {

// Unset fields are null, so "no title" and "an empty title" stay apart.
json Field(const IFormatFile& format, const std::string& key) {
  return format.IsSet(key) ? json(format.Get(key)) : json(nullptr);
}

json DescribeFormat(const boost::intrusive_ptr<IFormatFile>& format) {
  if (!format) return nullptr;
  // Starting from an object makes a container without metadata report {} rather than null. If a
  // name repeats, the last value replaces the earlier ones.
  json metadata = json::object();
  for (const auto& child : format->GetMetadata().Children()) metadata[child.GetName()] = child.GetValue();
  return {
      {"name", format->GetFormatName()},
      {"title", Field(*format, IFormatFile::TAG_TITLE)},
      {"encryption", Field(*format, IFormatFile::TAG_ENCRYPTION)},
      {"creation_time", Field(*format, IFormatFile::TAG_CREATION_TIME)},
      {"year", Field(*format, IFormatFile::TAG_YEAR)},
      {"metadata", std::move(metadata)},
  };
}

json Channels(Talvek::ChannelLayout layout) {
  try {
    // Only FormatException is turned into null; other exceptions go on to the caller. The raw
    // "channel_layout" number is reported either way, so an unknown layout can still be
    // identified.
    return Talvek::Conf::LayoutRecord::Find(layout).channels;
  } catch (const Talvek::Conf::FormatException&) {
    return nullptr;  // a layout the host has no record of
  }
}

void AddTypedFields(const IFormatCodec& codec, json& out) {
  // The pointer form of dynamic_cast yields null on a mismatch, so the casts serve as tests, and a
  // codec matching none of them adds no fields.
  if (const auto* video = dynamic_cast<const Talvek::Conf::IFormatCodecVideo*>(&codec)) {
    // libavutil returns a null pointer for a format it does not know, and building a JSON string
    // from that would be undefined behaviour.
    const char* pixelFormat = av_get_pix_fmt_name(video->GetPixelFormat());
    out["width"] = video->GetWidth();
    out["height"] = video->GetHeight();
    // The rate stays a numerator and denominator pair, so 30000/1001 is written as [30000, 1001]
    // with nothing lost to rounding.
    out["frame_rate"] = {video->GetFrameRateNum(), video->GetFrameRateDen()};
    out["pixel_format"] = pixelFormat ? json(pixelFormat) : json(nullptr);
  } else if (const auto* audio = dynamic_cast<const Talvek::Conf::IFormatCodecAudio*>(&codec)) {
    out["sample_rate"] = audio->GetSampleRate();
    out["channels"] = Channels(audio->GetChannelLayout());
    out["channel_layout"] = static_cast<int>(audio->GetChannelLayout());
    out["frame_size"] = audio->GetFrameSize();
  } else if (const auto* subtitle = dynamic_cast<const Talvek::Conf::IFormatCodecSubtitle*>(&codec)) {
    out["charset"] = subtitle->GetCharsetEncoding();
    out["subtitle_header"] = subtitle->GetSubtitleHeader();
  }
}

json DescribeStream(const StreamEntry& stream) {
  json out = {{"index", stream.index}, {"media_type", static_cast<int>(stream.type)}};
  const boost::intrusive_ptr<IFormatCodec>& codec = stream.codec;
  // A stream without a description still gets its entry, with only its index, media type and a
  // null kind, so the list stays complete.
  if (!codec) {
    out["kind"] = nullptr;
    return out;
  }
  out["kind"] = KindName(codec->GetKind());
  out["codec_id"] = codec->GetCodecID();
  out["codec_name"] = codec->GetCodecName();
  out["codec_tag"] = codec->GetCodecTag();
  out["bitrate"] = codec->GetBitrate();
  out["main"] = codec->GetMainStream();
  out["language"] = codec->GetLanguage();
  AddTypedFields(*codec, out);
  return out;
}

}  // namespace

void AddFormatAndStreams(json& out, const boost::intrusive_ptr<IFormatFile>& format,
                         const std::vector<StreamEntry>& streams) {
  out["format"] = DescribeFormat(format);
  json list = json::array();
  for (const StreamEntry& stream : streams) list.push_back(DescribeStream(stream));
  out["streams"] = std::move(list);
}

Talvek::MediaType MediaTypeOf(const IFormatCodec* codec) {
  if (!codec) return Talvek::MEDIA_TYPE_OTHER;
  switch (codec->GetKind()) {
    case IFormatCodec::Kind::Video:
      return Talvek::MEDIA_TYPE_VIDEO;
    case IFormatCodec::Kind::Audio:
      return Talvek::MEDIA_TYPE_AUDIO;
    case IFormatCodec::Kind::Subtitle: {
      // The description names its codec as libavcodec does, so the codec's own
      // properties tell text from pictures.
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec->GetCodecID().c_str());
      // "subrip" has the text property and gives SUBTITLE_TEXT, while "dvd_subtitle" lacks it and
      // gives SUBTITLE_BITMAP. A name libavcodec does not know also counts as bitmap.
      return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) ? Talvek::MEDIA_TYPE_SUBTITLE_TEXT
                                                                        : Talvek::MEDIA_TYPE_SUBTITLE_BITMAP;
    }
    case IFormatCodec::Kind::Plain:
      break;
  }
  return Talvek::MEDIA_TYPE_OTHER;
}

// These words are also matched elsewhere: TitleLanguages compares "kind" with "audio" and
// "subtitle", so changing one here would make the disc table show "none" for such streams.
const char* KindName(IFormatCodec::Kind kind) {
  switch (kind) {
    case IFormatCodec::Kind::Video:
      return "video";
    case IFormatCodec::Kind::Audio:
      return "audio";
    case IFormatCodec::Kind::Subtitle:
      return "subtitle";
    // Plain leaves the switch to share the final return with values outside the enumeration. With
    // no default label, compilers can warn when a new kind is not handled.
    case IFormatCodec::Kind::Plain:
      break;
  }
  return "plain";
}

}  // namespace VazezavProbe
