#include "Describe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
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

// AV_NOPTS_VALUE is the lowest int64_t, so as a number it would pass for a huge negative time;
// null also keeps an unknown time apart from 0.
json Time(int64_t us) { return us == AV_NOPTS_VALUE ? json(nullptr) : json(us); }

struct StreamCount {
  int64_t count = 0, keyframes = 0;
  int64_t firstPts = AV_NOPTS_VALUE, lastPts = AV_NOPTS_VALUE;
};

// A title whose packets end this far short of its length was not read whole (a
// damaged disc, say), though nothing failed on the way.
constexpr int64_t kShortTitleShare = 4;  // ends before three quarters of its length

// Tells how far into the input the packets read are, in percent of its bytes, each percent once.
class ReadProgress {
 public:
  ReadProgress(Talvek::Proc::IParser& parser, const std::function<void(int)>& report)
      : report_(report), size_(report ? parser.GetFileSize() : 0) {}

  void Read(const Talvek::IDataPacket& packet) {
    if (size_ <= 0 || packet.GetPosition() < 0) return;
    const int now = static_cast<int>(std::min<int64_t>(100, packet.GetPosition() * 100 / size_));
    if (now > percent_) report_(percent_ = now);
  }

 private:
  const std::function<void(int)>& report_;
  const int64_t size_;
  int percent_ = -1;
};

json NoMainStream() { return ProbeError("the parser names no main stream"); }

// The packets --show-packets lists, taken one by one as they are read: those of
// the selected streams, up to the first of them past the interval's end. Only
// they decide it, as in ffprobe: in a program stream a large picture is complete
// only after the audio muxed beside it, which may already lie past the end.
class PacketList {
 public:
  PacketList(Talvek::Proc::IParser& parser, const DescribeOptions& options)
      : parser_(parser), selection_(options.selectStreams) {
    if (options.readInterval) {
      endUs_ = options.readInterval->endUs;
      endFromFirstPacket_ = options.readInterval->endFromFirstPacket;
    }
  }
  PacketList(const PacketList&) = delete;
  PacketList& operator=(const PacketList&) = delete;

  // False once the listing has ended: this packet lies past its end.
  bool Take(const Talvek::IDataPacket& packet) {
    if (ended_) return false;
    if (!Selected(packet.GetStreamIndex())) return true;
    const int64_t time = packet.GetTime();
    if (time != AV_NOPTS_VALUE && endUs_) {
      if (endFromFirstPacket_) {
        *endUs_ += time;
        endFromFirstPacket_ = false;
      }
      if (time > *endUs_) {
        ended_ = true;
        return false;
      }
    }
    const int64_t position = packet.GetPosition();
    entries_.push_back({{"stream_index", packet.GetStreamIndex()},
                        {"key", packet.IsKeyFrame()},
                        {"pts_us", Time(packet.GetPTS())},
                        {"dts_us", Time(packet.GetDTS())},
                        {"duration_us", Time(packet.GetDuration())},
                        {"pos", position < 0 ? json(nullptr) : json(position)},
                        {"size", packet.GetSize()}});
    return true;
  }

  // The reading stopped on an error; one after the listing's end spoils nothing of it.
  void Failed(json error) {
    if (!ended_) error_ = std::move(error);
    ended_ = true;
  }

  void Report(json& out) {
    out["packet_list"] = std::move(entries_);
    if (!error_.is_null()) out["packet_list_error"] = std::move(error_);
  }

 private:
  bool IsOfKind(unsigned index) {
    const Talvek::MediaType type = parser_.GetStreamType(index);
    switch (selection_->kind) {
      case StreamSelection::Kind::kVideo:
        return type == Talvek::MEDIA_TYPE_VIDEO;
      case StreamSelection::Kind::kAudio:
        return type == Talvek::MEDIA_TYPE_AUDIO;
      case StreamSelection::Kind::kSubtitle:
        return type == Talvek::MEDIA_TYPE_SUBTITLE_BITMAP || type == Talvek::MEDIA_TYPE_SUBTITLE_TEXT;
      case StreamSelection::Kind::kIndex:
        break;
    }
    return false;
  }

