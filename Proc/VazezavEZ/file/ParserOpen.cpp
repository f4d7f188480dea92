// Opening and probing: from a data input to a parser whose context has a
// plausible duration, checked frame rates and bit rates, positioned at the start.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Conf/Formats.h"
#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "file/OpeningPlan.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

bool HasCodec(const AVFormatContext* context, std::initializer_list<AVCodecID> ids) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec && std::find(ids.begin(), ids.end(), codec->codec_id) != ids.end()) return true;
  }
  return false;
}

// Whether a libavformat parser may rewrite a stream's parameters while packets
// are read: MPEG audio, AC-3 and DTS parsers, and the AAC one where the
// container carries ADTS headers, keep a running average of the bit rate over
// the frames parsed since the last seek; a transport stream parses every stream.
bool ReadingMayChangeParameters(const AVFormatContext* context, const ContainerTraits& traits) {
  if (traits.parsesEveryStream) return true;
  const bool rawAac = traits.carriesRawAac;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    switch (context->streams[i]->codecpar->codec_id) {
      case AV_CODEC_ID_MP1:
      case AV_CODEC_ID_MP2:
      case AV_CODEC_ID_MP3:
      case AV_CODEC_ID_AC3:
      case AV_CODEC_ID_EAC3:
      case AV_CODEC_ID_DTS:
      case AV_CODEC_ID_AAC_LATM:
        return true;
      case AV_CODEC_ID_AAC:
        if (!rawAac) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// The options an opening is given, and takes from: what it leaves is freed
// however the opening ends.
struct OpeningOptions {
  AVDictionary* dictionary = nullptr;
  OpeningOptions() = default;
  OpeningOptions(const OpeningOptions&) = delete;
  OpeningOptions& operator=(const OpeningOptions&) = delete;
  ~OpeningOptions() { av_dict_free(&dictionary); }
};

// Whether probing left an audio or video stream without what describes it.
bool LacksParameters(const AVFormatContext* context) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO && (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0))
      return true;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && (codec->width <= 0 || codec->height <= 0)) return true;
  }
  return false;
}

// The host's name of an ISO-family file, by extension and then by the codecs it carries.
std::string IsoFamilyName(const AVFormatContext* context, const ContainerTraits& traits) {
  if (traits.named3g2 ||
      (HasCodec(context, {AV_CODEC_ID_H264}) && HasCodec(context, {AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB})))
    return Conf::IFormatFile::FORMAT_3G2;
  if (traits.named3gp || HasCodec(context, {AV_CODEC_ID_H261, AV_CODEC_ID_H263, AV_CODEC_ID_H263I, AV_CODEC_ID_H263P,
                                            AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB}))
    return Conf::IFormatFile::FORMAT_3GP;
  if (traits.namedMov ||
      HasCodec(context, {AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S32LE,
                         AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32BE,
                         AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8,
                         AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_WMAPRO}))
    return Conf::IFormatFile::FORMAT_MOV;
  return Conf::IFormatFile::FORMAT_MP4;
}

std::string ContainerName(const AVFormatContext* context, const ContainerTraits& traits, const char* shortName) {
  switch (traits.kind) {
    case ContainerKind::MpegVideo:
      return Conf::IFormatFile::FORMAT_MPEG1VIDEO;
    case ContainerKind::Matroska:
      return traits.namedWebm ? Conf::IFormatFile::FORMAT_WEBM : Conf::IFormatFile::FORMAT_MATROSKA;
    case ContainerKind::QuickTime:
      return IsoFamilyName(context, traits);
    case ContainerKind::Adts:
      return Conf::IFormatFile::FORMAT_ADTS;
    default:
      return shortName;
  }
}

}  // namespace

AdditionalParams CutAdditionalParams(std::string& path) {
  AdditionalParams params;
  const std::string& marker = Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS;
  const size_t at = path.find(marker);
  if (at == std::string::npos) return params;
  const std::string text = path.substr(at + marker.size());
  path.erase(at);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(begin, end - begin);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && eq > 0 && eq + 1 < piece.size()) params[piece.substr(0, eq)] = piece.substr(eq + 1);
    begin = end + 1;
  }
  return params;
}

