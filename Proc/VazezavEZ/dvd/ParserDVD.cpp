// ParserDVD's lifecycle, queries and opening, and the completion of a title's
// streams from the disc's own tables.
#include "dvd/ParserDVD.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Conf/Formats.h"
#include "Conf/Layouts.h"
#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kMissingStreamSearchBytes = 15000000;
constexpr int kSubpictureSlots = 64;
// DVD subpicture stream k travels in private substream 0x20 + k.
constexpr int kSubpictureSubstreamBase = 0x20;
constexpr int kFallbackSampleRate = 48000;

struct SubpictureSlot {
  bool assigned = false;
  int logicalStream = -1;
  uint16_t language = 0;
  bool borrowed = false;
  bool variant = false;  // another display's copy of a logical stream shown in its own slot
};

bool Incomplete(const AVCodecParameters* c) {
  const int channels = Compat::Channels(c);
  return channels == 0 || channels > 8 || c->sample_rate == 0 || Compat::SampleFormat(c) == AV_SAMPLE_FMT_NONE;
}

// The disc's tables for an audio stream of libavformat's id; none for an id the
// tables have no key for.
const StreamTables::Audio& AudioTables(const StreamTables& tables, int id) {
  static const StreamTables::Audio kUnknown;
  const int key = DvdAudioKey(id);
  return key >= 0 ? tables.audio[key] : kUnknown;
}

// The logical subpicture stream that subpicture stream `id` (libavformat's id) shows
// on this display; -1 when the program chain announces none there.
int SubpictureLogical(const StreamTables& tables, int id) {
  const int k = id - kSubpictureSubstreamBase;
  if (k < 0 || k >= kSubpictureSlots) return -1;
  for (int j = 0; j < kDvdSubpictureNumbers; ++j)
    if (tables.subpictures[j].logical == k) return j;
  return -1;
}

// Where a stream stands among its kind in the disc's order: its logical stream;
// streams the chain does not announce after those it does, as they were found.
int DiscOrder(const StreamTables& tables, const AVStream* st) {
  constexpr int kUnannounced = 1 << 16;
  int logical = -1;
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    logical = AudioTables(tables, st->id).logical;
  else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
    logical = SubpictureLogical(tables, st->id);
  return logical >= 0 ? logical : kUnannounced;
}

void SetChannelCount(AVCodecParameters* c, int channels) {
  av_channel_layout_uninit(&c->ch_layout);
  c->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  c->ch_layout.nb_channels = channels;
}

// A colour of a program chain's table (0x00YYCrCb, in studio range) as 0xRRGGBB: BT.601,
// as libavcodec's DVD subtitle decoder converts the colours it reads from a disc itself.
uint32_t RgbOfDvdColour(uint32_t entry) {
  const double y = (static_cast<int>(entry >> 16 & 0xFF) - 16) * 255.0 / 219.0;
  const double cr = (static_cast<int>(entry >> 8 & 0xFF) - 128) * 255.0 / 224.0;
  const double cb = (static_cast<int>(entry & 0xFF) - 128) * 255.0 / 224.0;
  const auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  return channel(y + 1.402 * cr) << 16 | channel(y - 0.344136 * cb - 0.714136 * cr) << 8 | channel(y + 1.772 * cb);
}

// The codec-private text of a DVD subtitle stream, as libavcodec's decoder (and the
// muxers that write an idx-style header) read it: "size: 720x576" when the picture's
// size is known, then the 16 colours as RGB.
std::string SubpictureSetUp(const uint32_t (&palette)[kDvdPaletteSize], int width, int height) {
  std::string text;
  if (width > 0 && height > 0) text = "size: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
  text += "palette:";
  for (int i = 0; i < kDvdPaletteSize; ++i) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%s %06x", i == 0 ? "" : ",", RgbOfDvdColour(palette[i]));
    text += colour;
  }
  return text + "\n";
}

// The rates a DVD's pictures come at: NTSC film after pulldown, PAL, NTSC video.
constexpr AVRational kDvdPictureRates[] = {{24000, 1001}, {25, 1}, {30000, 1001}};
constexpr int64_t kPictureRateSpanUs = 1000000;  // pictures counted over less tell no rate
constexpr int64_t kPictureCountingUs = 5000000;  // the frame-rate check's own window
constexpr int64_t kPictureRatePerMille = 20;     // a measured rate this near one of them is it

