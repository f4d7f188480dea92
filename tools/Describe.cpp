#include "Describe.h"

#include <cmath>
#include <cstdint>
#include <map>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include "Conf/Format.h"
#include "Conf/Layouts.h"
#include "Core/Exceptions.h"
#include "ErrorReport.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Conf::IFormatCodec;
using Talvek::Conf::IFormatFile;

namespace {

json Time(int64_t us) { return us == AV_NOPTS_VALUE ? json(nullptr) : json(us); }

// Unset fields are null, so "no title" and "an empty title" stay apart.
json Field(const IFormatFile& format, const std::string& key) {
  return format.IsSet(key) ? json(format.Get(key)) : json(nullptr);
}

json DescribeFormat(const boost::intrusive_ptr<IFormatFile>& format) {
  if (!format) return nullptr;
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

const char* KindName(IFormatCodec::Kind kind) {
  switch (kind) {
    case IFormatCodec::Kind::Video:
      return "video";
    case IFormatCodec::Kind::Audio:
      return "audio";
    case IFormatCodec::Kind::Subtitle:
      return "subtitle";
    case IFormatCodec::Kind::Plain:
      break;
  }
  return "plain";
}

json Channels(Talvek::ChannelLayout layout) {
  try {
    return Talvek::Conf::LayoutRecord::Find(layout).channels;
  } catch (const Talvek::Conf::FormatException&) {
    return nullptr;  // a layout the host has no record of
  }
}

void AddTypedFields(const IFormatCodec& codec, json& out) {
  if (const auto* video = dynamic_cast<const Talvek::Conf::IFormatCodecVideo*>(&codec)) {
    const char* pixelFormat = av_get_pix_fmt_name(video->GetPixelFormat());
    out["width"] = video->GetWidth();
    out["height"] = video->GetHeight();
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

json DescribeStream(Talvek::Proc::IParser& parser, unsigned index) {
  json out = {{"index", index}, {"media_type", static_cast<int>(parser.GetStreamType(index))}};
  const boost::intrusive_ptr<IFormatCodec> codec = parser.GetStreamFormat(index);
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

struct StreamCount {
  int64_t count = 0, keyframes = 0;
  int64_t firstPts = AV_NOPTS_VALUE, lastPts = AV_NOPTS_VALUE;
};

json ReadAllPackets(Talvek::Proc::IParser& parser, unsigned streamCount) {
  // Every described stream gets an entry even when it yields nothing; packets
  // of an index the parser did not describe get one too, so none goes unseen.
  std::map<int, StreamCount> counts;
  for (unsigned i = 0; i < streamCount; ++i) counts[static_cast<int>(i)];
  int64_t total = 0;
  json out;
  try {
    while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
      ++total;
      StreamCount& stream = counts[packet->GetStreamIndex()];
      ++stream.count;
      if (packet->IsKeyFrame()) ++stream.keyframes;
      const int64_t pts = packet->GetPTS();
      if (pts != AV_NOPTS_VALUE) {
        if (stream.firstPts == AV_NOPTS_VALUE) stream.firstPts = pts;
        stream.lastPts = pts;
      }
    }
  } catch (...) {
    out["error"] = DescribeCurrentException();
  }
  out["count"] = total;
  json streams = json::array();
  for (const auto& [index, stream] : counts) {
    streams.push_back({{"index", index},
                       {"count", stream.count},
                       {"first_pts_us", Time(stream.firstPts)},
                       {"last_pts_us", Time(stream.lastPts)},
                       {"keyframes", stream.keyframes}});
  }
  out["streams"] = std::move(streams);
  return out;
}

json SeekMainStream(Talvek::Proc::IParser& parser, double seconds) {
  const int main = parser.GetMainStream();
  const auto target = static_cast<int64_t>(std::llround(seconds * 1e6));
  json out = {{"stream", main}, {"target_us", target}, {"first_pts_us", nullptr}};
  try {
    if (main < 0) {
      out["error"] = {{"description", "the parser names no main stream"}, {"code", 0}, {"type", nullptr}};
      return out;
    }
    parser.Seek(static_cast<unsigned>(main), target);
    while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
      if (packet->GetStreamIndex() == main && packet->GetPTS() != AV_NOPTS_VALUE) {
        out["first_pts_us"] = packet->GetPTS();
        break;
      }
    }
  } catch (...) {
    out["error"] = DescribeCurrentException();
  }
  return out;
}

std::string OpenPath(const std::string& input, const DescribeOptions& options) {
  if (options.subtitleCharset.empty()) return input;
  return input + IFormatFile::POSTFIX_ADDITIONAL_PARAMS + Talvek::Conf::IFormatCodecSubtitle::SUBTITLE_ENCODING_PREFIX +
         "=" + options.subtitleCharset;
}

}  // namespace

json DescribeInput(Talvek::Proc::ParserFactory factory, const std::string& input, const DescribeOptions& options) {
  json out = {{"input", input}};
  try {
    const boost::intrusive_ptr<Talvek::Proc::IParser> parser =
        factory(Talvek::FileDataInput::Create(OpenPath(input, options)));
    if (!parser) throw std::runtime_error("the plug-in returned no parser");

    out["ok"] = true;
    out["duration_us"] = Time(parser->GetDuration());
    out["size"] = parser->GetFileSize();
    out["main_stream"] = parser->GetMainStream();
    out["format"] = DescribeFormat(parser->GetFormat());
    const unsigned streamCount = parser->GetStreamCount();
    json streams = json::array();
    for (unsigned i = 0; i < streamCount; ++i) streams.push_back(DescribeStream(*parser, i));
    out["streams"] = std::move(streams);

    if (options.packets) out["packets"] = ReadAllPackets(*parser, streamCount);
    if (options.seekSeconds) out["seek"] = SeekMainStream(*parser, *options.seekSeconds);
  } catch (...) {
    // Whatever was described before the failure is dropped: a half description
    // would read like a whole one.
    out = {{"input", input}, {"ok", false}, {"error", DescribeCurrentException()}};
  }
  return out;
}

}  // namespace VazezavProbe
