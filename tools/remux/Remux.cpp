/*
 * Copies one input into a Matroska file packet by packet, without decoding, and returns a JSON
 * record of what happened. PlanStream settles for each input stream whether it goes to the output
 * and keeps the answer in a StreamPlan; CopyPackets then uses and updates those plans, and
 * StreamRecord turns them into the record. The muxer needs its calls in order: streams, converted
 * headers, chapters and attachments before Start, packets between Start and Finish, and the file's
 * Commit last. The printing functions at the end work from the finished record alone.
 */
#include "remux/Remux.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/avutil.h>
}

#include "Conf/Format.h"
#include "Describe.h"
#include "ErrorReport.h"
#include "FormatReport.h"
#include "HumanOutput.h"
#include "JsonContract.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "SafeFile.h"
#include "remux/PictureOrder.h"
#include "remux/RemuxFile.h"
#include "remux/RemuxLanguage.h"
#include "remux/RemuxMuxer.h"
#include "remux/RemuxText.h"
#include "remux/RemuxTimes.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Conf::IFormatCodec;

namespace {

// One input stream and what becomes of it.
struct StreamPlan {
  // Equals the plan's position in the vector Remux fills, which lets CopyPackets find the plan by
  // a packet's stream index.
  unsigned index = 0;
  std::string kind, codec, language;
  int output = -1;      // the output stream, -1 when left out
  std::string leftOut;  // why, when left out
  StreamTimes times{StreamTimes::Kind::Other};
  std::unique_ptr<TextRecoder> text;    // a text subtitle's cues to UTF-8, when they are not
  std::unique_ptr<PictureOrder> order;  // MPEG-1/2 video: presentation times by the pictures' own order
  int64_t ordered = 0;                  // presentation times the pictures' order gave
  std::string textCharset;
  int64_t packets = 0;           // written
  int64_t end = AV_NOPTS_VALUE;  // the latest presentation end written, microseconds
};

StreamTimes::Kind TimesKind(IFormatCodec::Kind kind) {
  if (kind == IFormatCodec::Kind::Video) return StreamTimes::Kind::Video;
  if (kind == IFormatCodec::Kind::Audio) return StreamTimes::Kind::Audio;
  return StreamTimes::Kind::Other;
}

// An address the parser wrote into the description's internal properties
// under `tag`, found the way a host finds it; valid while the parser lives.
template <typename T>
const T* InternalAddress(const IFormatCodec& format, const std::string& tag) {
  // Dots in the tag separate the levels of the property tree.
  const auto text =
      format.GetInternalProperties().get_optional<std::string>(boost::property_tree::ptree::path_type(tag, '.'));
  if (!text) return nullptr;
  std::istringstream in(*text);
  // The address was stored as text, so it is read back as a pointer. Nothing checks what it points
  // to: T has to be the type the parser stored under this tag.
  void* address = nullptr;
  in >> address;
  return in.fail() ? nullptr : static_cast<const T*>(address);
}

// The stream's parameters.
const AVCodecParameters* StreamParameters(const IFormatCodec& format) {
  // The tag speaks of a codec context, but what is read through this address is an
  // AVCodecParameters.
  return InternalAddress<AVCodecParameters>(format, IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT);
}

// The parser's own context and stream behind a description (null when it names none).
const AVFormatContext* InputContext(const IFormatCodec& format) {
  return InternalAddress<AVFormatContext>(format, IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT);
}

// The stream number is checked against the context's own count, so a description that disagrees
// with its context gives null instead of a read past the array. Callers have to handle that null.
const AVStream* InputStream(const IFormatCodec& format) {
  const AVFormatContext* context = InputContext(format);
  const auto index = format.GetInternalProperties().get_optional<unsigned>(
      boost::property_tree::ptree::path_type(IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, '.'));
  if (!context || !index || *index >= context->nb_streams) return nullptr;
  return context->streams[*index];
}

// A missing stream and a missing title both give the empty string.
std::string StreamTitle(const AVStream* st) {
  const AVDictionaryEntry* title = st ? av_dict_get(st->metadata, "title", nullptr, 0) : nullptr;
  return title ? title->value : "";
}

// A rate of 0/1 stands for unknown, for streams that are not video as well as for video with
// either half of the rate at zero. PlanStream tests the numerator before it divides by the rate.
AVRational FrameRate(const IFormatCodec& format) {
  const auto* video = dynamic_cast<const Talvek::Conf::IFormatCodecVideo*>(&format);
  if (!video || video->GetFrameRateNum() == 0 || video->GetFrameRateDen() == 0) return {0, 1};
  return {static_cast<int>(video->GetFrameRateNum()), static_cast<int>(video->GetFrameRateDen())};
}

// A text subtitle in a charset other than UTF-8 gets a converter, and its
// header is converted at once.
void RecodeText(const IFormatCodec& format, const AVCodecParameters& parameters, MatroskaMuxer& muxer, StreamPlan& plan,
                Console& console) {
  const auto* subtitle = dynamic_cast<const Talvek::Conf::IFormatCodecSubtitle*>(&format);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  // Subtitles made of bitmaps lack the text property and leave here, so their bytes are never run
  // through a charset converter.
  if (!subtitle || !descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB)) return;
  const std::string& charset = subtitle->GetCharsetEncoding();
  if (IsUtf8(charset)) return;
  plan.text = std::make_unique<TextRecoder>(charset);
  if (!plan.text->Usable()) {
    console.Error("vazezav-probe: stream #" + std::to_string(plan.index) + ": no converter from " + charset +
                  "; its text is copied as it is");
    // CopyPackets converts whenever this pointer is set, so an unusable converter has to go for
    // the text to be copied unchanged.
    plan.text.reset();
    return;
  }
  plan.textCharset = charset;
  // The header was handed to the muxer by AddStream in its old charset, so it is replaced here.
  // This needs plan.output to be set already and the muxer not yet started.
  if (parameters.extradata_size > 0) {
    muxer.ReplaceExtradata(plan.output,
                           plan.text->Convert(parameters.extradata, static_cast<size_t>(parameters.extradata_size)));
  }
}