// Control sequences a subpicture is read for at most: a real one has two or three.
constexpr int kMostControlSequences = 64;

// Whether a whole subpicture unit is shown with the disc's forced-display command
// (0x00), whatever the viewer chose. The unit's header gives its size and where its
// control sequences start; each sequence is a delay, the offset of the next (the last
// names itself) and commands up to 0xFF. A command that cannot be read ends the search.
bool ShowsForced(const uint8_t* data, int size) {
  if (!data || size < 4) return false;
  const auto word = [data](int at) { return data[at] << 8 | data[at + 1]; };
  if (word(0) == 0) return false;  // a high-definition unit's 32-bit offsets: not a DVD's
  int sequence = word(2);
  for (int n = 0; n < kMostControlSequences && sequence + 4 <= size; ++n) {
    for (int at = sequence + 4; at < size;) {
      const uint8_t command = data[at++];
      if (command == 0x00) return true;
      int arguments = 0;
      switch (command) {
        case 0x01:  // start display
        case 0x02:  // stop display
          break;
        case 0x03:  // colours
        case 0x04:  // contrast
          arguments = 2;
          break;
        case 0x05:  // the area
          arguments = 6;
          break;
        case 0x06:  // where the two fields' pixels start
          arguments = 4;
          break;
        case 0x07:  // colour and contrast changes, whose size (with its own two bytes) leads them
          if (at + 2 > size || word(at) < 2) return false;
          arguments = word(at);
          break;
        default:  // 0xFF ends the sequence; anything else cannot be read past
          at = size;
          continue;
      }
      at += arguments;
    }
    const int next = word(sequence + 2);
    if (next <= sequence) break;
    sequence = next;
  }
  return false;
}

// The mark of a forced subpicture: packets have no flag for it, so it rides as
// key/value side data, which a host reads back with av_packet_unpack_dictionary.
constexpr int kForcedMarkBytes = sizeof "forced" + sizeof "1";  // the packed key and value
void MarkForced(AVPacket& packet) {
  AVDictionary* marks = nullptr;
  size_t size = 0;
  uint8_t* packed = nullptr;
  if (av_dict_set(&marks, "forced", "1", 0) >= 0) packed = av_packet_pack_dictionary(marks, &size);
  av_dict_free(&marks);
  if (!packed || av_packet_add_side_data(&packet, AV_PKT_DATA_STRINGS_METADATA, packed, size) < 0) {
    av_free(packed);
    ThrowMemoryException(VZ_HERE, "Can't mark a forced subpicture", kForcedMarkBytes);
  }
}

// One chapter at the context's end; false when memory ran out (nothing is added then).
bool AppendChapter(AVFormatContext* context, int number, int64_t start, int64_t end) {
  AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
  if (!chapter) return false;
  chapter->id = number;
  chapter->time_base = AVRational{1, AV_TIME_BASE};
  chapter->start = start;
  chapter->end = end;
  const std::string title = "Chapter " + std::to_string(number);
  // libavformat frees each chapter and its metadata with the context (avformat_free_context).
  int count = static_cast<int>(context->nb_chapters);
  if (av_dict_set(&chapter->metadata, "title", title.c_str(), 0) < 0 ||
      av_dynarray_add_nofree(&context->chapters, &count, chapter) < 0) {
    av_dict_free(&chapter->metadata);
    av_free(chapter);
    return false;
  }
  context->nb_chapters = static_cast<unsigned>(count);
  return true;
}

}  // namespace

ParserDVD::ParserDVD() = default;

ParserDVD::~ParserDVD() {
  landing.Clear();
  subpictureMergers.clear();
  core.formatContext.reset();
  titleInput.reset();
  dataInput.reset();
}

long ParserDVD::AddRef() { return refCount.AddRefImpl(); }
long ParserDVD::GetRefCount() const { return refCount.GetRefCountImpl(); }
long ParserDVD::Release() {
  const long left = refCount.ReleaseImpl();
  if (left == 0) delete this;
  return left;
}