void ParserFF::Open(boost::intrusive_ptr<IDataInput> input) {
  dataInput.reset();
  std::string path = input->GetPath().utf8string();
  const AdditionalParams params = CutAdditionalParams(path);

  inputPath = ioPath(path);
  const ioPath opened = ConvertUnicodeInput(inputPath);

  traits = ContainerTraits{};
  for (StreamState& s : streams) s.seekTarget = 0;

  const std::string filename = inputPath.utf8string();
  core.Start(boost::shared_ptr<AVFormatContextContainer>(new AVFormatContextInputFF(opened, nullptr)));
  AVFormatContext* context = Context();

  if (HasCodec(context, {AV_CODEC_ID_HEVC}))
    ThrowParserException(VZ_HERE, "This codec is not supported",
                         ErrorEntries().Code(TRANSCODING_ERROR_UNSUPPORTED).Filename(filename));
  if (!context->iformat || !context->iformat->name)
    ThrowParserException(VZ_HERE, "Unsupported format",
                         ErrorEntries().Code(TRANSCODING_ERROR_UNSUPPORTED).Filename(filename));

  const char* shortName = context->iformat->name;
  // The extension tests read the file's own name: a folder called "clips.mov.d"
  // or "rec.dat" says nothing about the files in it.
  const std::string ownName = inputPath.path().filename().string();
  traits = TraitsOf(shortName, context->iformat->long_name, context->iformat->flags, ownName);
  core.stillImages = traits.image;
  firstPacket.Reset(traits.rewindsByBytesFirst, traits.firstPacketsOverlap);
  timeline.reset();
  joinedFiles = false;

  core.formatName = ContainerName(context, traits, shortName);

  if (!FindStreamInfo()) {
    core.formatContext.reset();
    ThrowParserException(VZ_HERE, "Can't find stream info",
                         ErrorEntries()
                             .Code(TRANSCODING_ERROR_NO_STREAM_INFO)
                             .Filename(filename)
                             .Muxer(core.formatName)
                             .Stream(static_cast<int>(core.streamCount)));
  }

  ApplySubtitleCharset(params);
  dataInput = input;
}

bool ParserFF::FindStreamInfo() {
  AVFormatContext* context = Context();

  if (traits.refusesJpeg2000 && HasCodec(context, {AV_CODEC_ID_JPEG2000})) {
    VLOG(11) << "Error: could not find codec parameters\n";
    return false;
  }
  // Probing reads until every stream is known, through any padding there is.
  FindContentEnd();
  if (!ProbeStreams(core)) return false;
  if (traits.firstPacketsOverlap && LacksParameters(context)) {
    ProbeFurther();
    context = Context();
  }

  // Recordings joined end to end (cat a.ts b.ts) have a clock that runs back or
  // leaps at the join, whatever their names: they are put on one time line as a
  // recorder's are.
  if (traits.firstPacketsOverlap && !traits.recording && context->pb &&
      (context->pb->seekable & AVIO_SEEKABLE_NORMAL) && ProgramStreamTimeline::ClockJumps(context, ContentSize())) {
    VLOG(11) << "The clock jumps: the file is read on one time line\n";
    traits.recording = traits.seeksByBytes = joinedFiles = true;
    avformat_flush(context);
  }
  const OpeningPlan plan = PlanOpening(traits, ReadingMayChangeParameters(context, traits));
  // A file without streams (an ISO file whose moov holds no track) has
  // nothing to describe, read or seek.
  if (core.streamCount == 0) {
    VLOG(11) << "Error: could not find codec parameters\n";
    return false;
  }
  if (context->pb && !(context->pb->seekable & AVIO_SEEKABLE_NORMAL)) return SettleReadOnceInput();

  if (plan.firstPacket != OpeningPlan::FirstPacketStep::None)
    firstPacket.Note(context, plan.firstPacket == OpeningPlan::FirstPacketStep::NoteAndKeep
                                  ? FirstPacket::After::Keep
                                  : FirstPacket::After::Rewind);

  if (plan.fixProgramStreamStartTimes) {
    FixProgramStreamStartTimes(core, firstPacket.Pending());
    firstPacket.DropPending();
  }

  for (unsigned i = 0; i < core.streamCount; ++i) {
    const AVRational tb = context->streams[i]->time_base;
    streams[i].startOffset = (context->start_time == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0)
                                 ? 0
                                 : av_rescale_q(context->start_time, AV_TIME_BASE_Q, tb);
  }

  if (plan.asfPreroll) {
    // A stream that gave no packet while probing would otherwise start nowhere;
    // 8000 lines its packets up with the demuxer's usual preroll.
    int64_t firstDts[kMaxStreams];
    // A first packet kept by the rewind is where the reading starts.
    MeasureFirstDts(core, firstDts, false, firstPacket.Pending());
    firstPacket.DropPending();
    for (unsigned i = 0; i < core.streamCount; ++i) {
      AVStream* st = context->streams[i];
      if (st->start_time == AV_NOPTS_VALUE && firstDts[i] == AV_NOPTS_VALUE) {
        st->start_time = 8000;
        streams[i].startOffset = 8000;
      }
    }
  }

  switch (plan.duration) {
    case OpeningPlan::DurationStep::TimelineScan:
      ScanTimeline();
      VerifyFrameRates(core, *this);
      break;
    case OpeningPlan::DurationStep::FromKeptFirstPacket:
      if (!SettleDurationWithoutScan()) {
        // The scan reads by itself from the first packet on.
        firstPacket.UnreadPending(context);
        SettleDurationByScan();
      }
      VerifyFrameRates(core, *this);
      break;
    case OpeningPlan::DurationStep::Correct:
      CorrectDuration();
      VerifyFrameRates(core, *this);
      break;
    case OpeningPlan::DurationStep::FromProbing:
      if (SettleDurationWithoutScan()) {
        // The measurement's first read is the input's first packet.
        firstPacket.NoteNextRead();
        VerifyFrameRates(core, *this);
        if (firstPacket.NotingNextRead()) firstPacket.Note(context, FirstPacket::After::Stay);
      } else {
        // The scan reads from the first packet on.
        firstPacket.Note(context, FirstPacket::After::Rewind);
        SettleDurationByScan();
        VerifyFrameRates(core, *this);
      }
      break;
  }

  RequireDuration(core, inputPath);
  if (traits.kind == ContainerKind::Matroska) BitratesFromStatistics(core);
  RecoverBitrates(core, ContentSize());
  avformat_flush(context);
  RewindAfterProbing();
  PutChaptersOnTimeLine();
  return true;
}