// Adds the stream to the muxer, or says in `plan` why it stays out.
StreamPlan PlanStream(Talvek::Proc::IParser& parser, unsigned index, MatroskaMuxer& muxer, Console& console) {
  StreamPlan plan;
  plan.index = index;
  const boost::intrusive_ptr<IFormatCodec> format = parser.GetStreamFormat(index);
  if (!format) {
    plan.kind = "none";
    plan.leftOut = "the parser does not describe it";
    return plan;
  }
  plan.kind = KindName(format->GetKind());
  plan.codec = format->GetCodecID();
  plan.language = MatroskaLanguage(format->GetLanguage());
  const AVCodecParameters* parameters = StreamParameters(*format);
  // The first test that applies gives the reason reported, and the later ones rely on it: the
  // codec can only be looked up once the parameters are known to exist.
  if (format->GetKind() == IFormatCodec::Kind::Plain) {
    plan.leftOut = "data, not audio, video or subtitles";
  } else if (!parameters) {
    plan.leftOut = "the parser gives no codec parameters";
  } else if (!MatroskaMuxer::Carries(parameters->codec_id)) {
    plan.leftOut = "Matroska cannot hold " + (plan.codec.empty() ? std::string("this codec") : plan.codec);
  } else {
    const AVStream* input = InputStream(*format);
    // From here plan.output is no longer -1, which is what marks the stream as kept in the copy
    // loop, the record and the summary.
    plan.output = muxer.AddStream(*parameters, plan.language, FrameRate(*format), StreamTitle(input),
                                  input ? input->disposition : 0);
    plan.times = StreamTimes(TimesKind(format->GetKind()), parameters->video_delay);
    const AVRational rate = FrameRate(*format);
    // The length of one picture is the inverse of the rate in microseconds: 25/1 gives 40000, and
    // 30000/1001 gives 33367 after rounding. The test of the numerator prevents a division by zero
    // here and keeps the length positive, as PictureOrder requires.
    if ((parameters->codec_id == AV_CODEC_ID_MPEG2VIDEO || parameters->codec_id == AV_CODEC_ID_MPEG1VIDEO) &&
        rate.num > 0)
      plan.order = std::make_unique<PictureOrder>(av_rescale(AV_TIME_BASE, rate.den, rate.num));
    RecodeText(*format, *parameters, muxer, plan, console);
  }
  return plan;
}