int64_t ParserDVD::GetDuration() { return core.Duration(); }
int64_t ParserDVD::GetFileSize() { return core.InputSize(); }
unsigned ParserDVD::GetStreamCount() { return core.StreamCount(); }
MediaType ParserDVD::GetStreamType(unsigned index) { return core.StreamType(index); }
boost::intrusive_ptr<Conf::IFormatCodec> ParserDVD::GetStreamFormat(unsigned index) { return core.StreamFormat(index); }
int ParserDVD::GetMainStream() { return core.MainStream(); }

Core::Property ParserDVD::GetSourceInfo() {
  return Core::Property("Source", dataInput ? dataInput->GetPath().utf8string() : std::string());
}

void ParserDVD::Open(boost::intrusive_ptr<IDataInput> input) {
  dataInput.reset();
  inputPath = ioPath(input->GetPath().utf8string());
  boost::shared_ptr<AVFormatContextInputDVD> title(new AVFormatContextInputDVD(inputPath));
  OpenContext(title);
  dataInput = input;
}

void ParserDVD::OpenContext(boost::shared_ptr<AVFormatContextInputDVD> input) {
  referenceStream = -1;
  opened = false;
  packetsHandedOut = 0;
  landing.Clear();
  subpictureMergers.clear();
  addedSubpictureIds.clear();
  subpictureCounts.clear();
  readFromStart = false;
  auto refuse = [this] {
    core.formatContext.reset();
    titleInput.reset();
    dataInput.reset();
    ThrowParserException(VZ_HERE, "Can't find stream info",
                         ErrorEntries()
                             .Code(TRANSCODING_ERROR_NO_STREAM_INFO)
                             .Filename(inputPath.utf8string())
                             .Muxer(core.formatName)
                             .Stream(static_cast<int>(core.streamCount)));
  };
  // A disc opened without a title has nothing to probe.
  if (!input || !input->Context()) refuse();

  core.Start(input);
  titleInput = input;
  AVFormatContext* context = Context();
  inputPath = ioPath(Compat::Filename(context));
  for (StreamTiming& t : timing) t.endTime = 0;
  lastNavTime = timestampOffset = AV_NOPTS_VALUE;

  // The title input reads with libavformat's "mpeg" demuxer, whose name the title carries.
  core.formatName = context->iformat && context->iformat->name ? context->iformat->name : "";

  if (!ProbeTitle()) refuse();
  opened = true;
}

bool ParserDVD::ProbeTitle() {
  if (!ProbeStreams(core)) return false;
  // A title is a program stream: streams whose decoding starts before their
  // presentation start with it.
  FixProgramStreamStartTimes(core, nullptr);
  CompleteFromDiscTables();
  pictureCounts.clear();
  countingPictures = true;
  VerifyFrameRates(core, *this);
  countingPictures = false;
  SetPictureRates();
  RequireDuration(core, inputPath);
  RecoverBitrates(core, GetFileSize());
  AddChapters();
  avformat_flush(Context());
  Seek(static_cast<unsigned>(GetMainStream()), 0);
  return true;
}

bool ParserDVD::CountPicture(const IDataPacket& packet) {
  if (!countingPictures || packet.GetMediaType() != MEDIA_TYPE_VIDEO || packet.GetDTS() == AV_NOPTS_VALUE) return true;
  PictureCount& count = pictureCounts[packet.GetStreamIndex()];
  if (count.firstDts == AV_NOPTS_VALUE) count.firstDts = packet.GetDTS();
  count.lastDts = packet.GetDTS();
  ++count.pictures;
  // The check gives up after this much of a stream, but a title without audio would
  // have it start over until the end of a film.
  return count.lastDts - count.firstDts <= kPictureCountingUs;
}

void ParserDVD::SetPictureRates() {
  AVFormatContext* context = Context();
  for (const auto& [index, count] : pictureCounts) {
    const int64_t span = count.lastDts - count.firstDts;
    if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams || span < kPictureRateSpanUs) continue;
    AVStream* st = context->streams[index];
    // Pictures a second, in thousandths: decoding times step one picture at a time.
    const int64_t measured = av_rescale(count.pictures - 1, int64_t{1000000} * 1000, span);
    for (const AVRational& rate : kDvdPictureRates) {
      const int64_t nominal = av_rescale(rate.num, 1000, rate.den);
      if (std::llabs(measured - nominal) * 1000 > nominal * kPictureRatePerMille) continue;
      if (av_cmp_q(st->r_frame_rate, rate) != 0) {
        VLOG(31) << "Stream " << index << ": pictures come at " << rate.num << "/" << rate.den << ", not "
                 << st->r_frame_rate.num << "/" << st->r_frame_rate.den << "\n";
        st->r_frame_rate = rate;
      }
      break;
    }
  }
  pictureCounts.clear();
}