  // A kind is known only of the streams the parser describes; one it starts
  // describing while it is read is asked about when its first packet comes.
  bool Selected(int index) {
    if (!selection_) return true;
    if (selection_->kind == StreamSelection::Kind::kIndex) return index == *selection_->number;
    if (const auto known = selected_.find(index); known != selected_.end()) return known->second;
    if (index < 0 || static_cast<unsigned>(index) >= parser_.GetStreamCount()) return false;
    bool selected = IsOfKind(static_cast<unsigned>(index));
    if (selected && selection_->number) {
      int before = 0;
      for (unsigned i = 0; i < static_cast<unsigned>(index); ++i) before += IsOfKind(i) ? 1 : 0;
      selected = before == *selection_->number;
    }
    return selected_[index] = selected;
  }

  Talvek::Proc::IParser& parser_;
  const std::optional<StreamSelection> selection_;
  std::optional<int64_t> endUs_;
  bool endFromFirstPacket_ = false;
  bool ended_ = false;
  json entries_ = json::array();
  json error_;
  std::map<int, bool> selected_;  // by stream index
};

// `list`, when given, takes the packets too, for as long as it goes on.
json ReadAllPackets(Talvek::Proc::IParser& parser, unsigned streamCount, const std::function<void(int)>& progress,
                    PacketList* list) {
  // Every described stream gets an entry even when it yields nothing; packets
  // of an index the parser did not describe get one too, so none goes unseen.
  std::map<int, StreamCount> counts;
  for (unsigned i = 0; i < streamCount; ++i) counts[static_cast<int>(i)];
  int64_t total = 0;
  json out;
  ReadProgress reading(parser, progress);
  try {
    while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
      ++total;
      StreamCount& stream = counts[packet->GetStreamIndex()];
      ++stream.count;
      if (packet->IsKeyFrame()) ++stream.keyframes;
      reading.Read(*packet);
      if (list) list->Take(*packet);
      const int64_t pts = packet->GetPTS();
      if (pts != AV_NOPTS_VALUE) {
        if (stream.firstPts == AV_NOPTS_VALUE) stream.firstPts = pts;
        stream.lastPts = pts;
      }
    }
  } catch (...) {
    out["error"] = DescribeCurrentException();
    if (list) list->Failed(out["error"]);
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

// The listing on its own pass: from START, when the interval has one, to its end.
void ListPackets(Talvek::Proc::IParser& parser, PacketList& list, const DescribeOptions& options) {
  try {
    if (options.readInterval && options.readInterval->startUs) {
      const int main = parser.GetMainStream();
      if (main < 0) {
        list.Failed(NoMainStream());
        return;
      }
      parser.Seek(static_cast<unsigned>(main), *options.readInterval->startUs);
    }
    ReadProgress reading(parser, options.packetProgress);
    while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
      reading.Read(*packet);
      if (!list.Take(*packet)) return;
    }
  } catch (...) {
    list.Failed(DescribeCurrentException());
  }
}

json SeekMainStream(Talvek::Proc::IParser& parser, double seconds) {
  const int main = parser.GetMainStream();
  const auto target = static_cast<int64_t>(std::llround(seconds * 1e6));
  json out = {{"stream", main}, {"target_us", target}, {"first_pts_us", nullptr}};
  try {
    if (main < 0) {
      out["error"] = NoMainStream();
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
  // The charset travels as a parameter appended to the path being opened; the "input" in the
  // report stays as the caller gave it.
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
  // A refused seek to START fails the listing too: a refused --seek answers
  // where a seek lands, but without the seek there is nothing to list.
  if (answer.contains("packet_list_error")) return true;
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
    // A DVD title's streams read as the DVD reader describes them, from its
    // descriptions alone (their parsers are closed by the time it reports
    // them): a title reads the same either way.
    AddFormatAndStreams(out, parser->GetFormat(), streams,
                        IsTitle(input) ? StreamFacts::kDescription : StreamFacts::kWithParser);
    AddChapters(out, streams);

    std::optional<PacketList> list;
    if (options.showPackets) list.emplace(*parser, options);
    const bool listFromStart = !options.readInterval || !options.readInterval->startUs;
    if (options.packets) {
      json packets =
          ReadAllPackets(*parser, streamCount, options.packetProgress, list && listFromStart ? &*list : nullptr);
      if (IsTitle(input)) WarnOfShortTitle(packets, parser->GetDuration());
      out["packets"] = std::move(packets);
    }
    if (list) {
      // After a pass of --packets from the start, a listing from the start is done.
      if (!options.packets || !listFromStart) ListPackets(*parser, *list, options);
      list->Report(out);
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