// "OUT.mkv: 0:00:12 of 0:01:05 (18%)" on one line of a terminal, a few times a second.
class Progress {
 public:
  Progress(Console& console, const std::string& output, int64_t duration)
      : console_(console), on_(console.ShowsProgress()), output_(output), duration_(duration) {}
  // Also runs when an exception leaves the copy loop, so the progress line is ended before an
  // error is printed.
  ~Progress() {
    if (shown_) console_.Progress("");
  }

  // The first call always prints, as shown_ is still false; after that, calls within 250 ms of the
  // last printed one return early. The steady clock keeps this interval right when the system time
  // is changed.
  void Update(int64_t us) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    char line[160];
    const int64_t seconds = us / AV_TIME_BASE, total = duration_ / AV_TIME_BASE;
    // With us at 3725000000 there are 3725 seconds, printed as 1:02:05.
    int n = std::snprintf(line, sizeof line, "%s: %" PRId64 ":%02" PRId64 ":%02" PRId64, output_.c_str(),
                          seconds / 3600, seconds / 60 % 60, seconds % 60);
    // snprintf returns the length the whole text would have had, so a value at or above the
    // buffer's size means the name was cut and there is no room to append. An unknown or zero
    // duration also skips the total, which avoids dividing by it.
    if (duration_ > 0 && n > 0 && static_cast<size_t>(n) < sizeof line) {
      // At 12 s of 65 s this gives 1200 / 65, so 18%. Decoding times can be below zero at the
      // start and can run past the stated duration, hence the limits at 0 and 100.
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                    " of %" PRId64 ":%02" PRId64 ":%02" PRId64 " (%d%%)", total / 3600, total / 60 % 60, total % 60,
                    static_cast<int>(std::min<int64_t>(100, us < 0 ? 0 : us * 100 / duration_)));
    }
    console_.Progress(line);  // cut at the buffer's end for an absurdly long name
  }

 private:
  Console& console_;
  bool on_, shown_ = false;
  std::string output_;
  int64_t duration_;
  std::chrono::steady_clock::time_point last_;
};

// Absent values become null rather than empty strings or -1, and PrintSummary tests for exactly
// that. The derived times add up two sources: those StreamTimes worked out and those the picture
// order gave.
json StreamRecord(const StreamPlan& plan) {
  return {{"index", plan.index},
          {"kind", plan.kind},
          {"codec_name", plan.codec},
          {"language", plan.language.empty() ? json(nullptr) : json(plan.language)},
          {"output_index", plan.output >= 0 ? json(plan.output) : json(nullptr)},
          {"packets", plan.packets},
          {"derived_times", plan.times.Derived() + plan.ordered},
          {"held_times", plan.times.Held()},
          {"moved_us", plan.times.Moved()},
          {"text_from", plan.textCharset.empty() ? json(nullptr) : json(plan.textCharset)},
          {"left_out", plan.leftOut.empty() ? json(nullptr) : json(plan.leftOut)}};
}