boost::intrusive_ptr<Conf::IFormatFile> ParserDVD::GetFormat() {
  boost::intrusive_ptr<Conf::IFormatFile> format = core.DescribeContainer(inputPath, GetFileSize());
  if (Navigation() && Navigation()->Scrambled())
    format->SetEncryption(Conf::IFormatFile::ENCRYPTION_DVD_CSS_PROTECTION);
  return format;
}

void ParserDVD::CompleteAudioParameters(const StreamTables& tables) {
  AVFormatContext* context = Context();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVCodecParameters* c = context->streams[i]->codecpar;
    if (c->codec_type != AVMEDIA_TYPE_AUDIO || c->codec_id == AV_CODEC_ID_NONE || !Incomplete(c)) continue;

    const StreamTables::Audio& attributes = AudioTables(tables, context->streams[i]->id);
    if (attributes.attributesKnown) {
      // The record counts channels less one and codes 48 kHz as 0, 96 kHz as 1.
      if (Compat::Channels(c) == 0) SetChannelCount(c, attributes.channels + 1);
      if (c->sample_rate == 0) c->sample_rate = attributes.sampleFrequency == 1 ? 96000 : 48000;
    }
    if (c->sample_rate == 0) c->sample_rate = kFallbackSampleRate;
    if (Compat::Channels(c) == 0) {
      const int channels = c->codec_id == AV_CODEC_ID_AC3 ? 6 : 2;
      const uint64_t mask = Proc::ChannelLayoutFFMPEGFromTalvek(Conf::LayoutRecord::Find(channels).layout);
      av_channel_layout_uninit(&c->ch_layout);
      if (mask == 0 || av_channel_layout_from_mask(&c->ch_layout, mask) < 0) SetChannelCount(c, channels);
    }
    if (Compat::SampleFormat(c) == AV_SAMPLE_FMT_NONE) {
      const AVCodec* decoder = avcodec_find_decoder(c->codec_id);
      c->format = decoder && decoder->sample_fmts ? decoder->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    }
  }
}

void ParserDVD::CompleteSubtitleStreams(const StreamTables& tables) {
  AVFormatContext* context = Context();

  SubpictureSlot slots[kSubpictureSlots];
  for (int j = 0; j < kSubpictureSlots && j < kDvdSubpictureNumbers; ++j) {
    const int s = tables.subpictures[j].logical;
    if (s >= 0 && s < kSubpictureSlots) slots[s] = {true, j, tables.subpictures[j].language, false, false};
  }
  // A 16:9 title's letterbox and pan-scan copies of a stream are the same subtitles
  // for displays the host does not have: the title keeps one stream per logical
  // stream, the widescreen one. A stream that another logical stream shows stays its.
  for (int j = 0; j < kSubpictureSlots && j < kDvdSubpictureNumbers; ++j) {
    const int s = tables.subpictures[j].logical;
    if (s < 0 || s >= kSubpictureSlots) continue;
    constexpr int kVariantBits = sizeof tables.subpictures[j].otherVariants * 8;
    for (int k = 0; k < kVariantBits && k < kSubpictureSlots; ++k)
      if ((tables.subpictures[j].otherVariants >> k & 1u) && !slots[k].assigned)
        slots[k] = {true, j, tables.subpictures[j].language, false, true};
  }
  // An announced slot also stands for every empty slot after it.
  for (int k = 1; k < kSubpictureSlots; ++k) {
    if (slots[k - 1].assigned && !slots[k].assigned) {
      slots[k] = slots[k - 1];
      slots[k].borrowed = true;
    }
  }

  for (int k = 0; k < kSubpictureSlots; ++k) {
    if (!slots[k].assigned) continue;
    AVStream* found = nullptr;
    for (unsigned i = 0; i < context->nb_streams && !found; ++i)
      if (context->streams[i]->id == kSubpictureSubstreamBase + k) found = context->streams[i];
    if (!found && !slots[k].borrowed && !slots[k].variant && context->nb_streams < kMaxStreams &&
        context->nb_streams > 0) {
      found = avformat_new_stream(context, nullptr);
      if (!found) continue;
      found->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
      found->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
      found->id = kSubpictureSubstreamBase + k;
      found->start_time = context->streams[0]->start_time;
      found->time_base = context->streams[0]->time_base;
      addedSubpictureIds.push_back(found->id);
      ++core.streamCount;
    }
    if (found) {
      const char language[3] = {static_cast<char>(slots[k].language >> 8), static_cast<char>(slots[k].language & 0xFF),
                                0};
      // Filler bytes where the code would be are no language, not one to show.
      if (IsDvdLanguageCode(slots[k].language)) PutMetadata(&found->metadata, "language", language);
    }
  }

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // A stream the program chain does not enable has no language; the ones after it do.
      const StreamTables::Audio& audio = AudioTables(tables, st->id);
      if (!audio.attributesKnown) continue;
      const char language[3] = {static_cast<char>(audio.language >> 8), static_cast<char>(audio.language & 0xFF), 0};
      PutMetadata(&st->metadata, "language", language);
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      const int k = st->id - kSubpictureSubstreamBase;
      if (k < 0 || k >= kSubpictureSlots || slots[k].borrowed || slots[k].variant) st->discard = AVDISCARD_ALL;
    }
  }
  MarkLabelledSubtitlesDefault();
}