// libavformat probes a transport or program stream for 5 s of its time; a
// stream that begins later (a broadcast's audio joining seven seconds in) is
// left without parameters. Probing such a file once more, further, on a fresh
// context (a second probe of the same one is not safe), describes it.
void ParserFF::ProbeFurther() {
  constexpr const char* kFurtherDuration = "30000000";  // µs of the file's time
  constexpr const char* kFurtherBytes = "104857600";    // 100 MiB
  VLOG(11) << "Streams without parameters after probing: probing further\n";
  const boost::shared_ptr<AVFormatContextContainer> first = core.formatContext.Container();
  const unsigned firstCount = core.streamCount;
  try {
    OpeningOptions options;
    av_dict_set(&options.dictionary, "analyzeduration", kFurtherDuration, 0);
    av_dict_set(&options.dictionary, "probesize", kFurtherBytes, 0);
    boost::shared_ptr<AVFormatContextContainer> further(
        new AVFormatContextInputFF(ConvertUnicodeInput(inputPath), &options.dictionary));
    core.Start(further);
    FindContentEnd();
    if (ProbeStreams(core) && core.streamCount >= firstCount) return;
  } catch (const Exception&) {
    // The first probe's answer stands.
  }
  core.Start(first);
  core.streamCount = firstCount;
}

void ParserFF::RewindAfterProbing() {
  // Reading a stream's first packets again may have its libavformat parser
  // write its codec context over the stream's parameters, a bit rate of 0
  // among them (an MPEG video sequence header or an H.264 stream without
  // one), or the one it measured while probing: a rate opening settled stays.
  std::vector<int64_t> rates;
  for (unsigned i = 0; i < core.streamCount; ++i) rates.push_back(Context()->streams[i]->codecpar->bit_rate);
  auto settledHere = [this](unsigned i) {
    return (i < core.bitrateEstimated.size() && core.bitrateEstimated[i]) ||
           (i < core.bitrateFromTags.size() && core.bitrateFromTags[i]);
  };
  auto restoreRates = [&] {
    for (unsigned i = 0; i < core.streamCount; ++i) {
      int64_t& rate = Context()->streams[i]->codecpar->bit_rate;
      if (rate <= 0 || settledHere(i)) rate = rates[i];
    }
  };
  // What Seek(main, 0) leaves behind, without its losses.
  auto atStart = [this] {
    if (timeline) timeline->Restart();
    ForgetReadPositions();
  };
  // The first packet the check read waits for the first read.
  if (firstPacket.RewindTo(Context(), true)) {
    restoreRates();
    return atStart();
  }
  try {
    Seek(static_cast<unsigned>(GetMainStream()), 0);
  } catch (const Exception&) {
    // A file that gave no packet is still at its start; otherwise going back
    // to byte 0 will do. Only a file that can do neither is refused.
    if (firstPacket.Known() && av_seek_frame(Context(), -1, 0, AVSEEK_FLAG_BYTE) < 0) throw;
    atStart();
  }
  restoreRates();
}

void ParserFF::PutChaptersOnTimeLine() {
  AVFormatContext* context = Context();
  // A recording's ranges put each on the line by offsets of their own; a
  // chapter's time on the clock alone says nothing of which range it means.
  if (traits.recording) return;
  Compat::ChaptersOnTimeLine(context, context->start_time != AV_NOPTS_VALUE ? context->start_time : 0);
}

// A FIFO or a device is read once: whatever opening read ahead to measure
// durations or frame rates would be lost to the reader, no rewind brings it
// back, and a live one never ends. Such an input is described from what
// probing learnt, as ffprobe describes it, and its packets are read from the
// first one that probing buffered. A length the container does not tell stays
// unknown (0) rather than refusing the input.
bool ParserFF::SettleReadOnceInput() {
  AVFormatContext* context = Context();
  for (unsigned i = 0; i < core.streamCount; ++i) {
    const AVRational tb = context->streams[i]->time_base;
    streams[i].startOffset = (context->start_time == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0)
                                 ? 0
                                 : av_rescale_q(context->start_time, AV_TIME_BASE_Q, tb);
  }
  if (context->duration == AV_NOPTS_VALUE || context->duration < 0) context->duration = 0;
  RecoverBitrates(core, ContentSize());
  PutChaptersOnTimeLine();
  return true;
}

}  // namespace Talvek::Proc