// Reads every packet and writes those of the streams kept; `plans` counts them.
void CopyPackets(Talvek::Proc::IParser& parser, MatroskaMuxer& muxer, std::vector<StreamPlan>& plans,
                 Progress& progress) {
  // Shared by all streams, so a stream that starts late without a time is placed near the packets
  // last written, not at zero.
  int64_t lastWritten = 0;  // where a stream's first packet without any time goes
  while (const boost::intrusive_ptr<Talvek::IDataPacket> packet = parser.ReadPacket()) {
    const int index = packet->GetStreamIndex();
    if (index < 0 || static_cast<size_t>(index) >= plans.size()) continue;  // the parser never describes it
    StreamPlan& plan = plans[static_cast<size_t>(index)];
    if (plan.output < 0) continue;
    const AVPacket* data = packet->GetAVPacket();
    if (!data) throw RemuxError("stream #" + std::to_string(index) + " handed out a packet without data");
    int64_t pts = packet->GetPTS();
    if (plan.order) {
      const int64_t given = pts;
      // Pictures that came with a time go through here too, because theirs is what places the
      // others. The call has to see the pictures in decoding order with none left out.
      pts = plan.order->Presentation(data->data, static_cast<size_t>(data->size), given);
      // A picture is never shown before it is decoded; a time that says so is no better than none.
      if (pts != AV_NOPTS_VALUE && packet->GetDTS() != AV_NOPTS_VALUE && pts < packet->GetDTS()) pts = given;
      // Counted after the check above, so a rejected time does not count. For example, a picture
      // without a time, placed at 5000000 but decoded at 5040000, goes back to having none, and
      // Place below has to find one.
      if (pts != given) ++plan.ordered;
    }
    // Place gets the presentation time as settled above, and its result is what the file, the
    // stream's end and the progress line all use.
    const PacketTimes times =
        plan.times.Place({pts, packet->GetDTS(), packet->GetDuration()}, packet->IsKeyFrame(), lastWritten);
    try {
      if (plan.text) {
        // The converted text has to outlive the Write call, which gets only its address.
        const std::string text = plan.text->Convert(data->data, static_cast<size_t>(data->size));
        muxer.Write(plan.output, *data, times, &text);
      } else {
        muxer.Write(plan.output, *data, times);
      }
    } catch (const RemuxError& e) {
      // The counter holds the packets already written, so one more is the number of the packet
      // that failed, counted from 1 within its stream.
      throw RemuxError(std::string(e.what()) + " (stream #" + std::to_string(index) + ", packet " +
                       std::to_string(plan.packets + 1) + ")");
    }
    ++plan.packets;
    const int64_t end = times.pts + times.duration;
    // The maximum is kept because packets come in decoding order: with B-frames the last packet
    // written need not be the last one shown.
    if (plan.end == AV_NOPTS_VALUE || end > plan.end) plan.end = end;
    lastWritten = times.dts;
    progress.Update(times.dts);
  }
}

}  // namespace

// Everything that can fail on the way runs inside the try block, and the handler turns any
// exception into the record's "error". The plans live outside it, so a failed remux still reports
// the streams planned and the packets written up to then.
json Remux(Talvek::Proc::ParserFactory factory, const RemuxRequest& request, Console& console) {
  json out = {{"input", request.input},
              {"output", request.output},
              {"ok", false},
              {"duration_us", nullptr},
              {"input_duration_us", nullptr}};
  std::vector<StreamPlan> plans;
  try {
    // Before the input is opened, which may take a while: the answer will not change.
    const std::string clash = OutputIsAnInput(request.output, {request.input});
    if (!clash.empty()) throw RemuxError(clash);
    // PartialFile makes the same check again later; doing it here spares the user the wait for the
    // input to open.
    if (!request.replace) RefuseExisting(request.output);
    if (!factory) throw RemuxError("the plug-in registered no parser");
    const boost::intrusive_ptr<Talvek::Proc::IParser> parser = factory(Talvek::FileDataInput::Create(request.input));
    if (!parser) throw RemuxError("the plug-in returned no parser");
    const int64_t duration = parser->GetDuration();
    // The key stays null when the parser does not know the duration.
    if (duration != AV_NOPTS_VALUE) out["input_duration_us"] = duration;

    // Declared before the muxer, so it is destroyed after it: the descriptor the muxer was given
    // stays open for as long as the muxer lives. If an exception passes, the destructor removes
    // the unfinished file.
    PartialFile file(request.output, request.replace);
    MatroskaMuxer muxer(file.Descriptor(), request.output);
    if (const auto format = parser->GetFormat()) {
      muxer.SetTitle(format->Get(Talvek::Conf::IFormatFile::TAG_TITLE));
      // Set before any stream is planned, so a later failure still leaves the number of angles in
      // the record, where RunRemuxAll looks for it.
      if (IsTitle(request.input)) out["angles"] = AngleCount(*format);
    }
    bool any = false;
    for (unsigned i = 0, n = parser->GetStreamCount(); i < n; ++i) {
      plans.push_back(PlanStream(*parser, i, muxer, console));
      const StreamPlan& plan = plans.back();
      any = any || plan.output >= 0;
      // Plain streams are left out without a warning, though the record still gives the reason.
      if (plan.output < 0 && plan.kind != "plain") {
        console.Error("vazezav-probe: " + request.input + ": stream #" + std::to_string(i) + " (" + plan.kind +
                      ") left out: " + plan.leftOut);
      }
    }
    if (!any) throw RemuxError("no stream of " + request.input + " can go into a Matroska file");
    // The chapters and the attachments (an ASS subtitle's fonts) of the
    // parser's context, which the streams it describes leave out.
    const AVFormatContext* input = nullptr;
    // Any description that names a context will do, so the search stops at the first.
    for (unsigned i = 0, n = parser->GetStreamCount(); i < n && !input; ++i)
      if (const auto format = parser->GetStreamFormat(i)) input = InputContext(*format);
    if (input) {
      muxer.AddChapters(*input);
      for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        // libavformat keeps an attachment's bytes in the extradata, so one without extradata has
        // nothing to copy.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && st->codecpar->extradata_size > 0)
          muxer.AddAttachment(*st);
      }
    }

    muxer.Start();
    {
      // The inner scope ends the progress line before the file is finished and before any later
      // message.
      Progress progress(console, request.output, duration);
      CopyPackets(*parser, muxer, plans, progress);
    }
    // Finish has to come before Commit, which flushes and closes the descriptor and then gives the
    // file its final name.
    muxer.Finish();
    file.Commit();
    out["ok"] = true;
    // What the file holds, as a Matroska reader will say: the end of its last packet.
    int64_t written = 0;
    for (const StreamPlan& plan : plans) {
      if (plan.end != AV_NOPTS_VALUE) written = std::max(written, plan.end);
    }
    // Zero when no packet was written, as the search above starts there.
    out["duration_us"] = written;
    if (IsTitle(request.input)) {
      const std::string warning = ShortTitleWarning(written, duration);
      if (!warning.empty()) out["warning"] = warning;
    }
  } catch (...) {
    out["error"] = DescribeCurrentException();
  }
  // Reached after success and failure alike, so "streams" is present in every record, empty if the
  // failure came before planning.
  json streams = json::array();
  for (const StreamPlan& plan : plans) streams.push_back(StreamRecord(plan));
  out["streams"] = std::move(streams);
  return out;
}