void ParserDVD::MarkLabelledSubtitlesDefault() {
  // The main subtitle stream is libavformat's best one, which counts the frames that
  // probing saw: a stream with no language shown early would win over the disc's
  // labelled ones. The default mark ranks every kept stream with a language above it.
  AVFormatContext* context = Context();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && st->discard != AVDISCARD_ALL &&
        av_dict_get(st->metadata, "language", nullptr, 0))
      st->disposition |= AV_DISPOSITION_DEFAULT;
  }
}

void ParserDVD::CompleteFromDiscTables() {
  // Asked once for the title: when the navigation cannot tell, nothing is added or labelled.
  auto tables = std::make_unique<StreamTables>();
  if (NavigationClient* dvd = Navigation()) dvd->CurrentStreamTables(tables.get());

  FindMissingStreams(*tables);
  CompleteAudioParameters(*tables);
  CompleteSubtitleStreams(*tables);
  PutStreamsInDiscOrder(*tables);
  PutDiscardedStreamsLast();
  MarkDefaultStreams(*tables);
  SetSubpicturePalettes(*tables);
  SetTitleAndDuration(*tables);
}

void ParserDVD::FindMissingStreams(const StreamTables& tables) {
  AVFormatContext* context = Context();
  const int announcedAudio = tables.audioCount;
  const unsigned expected = static_cast<unsigned>(announcedAudio + tables.subpictureCount + 1);
  if (context->nb_streams == expected) return;
  int missingAudio = announcedAudio;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    missingAudio -= context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;

  Compat::PacketPtr packet = Compat::NewPacket();
  int64_t bytes = 0;
  while (packet && missingAudio > 0 && bytes < kMissingStreamSearchBytes && context->nb_streams != expected) {
    if (av_read_frame(context, packet.get()) < 0) break;
    bytes += packet->size;
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) >= core.streamCount &&
        core.streamCount < kMaxStreams) {
      ++core.streamCount;
      if (context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) --missingAudio;
    }
    av_packet_unref(packet.get());
  }
}

void ParserDVD::PutStreamsInDiscOrder(const StreamTables& tables) {
  AVFormatContext* context = Context();
  // libavformat numbers streams as their packets first come, which is the order they
  // were muxed in, not the disc's: a player and its menus count the logical streams.
  // Each kind keeps the places it had; within them its streams follow the disc.
  for (AVMediaType type : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    std::vector<unsigned> places;
    std::vector<AVStream*> streams;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      if (context->streams[i]->codecpar->codec_type != type) continue;
      places.push_back(i);
      streams.push_back(context->streams[i]);
    }
    std::stable_sort(streams.begin(), streams.end(), [&tables](const AVStream* a, const AVStream* b) {
      return DiscOrder(tables, a) < DiscOrder(tables, b);
    });
    for (size_t n = 0; n < places.size(); ++n) context->streams[places[n]] = streams[n];
  }
}

