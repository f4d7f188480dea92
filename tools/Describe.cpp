#include "Describe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "Conf/Format.h"
#include "Core/Exceptions.h"
#include "ErrorReport.h"
#include "FormatReport.h"
#include "Proc/DVDReader.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Conf::IFormatFile;

namespace {

json Time(int64_t us) { return us == AV_NOPTS_VALUE ? json(nullptr) : json(us); }

struct StreamCount {
  int64_t count = 0, keyframes = 0;
  int64_t firstPts = AV_NOPTS_VALUE, lastPts = AV_NOPTS_VALUE;
};

// A title whose packets end this far short of its length was not read whole (a
// damaged disc, say), though nothing failed on the way.
constexpr int64_t kShortTitleShare = 4;  // ends before three quarters of its length

json ReadAllPackets(Talvek::Proc::IParser& parser, unsigned streamCount, const std::function<void(int)>& progress) {
  // Every described stream gets an entry even when it yields nothing; packets
  // of an index the parser did not describe get one too, so none goes unseen.
  std::map<int, StreamCount> counts;
  for (unsigned i = 0; i < streamCount; ++i) counts[static_cast<int>(i)];
  int64_t total = 0;
  json out;
  const int64_t size = progress ? parser.GetFileSize() : 0;
  int percent = -1;
  try {
    while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
      ++total;
      StreamCount& stream = counts[packet->GetStreamIndex()];
      ++stream.count;
      if (packet->IsKeyFrame()) ++stream.keyframes;
      if (size > 0 && packet->GetPosition() >= 0) {
        const int now = static_cast<int>(std::min<int64_t>(100, packet->GetPosition() * 100 / size));
        if (now > percent) progress(percent = now);
      }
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

// The packets' account says how far a title's packets went when that is far short of its length.
void WarnOfShortTitle(json& packets, int64_t duration) {
  if (packets.contains("error")) return;
  int64_t reached = 0;
  for (const json& stream : packets["streams"])
    if (stream["last_pts_us"].is_number()) reached = std::max(reached, stream["last_pts_us"].get<int64_t>());
  const std::string warning = ShortTitleWarning(reached, duration);
  if (!warning.empty()) packets["warning"] = warning;
}

std::string OpenPath(const std::string& input, const DescribeOptions& options) {
  if (options.subtitleCharset.empty()) return input;
  return input + IFormatFile::POSTFIX_ADDITIONAL_PARAMS + Talvek::Conf::IFormatCodecSubtitle::SUBTITLE_ENCODING_PREFIX +
         "=" + options.subtitleCharset;
}

}  // namespace

bool IsTitle(const std::string& input) { return input.rfind(Talvek::Proc::IDVDReader::DVD_PATH_PREFIX, 0) == 0; }

std::string ShortTitleWarning(int64_t reached, int64_t duration) {
  if (duration <= 0 || reached >= duration - duration / kShortTitleShare) return {};
  char text[160];
  std::snprintf(text, sizeof text, "the title's packets end at %.3f s of its %.3f s", reached / 1e6, duration / 1e6);
  return text;
}

bool ReadingFailed(const json& answer) {
  if (answer.contains("packets") && answer["packets"].contains("error")) return true;
  // A seek the parser refuses (no code: an image, a bad argument) is an answer;
  // one that failed with a host error code is a failure of the input.
  return answer.contains("seek") && answer["seek"].contains("error") && answer["seek"]["error"].value("code", 0) != 0;
}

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
    const unsigned streamCount = parser->GetStreamCount();
    std::vector<StreamEntry> streams;
    for (unsigned i = 0; i < streamCount; ++i)
      streams.push_back({i, parser->GetStreamType(i), parser->GetStreamFormat(i)});
    AddFormatAndStreams(out, parser->GetFormat(), streams);

    if (options.packets) {
      json packets = ReadAllPackets(*parser, streamCount, options.packetProgress);
      if (IsTitle(input)) WarnOfShortTitle(packets, parser->GetDuration());
      out["packets"] = std::move(packets);
    }
    if (options.seekSeconds) out["seek"] = SeekMainStream(*parser, *options.seekSeconds);
  } catch (...) {
    // Whatever was described before the failure is dropped: a half description
    // would read like a whole one.
    out = {{"input", input}, {"ok", false}, {"error", DescribeCurrentException()}};
  }
  return out;
}

}  // namespace VazezavProbe