namespace {

// A null duration gives "unknown". Otherwise 3725250000 microseconds become 3725250 ms and print
// as 1:02:05.250.
std::string Clock(const json& us) {
  if (!us.is_number_integer()) return "unknown";
  const int64_t ms = us.get<int64_t>() / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

void PrintSummary(const json& record, Console& console) {
  if (!record["ok"].get<bool>()) {
    console.Error(record["input"].get<std::string>() + ": error: " + ErrorText(record["error"]));
    return;
  }
  std::ostringstream out;
  out << record["output"].get<std::string>() << ": from " << record["input"].get<std::string>() << ", "
      << Clock(record["duration_us"]) << "\n";
  for (const json& s : record["streams"]) {
    // Streams left out have no line here; those worth a warning were named while planning.
    if (s["output_index"].is_null()) continue;
    out << "  #" << s["index"].get<unsigned>() << " -> " << s["output_index"].get<int>() << "  "
        << s["kind"].get<std::string>() << "  " << s["codec_name"].get<std::string>() << "  "
        << (s["language"].is_null() ? std::string("und") : s["language"].get<std::string>()) << "  "
        << s["packets"].get<int64_t>() << " packets";
    const int64_t derived = s["derived_times"], held = s["held_times"];
    if (derived > 0) out << ", " << derived << " times derived";
    if (held > 0) out << ", " << held << " held back";
    if (s["text_from"].is_string()) out << ", text from " << s["text_from"].get<std::string>();
    const int64_t moved = s["moved_us"];
    // The division drops the remainder, so a move of less than 1000 microseconds shows as 0 ms.
    if (moved > 0) out << ", moved " << moved / 1000 << " ms later where the time line ran back";
    out << "\n";
  }
  console.Out(out.str());
  if (record.contains("warning"))
    console.Error(record["input"].get<std::string>() + ": warning: " + record["warning"].get<std::string>());
}

}  // namespace

void ReportRemux(const json& record, Console& console) { PrintSummary(record, console); }

// The exit status follows "ok" alone: a remux that ends with a warning still returns 0.
int RunRemux(Talvek::Proc::ParserFactory factory, const RemuxRequest& request, Console& console) {
  const json record = Remux(factory, request, console);
  if (request.json) {
    console.Out(OnlyAnswerText(AnswerKind::kRemux, record, false));
  } else {
    ReportRemux(record, console);
  }
  return record["ok"].get<bool>() ? 0 : 1;
}

}  // namespace VazezavProbe