void ParserDVD::PutDiscardedStreamsLast() {
  AVFormatContext* context = Context();
  // Discarded streams go behind the kept ones, which keep their order.
  AVStream** const kept = std::stable_partition(context->streams, context->streams + context->nb_streams,
                                                [](const AVStream* st) { return st->discard != AVDISCARD_ALL; });
  for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->index = static_cast<int>(i);
  core.streamCount = std::min(static_cast<unsigned>(kept - context->streams), kMaxStreams);
  // Packets libavformat buffered before the renumbering carry the old indexes:
  // drop them and read the title again from its start.
  avformat_flush(context);
  av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE);
  StartSubpictureMerging();
}

void ParserDVD::SetTitleAndDuration(const StreamTables& tables) {
  AVFormatContext* context = Context();
  if (tables.discTitleKnown) PutMetadata(&context->metadata, "title", tables.discTitle);
  if (NavigationClient* dvd = Navigation()) {
    const int64_t duration = dvd->TitleDuration(dvd->CurrentTitle());
    if (duration != AV_NOPTS_VALUE) context->duration = duration;
    // What a player offers to choose among; a title of one angle says nothing.
    const int32_t angles = dvd->AngleCount(dvd->CurrentTitle());
    if (angles > 1) PutMetadata(&context->metadata, "angles", std::to_string(angles).c_str());
  }
  lastNavTime = timestampOffset = AV_NOPTS_VALUE;
}

void ParserDVD::MarkDefaultStreams(const StreamTables& tables) {
  AVFormatContext* context = Context();
  // A player starts with the lowest logical audio stream the program chain enables,
  // whatever libavformat's ranking by frames and bit rate would pick.
  int firstAudio = -1;
  int firstLogical = kDvdAudioNumbers;
  for (unsigned i = 0; i < core.streamCount && i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const int logical = AudioTables(tables, st->id).logical;
    if (logical >= 0 && logical < firstLogical) {
      firstLogical = logical;
      firstAudio = static_cast<int>(i);
    }
  }
  // The labelled subtitle streams were all marked to rank them first; of them only
  // the main one stays the default: the lowest logical stream the chain announces.
  int mainSubtitle = -1;
  int lowestSubtitle = kDvdSubpictureNumbers;
  for (unsigned i = 0; i < core.streamCount && i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || st->discard == AVDISCARD_ALL) continue;
    const int logical = SubpictureLogical(tables, st->id);
    if (logical >= 0 && logical < lowestSubtitle) {
      lowestSubtitle = logical;
      mainSubtitle = static_cast<int>(i);
    }
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    const int index = static_cast<int>(i);
    bool marked;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      marked = index == firstAudio;
    else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      marked = index == mainSubtitle && (st->disposition & AV_DISPOSITION_DEFAULT);
    else
      continue;
    st->disposition = marked ? st->disposition | AV_DISPOSITION_DEFAULT : st->disposition & ~AV_DISPOSITION_DEFAULT;
  }
}

void ParserDVD::SetSubpicturePalettes(const StreamTables& tables) {
  if (!tables.paletteKnown) return;
  AVFormatContext* context = Context();
  // A subpicture is drawn on the whole picture: its positions are the video's pixels.
  const int video = BestStream(context, AVMEDIA_TYPE_VIDEO);
  const AVCodecParameters* picture = video >= 0 ? context->streams[video]->codecpar : nullptr;
  const std::string text = SubpictureSetUp(tables.palette, picture ? picture->width : 0, picture ? picture->height : 0);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVCodecParameters* c = context->streams[i]->codecpar;
    if (c->codec_id != AV_CODEC_ID_DVD_SUBTITLE || c->extradata_size > 0) continue;
    const size_t size = text.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    c->extradata = static_cast<uint8_t*>(av_mallocz(size));
    if (!c->extradata)
      ThrowMemoryException(VZ_HERE, "Unable to allocate memory for a subtitle stream's colours",
                           static_cast<int>(size));
    std::memcpy(c->extradata, text.data(), text.size());
    c->extradata_size = static_cast<int>(text.size());
  }
}

