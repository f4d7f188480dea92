#include "FormatReport.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include "Conf/Layouts.h"
#include "Core/Exceptions.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Conf::IFormatCodec;
using Talvek::Conf::IFormatFile;
using Talvek::Core::Property;

namespace {

// ffprobe reduces a display aspect ratio within this bound; so does the probe,
// so that the two name the same ratio.
constexpr int64_t kMaxAspectTerm = 1024 * 1024;

// A stream's libavformat objects, reached the way a host reaches them: through
// the addresses its parser wrote into the description. Both null when the
// description has none, or when its addresses do not agree with each other.
struct LiveStream {
  const AVFormatContext* context = nullptr;
  const AVStream* stream = nullptr;
};

boost::property_tree::ptree::path_type Path(const std::string& key) {
  return boost::property_tree::ptree::path_type(key, '.');
}

const void* Address(const IFormatCodec& codec, const std::string& key) {
  const auto text = codec.GetInternalProperties().get_optional<std::string>(Path(key));
  if (!text) return nullptr;
  std::istringstream in(*text);
  void* address = nullptr;
  in >> address;
  return in.fail() ? nullptr : address;
}

// Only for the descriptions of a parser that is still open.
LiveStream Live(const IFormatCodec& codec) {
  const auto* context = static_cast<const AVFormatContext*>(Address(codec, IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT));
  const void* parameters = Address(codec, IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT);
  const auto index =
      codec.GetInternalProperties().get_optional<unsigned>(Path(IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID));
  if (!context || !parameters || !index || *index >= context->nb_streams) return {};
  const AVStream* stream = context->streams[*index];
  // The stream the index names must be the one whose parameters the description points at.
  if (!stream || stream->codecpar != parameters) return {};
  return {context, stream};
}

// Whether tag name `key` begins with `name` (lower case) in any case ("TITLE" in a
// Matroska file's tags); with `whole`, is it.
bool NameIs(const std::string& key, const std::string& name, bool whole) {
  if (whole ? key.size() != name.size() : key.size() < name.size()) return false;
  return std::equal(name.begin(), name.end(), key.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The stream's tag of this name, in any case; null without one.
json Tag(const Property& metadata, const std::string& name) {
  for (const Property& child : metadata.Children())
    if (NameIs(child.GetName(), name, true)) return child.GetValue();
  return nullptr;
}

// The "rotate" tag, degrees clockwise, when it is a whole number.
json Rotation(const Property& metadata) {
  const json tag = Tag(metadata, "rotate");
  if (!tag.is_string()) return nullptr;
  const std::string text = tag.get<std::string>();
  char* end = nullptr;
  const long degrees = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || degrees <= -360 || degrees >= 360) return nullptr;
  return degrees;
}

json Ratio(int64_t num, int64_t den) { return num > 0 && den > 0 ? json::array({num, den}) : json(nullptr); }

json DisplayAspect(unsigned width, unsigned height, unsigned num, unsigned den) {
  if (width == 0 || height == 0 || num == 0 || den == 0) return nullptr;
  int ratioNum = 0, ratioDen = 0;
  av_reduce(&ratioNum, &ratioDen, static_cast<int64_t>(width) * num, static_cast<int64_t>(height) * den,
            kMaxAspectTerm);
  return Ratio(ratioNum, ratioDen);
}

// ffprobe's names for the field orders; null for an unknown one.
json FieldOrder(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      return "progressive";
    case AV_FIELD_TT:
      return "tt";
    case AV_FIELD_BB:
      return "bb";
    case AV_FIELD_TB:
      return "tb";
    case AV_FIELD_BT:
      return "bt";
    default:
      return nullptr;
  }
}

// libavutil's name of a colour property, null where the stream leaves it unspecified.
json ColourName(bool specified, const char* name) { return specified && name ? json(name) : json(nullptr); }

void AddLiveVideoFields(const AVStream* st, json& out) {
  const AVCodecParameters* c = st ? st->codecpar : nullptr;
  if (!c) {
    for (const char* key : {"avg_frame_rate", "field_order", "color_range", "color_space", "color_primaries",
                            "color_transfer", "chroma_location"})
      out[key] = nullptr;
    return;
  }
  out["avg_frame_rate"] = Ratio(st->avg_frame_rate.num, st->avg_frame_rate.den);
  out["field_order"] = FieldOrder(c->field_order);
  out["color_range"] = ColourName(c->color_range != AVCOL_RANGE_UNSPECIFIED, av_color_range_name(c->color_range));
  out["color_space"] = ColourName(c->color_space != AVCOL_SPC_UNSPECIFIED, av_color_space_name(c->color_space));
  out["color_primaries"] =
      ColourName(c->color_primaries != AVCOL_PRI_UNSPECIFIED, av_color_primaries_name(c->color_primaries));
  out["color_transfer"] = ColourName(c->color_trc != AVCOL_TRC_UNSPECIFIED, av_color_transfer_name(c->color_trc));
  out["chroma_location"] =
      ColourName(c->chroma_location != AVCHROMA_LOC_UNSPECIFIED, av_chroma_location_name(c->chroma_location));
}

json Disposition(const AVStream* st) {
  if (!st) return nullptr;
  return {{"default", (st->disposition & AV_DISPOSITION_DEFAULT) != 0},
          {"forced", (st->disposition & AV_DISPOSITION_FORCED) != 0},
          {"attached_pic", (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0}};
}

// A chapter's time in microseconds. The parser puts the chapters on its time
// line itself (the container's start taken off, as for its packets), so the
// probe only changes the unit.
json ChapterTime(int64_t time, AVRational timeBase) {
  if (time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return nullptr;
  return av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
}

// The chapters of the context the streams were described from; null when no
// description reaches one.
json Chapters(const std::vector<StreamEntry>& streams) {
  const AVFormatContext* context = nullptr;
  for (const StreamEntry& stream : streams) {
    if (stream.codec && (context = Live(*stream.codec).context)) break;
  }
  if (!context) return nullptr;
  json list = json::array();
  for (unsigned i = 0; i < context->nb_chapters; ++i) {
    const AVChapter* chapter = context->chapters[i];
    if (!chapter) continue;
    const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
    list.push_back({{"start_us", ChapterTime(chapter->start, chapter->time_base)},
                    {"end_us", ChapterTime(chapter->end, chapter->time_base)},
                    {"title", title && title->value ? json(title->value) : json(nullptr)}});
  }
  return list;
}

// The plug-in sets every text field, empty where the container has none: null
// says "none" in one way, whether the field was left unset or set empty.
json Field(const IFormatFile& format, const std::string& key) {
  return format.IsSet(key) && !format.Get(key).empty() ? json(format.Get(key)) : json(nullptr);
}

// The plug-in's creation time is the container's "creation_time" tag where it
// has one and the file's own time otherwise (through the host's file services):
// two facts a user reads differently, so they are kept apart here by whether the
// container's metadata holds the tag (libavformat's lookup: any case, a prefix).
bool ContainerHasCreationTime(const IFormatFile& format) {
  for (const auto& child : format.GetMetadata().Children())
    if (!child.GetValue().empty() && NameIs(child.GetName(), "creation_time", false)) return true;
  return false;
}

json DescribeFormat(const boost::intrusive_ptr<IFormatFile>& format) {
  if (!format) return nullptr;
  json metadata = json::object();
  for (const auto& child : format->GetMetadata().Children()) metadata[child.GetName()] = child.GetValue();
  const json creationTime = Field(*format, IFormatFile::TAG_CREATION_TIME);
  const bool fromContainer = ContainerHasCreationTime(*format);
  return {
      {"name", format->GetFormatName()},
      {"title", Field(*format, IFormatFile::TAG_TITLE)},
      {"encryption", Field(*format, IFormatFile::TAG_ENCRYPTION)},
      {"creation_time", fromContainer ? creationTime : json(nullptr)},
      {"file_creation_time", fromContainer ? json(nullptr) : creationTime},
      {"year", Field(*format, IFormatFile::TAG_YEAR)},
      {"metadata", std::move(metadata)},
      {"artist", Field(*format, IFormatFile::TAG_ARTIST)},
      {"album", Field(*format, IFormatFile::TAG_ALBUM)},
      {"genre", Field(*format, IFormatFile::TAG_GENRE)},
      {"track", Field(*format, IFormatFile::TAG_TRACK)},
      {"date", Field(*format, IFormatFile::TAG_DATE)},
  };
}

const Talvek::Conf::LayoutRecord* Layout(Talvek::ChannelLayout layout) {
  try {
    return &Talvek::Conf::LayoutRecord::Find(layout);
  } catch (const Talvek::Conf::FormatException&) {
    return nullptr;  // a layout the host has no record of
  }
}

// libavutil's name of the layout ("5.1(side)"), as ffprobe shows it.
json LayoutName(const Talvek::Conf::LayoutRecord* record) {
  AVChannelLayout layout{};
  if (!record || record->ffmpegMask == 0 || av_channel_layout_from_mask(&layout, record->ffmpegMask) < 0)
    return nullptr;
  char name[128];
  const int written = av_channel_layout_describe(&layout, name, sizeof name);
  av_channel_layout_uninit(&layout);
  return written > 0 && static_cast<size_t>(written) <= sizeof name ? json(name) : json(nullptr);
}

// A codec tag as ffprobe writes it: hexadecimal, and as four characters
// (libavutil's, with an unprintable byte as its number in brackets).
json TagNumber(uint32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", tag);
  return text;
}

json TagString(uint32_t tag) {
  char text[AV_FOURCC_MAX_STRING_SIZE] = {};
  return av_fourcc_make_string(text, tag);
}

// libavcodec's long name of the codec, as ffprobe gives it; the host's name for
// it (the decoder's, "MJPEG (Motion JPEG)" where ffprobe says "Motion JPEG")
// only where libavcodec has no descriptor of that name.
json LongName(const IFormatCodec& codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec.GetCodecID().c_str());
  return descriptor && descriptor->long_name ? json(descriptor->long_name) : json(codec.GetCodecName());
}

// Languages as the source stores them; "und" (undetermined) and none at all are both null.
json Language(const std::string& language) {
  return language.empty() || language == "und" ? json(nullptr) : json(language);
}

void AddTypedFields(const IFormatCodec& codec, const AVStream* live, json& out) {
  if (const auto* video = dynamic_cast<const Talvek::Conf::IFormatCodecVideo*>(&codec)) {
    const char* pixelFormat = av_get_pix_fmt_name(video->GetPixelFormat());
    out["width"] = video->GetWidth();
    out["height"] = video->GetHeight();
    out["frame_rate"] = {video->GetFrameRateNum(), video->GetFrameRateDen()};
    out["pixel_format"] = pixelFormat ? json(pixelFormat) : json(nullptr);
    out["sample_aspect_ratio"] = Ratio(video->GetPixelAspectNum(), video->GetPixelAspectDen());
    out["display_aspect_ratio"] =
        DisplayAspect(video->GetWidth(), video->GetHeight(), video->GetPixelAspectNum(), video->GetPixelAspectDen());
    AddLiveVideoFields(live, out);
    out["rotate"] = Rotation(codec.GetMetadata());
  } else if (const auto* audio = dynamic_cast<const Talvek::Conf::IFormatCodecAudio*>(&codec)) {
    const Talvek::Conf::LayoutRecord* layout = Layout(audio->GetChannelLayout());
    out["sample_rate"] = audio->GetSampleRate();
    out["channels"] = layout ? json(layout->channels) : json(nullptr);
    out["channel_layout"] = LayoutName(layout);
    out["channel_layout_id"] = static_cast<int>(audio->GetChannelLayout());
    out["frame_size"] = audio->GetFrameSize();
  } else if (const auto* subtitle = dynamic_cast<const Talvek::Conf::IFormatCodecSubtitle*>(&codec)) {
    out["charset"] = subtitle->GetCharsetEncoding();
    out["subtitle_header"] = subtitle->GetSubtitleHeader();
  }
}

json DescribeStream(const StreamEntry& stream, StreamFacts facts) {
  json out = {{"index", stream.index}, {"media_type", static_cast<int>(stream.type)}};
  const boost::intrusive_ptr<IFormatCodec>& codec = stream.codec;
  if (!codec) {
    out["kind"] = nullptr;
    return out;
  }
  out["kind"] = KindName(codec->GetKind());
  out["codec_name"] = codec->GetCodecID();
  out["codec_long_name"] = LongName(*codec);
  out["codec_tag"] = TagNumber(static_cast<uint32_t>(codec->GetCodecTag()));
  out["codec_tag_string"] = TagString(static_cast<uint32_t>(codec->GetCodecTag()));
  out["bit_rate"] = codec->GetBitrate();
  // The plug-in marks a rate it made up from the others' (the content's size
  // over its length, less what the other streams declare) in the description's
  // internal properties.
  out["bit_rate_estimated"] = codec->GetInternalProperties().get<std::string>(
                                  boost::property_tree::ptree::path_type("runtime.bitrate.estimated", '.'), "") == "1";
  out["main"] = codec->GetMainStream();
  out["language"] = Language(codec->GetLanguage());
  const AVStream* live = facts == StreamFacts::kWithParser ? Live(*codec).stream : nullptr;
  AddTypedFields(*codec, live, out);
  out["title"] = Tag(codec->GetMetadata(), "title");
  out["disposition"] = Disposition(live);
  return out;
}

}  // namespace

void AddFormatAndStreams(json& out, const boost::intrusive_ptr<IFormatFile>& format,
                         const std::vector<StreamEntry>& streams, StreamFacts facts) {
  out["format"] = DescribeFormat(format);
  json list = json::array();
  for (const StreamEntry& stream : streams) list.push_back(DescribeStream(stream, facts));
  out["streams"] = std::move(list);
}

void AddChapters(json& out, const std::vector<StreamEntry>& streams) { out["chapters"] = Chapters(streams); }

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

int AngleCount(const Talvek::Conf::IFormatFile& format) {
  for (const auto& child : format.GetMetadata().Children())
    if (child.GetName() == "angles") return std::max(1, std::atoi(child.GetValue().c_str()));
  return 1;
}

}  // namespace VazezavProbe