void ParserDVD::AddChapters() {
  AVFormatContext* context = Context();
  NavigationClient* dvd = Navigation();
  const int64_t duration = context->duration;
  if (!dvd || context->nb_chapters > 0 || duration <= 0) return;
  std::vector<int64_t> starts;
  if (!dvd->ChapterStarts(dvd->CurrentTitle(), &starts)) return;
  // The title's duration is the one its chains record or that playing it measured: a
  // chapter the cells put past it starts (and ends) at its end.
  for (size_t n = 0; n < starts.size(); ++n) {
    const int64_t start = std::min(starts[n], duration);
    const int64_t end = n + 1 < starts.size() ? std::min(starts[n + 1], duration) : duration;
    if (!AppendChapter(context, static_cast<int>(n + 1), start, end))
      ThrowMemoryException(VZ_HERE, "Unable to allocate memory for a chapter", static_cast<int>(sizeof(AVChapter)));
  }
}

void ParserDVD::NoteSubpicture(AVPacket& packet) {
  const AVStream* st = Context()->streams[packet.stream_index];
  if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE) return;
  SubpictureCount& count = subpictureCounts[packet.stream_index];
  ++count.all;
  if (!ShowsForced(packet.data, packet.size)) return;
  ++count.forced;
  MarkForced(packet);
}

void ParserDVD::SettleForcedStreams() {
  if (!readFromStart) return;
  AVFormatContext* context = Context();
  for (unsigned i = 0; i < core.streamCount && i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE) continue;
    const auto found = subpictureCounts.find(static_cast<int>(i));
    const bool forced =
        found != subpictureCounts.end() && found->second.forced > 0 && found->second.forced == found->second.all;
    st->disposition = forced ? st->disposition | AV_DISPOSITION_FORCED : st->disposition & ~AV_DISPOSITION_FORCED;
  }
}

void ParserDVD::StartSubpictureMerging() {
  subpictureMergers.clear();
  AVFormatContext* context = Context();
  if (!context) return;
  for (unsigned i = 0; i < core.streamCount && i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE ||
        std::find(addedSubpictureIds.begin(), addedSubpictureIds.end(), st->id) == addedSubpictureIds.end())
      continue;
    SubpictureMerger merger;
    merger.parser.reset(av_parser_init(AV_CODEC_ID_DVD_SUBTITLE));
    merger.codec.reset(avcodec_alloc_context3(nullptr));
    if (!merger.parser || !merger.codec) continue;  // the pieces then go out as they come
    merger.codec->codec_type = AVMEDIA_TYPE_SUBTITLE;
    merger.codec->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    subpictureMergers[static_cast<int>(i)] = std::move(merger);
  }
}

PacketPtr ParserDVD::MergeSubpicture(PacketPtr piece) {
  const auto found = subpictureMergers.find(piece->stream_index);
  if (found == subpictureMergers.end()) return piece;
  SubpictureMerger& merger = found->second;
  uint8_t* data = nullptr;
  int size = 0;
  // The subpicture parser keeps every byte it is given and answers once the
  // subpicture's own length has come together; its pts is that of the first piece.
  av_parser_parse2(merger.parser.get(), merger.codec.get(), &data, &size, piece->data, piece->size, piece->pts,
                   piece->dts, piece->pos);
  if (size <= 0 || !data) return nullptr;
  Compat::PacketPtr whole = Compat::NewPacket();
  if (!whole || av_new_packet(whole.get(), size) < 0) return nullptr;
  std::memcpy(whole->data, data, static_cast<size_t>(size));
  whole->stream_index = piece->stream_index;
  whole->pts = merger.parser->pts;
  whole->dts = merger.parser->dts != AV_NOPTS_VALUE ? merger.parser->dts : merger.parser->pts;
  whole->pos = merger.parser->pos;
  whole->flags |= AV_PKT_FLAG_KEY;
  return whole;
}

boost::intrusive_ptr<IParser> CreateParserDVD(boost::shared_ptr<AVFormatContextInputDVD> input) {
  boost::intrusive_ptr<ParserDVD> parser(new ParserDVD());
  parser->OpenContext(input);
  return parser;
}

}  // namespace Talvek::Proc
