// What a title's format context tells a host besides the streams' descriptions: the
// title's chapters, its subtitle streams' colours, the subpictures the disc forces and
// the default streams. A host reaches the context (and each stream's parameters)
// through the address a stream's description carries; so do these tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "DvdTestSupport.h"
#include "TestSupport.h"
#include "dvd/ParserDVD.h"

namespace {

using namespace Talvek;
using dvdtest::Lsdvd;
using dvdtest::LsdvdListing;

std::string TitlePath(const std::string& disc, int title) {
  return Proc::IDVDReader::DVD_PATH_PREFIX + vztest::Fixture(disc) + Proc::IDVDReader::DVD_TITLE_PREFIX +
         std::to_string(title);
}

// The parser's context, from the address its first stream's description carries.
const AVFormatContext* ContextOf(Proc::IParser& parser) {
  if (parser.GetStreamCount() == 0) return nullptr;
  const auto text = parser.GetStreamFormat(0)->GetInternalProperties().get_optional<std::string>(
      boost::property_tree::ptree::path_type(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, '.'));
  if (!text) return nullptr;
  std::istringstream in(*text);
  void* address = nullptr;
  in >> address;
  return in.fail() ? nullptr : static_cast<const AVFormatContext*>(address);
}

std::string Language(const AVStream* st) {
  const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
  return language ? language->value : "";
}

// ---- chapters ----

struct ChapterCase {
  const char* disc;
  int title;
  int chapters;  // as authored
};

void PrintTo(const ChapterCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdTitleChapters : public ::testing::TestWithParam<ChapterCase> {};

// One chapter per part, in microseconds: each starts where the lengths lsdvd lists for
// the ones before it add up to and ends where the next starts; the last ends with the title.
TEST_P(DvdTitleChapters, OnePerPartWhereLsdvdsLengthsAddUp) {
  const ChapterCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  const LsdvdListing lsdvd = Lsdvd(c.disc);
  SCOPED_TRACE(lsdvd.ran ? "lsdvd run" : "lsdvd's earlier listing");
  ASSERT_GE(lsdvd.titles.size(), static_cast<size_t>(c.title));
  const std::vector<int64_t>& lengths = lsdvd.titles[c.title - 1].chapterMicros;
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const AVFormatContext* context = ContextOf(*parser);
  ASSERT_TRUE(context);
  ASSERT_EQ(static_cast<unsigned>(c.chapters), context->nb_chapters);
  ASSERT_EQ(lengths.size(), context->nb_chapters);
  int64_t at = 0;
  for (unsigned n = 0; n < context->nb_chapters; ++n) {
    SCOPED_TRACE("chapter " + std::to_string(n + 1));
    const AVChapter* chapter = context->chapters[n];
    EXPECT_EQ(n + 1, chapter->id);
    EXPECT_EQ(1, chapter->time_base.num);
    EXPECT_EQ(1000000, chapter->time_base.den);
    EXPECT_NEAR(at, chapter->start, 1000);  // lsdvd prints milliseconds
    at += lengths[n];
    if (n + 1 < context->nb_chapters) {
      EXPECT_EQ(context->chapters[n + 1]->start, chapter->end);
      EXPECT_NEAR(at, chapter->end, 1000);
    }
    const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
    ASSERT_TRUE(title);
    EXPECT_EQ("Chapter " + std::to_string(n + 1), title->value);
  }
  EXPECT_EQ(parser->GetDuration(), context->chapters[context->nb_chapters - 1]->end);
  EXPECT_NEAR(at, parser->GetDuration(), 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DvdTitleChapters,
    ::testing::Values(ChapterCase{"dvd-three", 1, 2}, ChapterCase{"dvd-three", 2, 1}, ChapterCase{"dvd-three", 3, 3},
                      // Chapters of several cells: 6 s of two cells; 3 s and 2 s of two cells each.
                      ChapterCase{"dvd-cell-chapters", 1, 1}, ChapterCase{"dvd-cell-chapters", 2, 2},
                      ChapterCase{"dvd-cell-chapters", 3, 1}, ChapterCase{"dvd-authored", 3, 4},
                      // Measured by playing it (a disc of one title), whose first cells end in a still.
                      ChapterCase{"dvd-single", 1, 4}),
    [](const auto& info) {
      std::string n = std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

struct PictureClockCase {
  const char* disc;
  int title;
  AVRational pictureRate;  // pictures a second
};

void PrintTo(const PictureClockCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdPictureClock : public ::testing::TestWithParam<PictureClockCase> {};

// An NTSC disc counts its times in frames at a nominal 30 a second, which come 0.1 %
// slower: the title lasts as long as its pictures do and each chapter starts on the
// key frame that opens it, not a frame's fraction before it. The video is described
// at the rate its pictures come, film's too, whose repeat-field flags make libavformat
// guess the field rate.
TEST_P(DvdPictureClock, LengthAndChaptersAreOnThePicturesClock) {
  const PictureClockCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const AVFormatContext* context = ContextOf(*parser);
  ASSERT_TRUE(context);
  const unsigned main = static_cast<unsigned>(parser->GetMainStream());
  ASSERT_EQ(MEDIA_TYPE_VIDEO, parser->GetStreamType(main));
  auto video = boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(parser->GetStreamFormat(main));
  ASSERT_TRUE(video);
  EXPECT_EQ(static_cast<unsigned>(c.pictureRate.num), video->GetFrameRateNum());
  EXPECT_EQ(static_cast<unsigned>(c.pictureRate.den), video->GetFrameRateDen());
  int64_t pictures = 0;
  std::set<int64_t> keyFrames;
  while (auto packet = parser->ReadPacket()) {
    if (packet->GetStreamIndex() != static_cast<int>(main)) continue;
    ++pictures;
    if (packet->IsKeyFrame() && packet->GetPTS() != AV_NOPTS_VALUE) keyFrames.insert(packet->GetPTS());
  }
  ASSERT_GT(pictures, 0);
  const int64_t picturesEnd = av_rescale(pictures, int64_t{1000000} * c.pictureRate.den, c.pictureRate.num);
  EXPECT_NEAR(picturesEnd, parser->GetDuration(), 1) << pictures << " pictures";
  ASSERT_GT(context->nb_chapters, 1u);
  for (unsigned n = 0; n < context->nb_chapters; ++n)
    EXPECT_EQ(1u, keyFrames.count(context->chapters[n]->start)) << "chapter " << n + 1;
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdPictureClock,
                         ::testing::Values(PictureClockCase{"dvd-ntsc", 1, {30000, 1001}},
                                           PictureClockCase{"dvd-film", 1, {24000, 1001}},
                                           PictureClockCase{"dvd-three", 3, {25, 1}}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// ---- subtitle colours ----

struct Rgb {
  int r, g, b;
};

// BT.601 in studio range, for lsdvd's 0x00YYCrCb entries.
Rgb FromYCrCb(uint32_t entry) {
  const double y = 1.164 * ((entry >> 16 & 0xFF) - 16.0);
  const double cr = (entry >> 8 & 0xFF) - 128.0;
  const double cb = (entry & 0xFF) - 128.0;
  const auto clamp = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  return {clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.391 * cb), clamp(y + 2.018 * cb)};
}

Rgb FromRgb(uint32_t rgb) {
  return {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF)};
}

// Within the rounding of two formulas.
bool Near(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// The colours of the "palette:" line of a DVD subtitle stream's set-up text; empty when
// the line is not 16 colours as libavcodec's decoder reads them.
std::vector<uint32_t> PaletteLine(const std::string& text) {
  const size_t at = text.find("palette: ");
  if (at == std::string::npos) return {};
  std::vector<uint32_t> colours;
  const char* p = text.c_str() + at + 9;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    int used = 0;
    if (std::sscanf(p, "%6x%n", &value, &used) != 1 || used != 6) return {};
    colours.push_back(value);
    p += used;
    if (i < 15 && std::string(p, 2) != ", ") return {};
    p += 2;
  }
  return std::string(p - 2) == "\n" ? colours : std::vector<uint32_t>{};
}

struct ColourCase {
  const char* disc;
  int title;
  int subtitleStreams;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdSubtitleColours : public ::testing::TestWithParam<ColourCase> {};

// Every subtitle stream's private data is the picture's size and the colour table lsdvd
// lists for the title, as RGB.
TEST_P(DvdSubtitleColours, PrivateDataIsTheSizeAndTheChainsColoursAsRgb) {
  const ColourCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  const LsdvdListing lsdvd = Lsdvd(c.disc);
  SCOPED_TRACE(lsdvd.ran ? "lsdvd run" : "lsdvd's earlier listing");
  ASSERT_GE(lsdvd.titles.size(), static_cast<size_t>(c.title));
  const std::vector<uint32_t>& palette = lsdvd.titles[c.title - 1].palette;
  ASSERT_EQ(16u, palette.size());
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  int subtitles = 0;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    if (parser->GetStreamType(i) != MEDIA_TYPE_SUBTITLE_BITMAP) continue;
    ++subtitles;
    SCOPED_TRACE("stream " + std::to_string(i));
    const auto blob = parser->GetStreamFormat(i)->GetPrivateData();
    ASSERT_TRUE(blob);
    const std::string text(reinterpret_cast<const char*>(blob->GetData()), blob->GetSize());
    EXPECT_EQ(0u, text.rfind("size: 720x576\npalette: ", 0)) << text;
    const std::vector<uint32_t> colours = PaletteLine(text);
    ASSERT_EQ(16u, colours.size()) << text;
    for (int k = 0; k < 16; ++k) {
      const Rgb want = FromYCrCb(palette[k]), got = FromRgb(colours[k]);
      EXPECT_TRUE(Near(want, got)) << "colour " << k << ": " << std::hex << colours[k] << " for " << palette[k];
    }
  }
  EXPECT_EQ(c.subtitleStreams, subtitles);
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdSubtitleColours,
                         ::testing::Values(ColourCase{"dvd-three", 1, 1}, ColourCase{"dvd-three", 3, 1},
                                           ColourCase{"dvd-authored", 4, 1}, ColourCase{"dvd-authored", 5, 1},
                                           ColourCase{"dvd-forced", 1, 2}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

using CodecContextPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
void FreeCodec(AVCodecContext* c) { avcodec_free_context(&c); }

// libavcodec's DVD subtitle decoder over `parameters`.
CodecContextPtr SubtitleDecoder(const AVCodecParameters* parameters) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  CodecContextPtr codec(avcodec_alloc_context3(decoder), FreeCodec);
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    codec.reset();
  return codec;
}

// What the decoder makes of one subpicture: the RGB of its visible colours, and whether
// it takes it for one the disc forces.
struct Decoded {
  bool ok = false;
  std::set<uint32_t> colours;
  bool forced = false;
};

Decoded Decode(AVCodecContext* codec, const AVPacket* packet) {
  Decoded d;
  AVPacket* copy = av_packet_clone(packet);
  AVSubtitle sub{};
  int got = 0;
  const int used = copy ? avcodec_decode_subtitle2(codec, &sub, &got, copy) : -1;
  av_packet_free(&copy);
  if (used < 0 || !got) return d;
  d.ok = sub.num_rects > 0;
  for (unsigned r = 0; r < sub.num_rects; ++r) {
    const AVSubtitleRect* rect = sub.rects[r];
    d.forced = d.forced || (rect->flags & AV_SUBTITLE_FLAG_FORCED);
    const auto* argb = reinterpret_cast<const uint32_t*>(rect->data[1]);
    for (int k = 0; argb && k < rect->nb_colors; ++k)
      if (argb[k] >> 24) d.colours.insert(argb[k] & 0xFFFFFF);
  }
  avsubtitle_free(&sub);
  return d;
}

bool HasColour(const std::set<uint32_t>& colours, uint32_t rgb) {
  for (uint32_t c : colours)
    if (Near(FromRgb(c), FromRgb(rgb))) return true;
  return false;
}

// The subpicture is the script's red box on white: a decoder opened with the stream's
// parameters draws it so. Without the private data it can only guess grey levels.
TEST(DvdSubtitleColours, ADecoderOpenedWithTheStreamsParametersDrawsTheDiscsColours) {
  VZ_REQUIRE_FIXTURE("dvd-three");
  auto parser = vztest::Open(TitlePath("dvd-three", 1));
  const AVFormatContext* context = ContextOf(*parser);
  ASSERT_TRUE(context);
  int index = -1;
  for (unsigned i = 0; i < parser->GetStreamCount() && index < 0; ++i)
    if (parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE_BITMAP) index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  const AVCodecParameters* parameters = context->streams[index]->codecpar;
  CodecContextPtr withColours = SubtitleDecoder(parameters);
  AVCodecParameters* bare = avcodec_parameters_alloc();
  ASSERT_TRUE(bare);
  avcodec_parameters_copy(bare, parameters);
  av_freep(&bare->extradata);
  bare->extradata_size = 0;
  CodecContextPtr withoutColours = SubtitleDecoder(bare);
  avcodec_parameters_free(&bare);
  ASSERT_TRUE(withColours && withoutColours);

  boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
  while (packet && packet->GetStreamIndex() != index) packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  const Decoded shown = Decode(withColours.get(), packet->GetAVPacket());
  ASSERT_TRUE(shown.ok);
  EXPECT_TRUE(HasColour(shown.colours, 0xFF0000)) << "red";
  EXPECT_TRUE(HasColour(shown.colours, 0xFFFFFF)) << "white";
  const Decoded guessed = Decode(withoutColours.get(), packet->GetAVPacket());
  ASSERT_TRUE(guessed.ok);
  EXPECT_FALSE(HasColour(guessed.colours, 0xFF0000)) << "the red comes from the private data";
}

// ---- forced subpictures ----

bool MarkedForced(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_STRINGS_METADATA, &size);
  AVDictionary* marks = nullptr;
  if (!data || av_packet_unpack_dictionary(data, size, &marks) < 0) return false;
  const AVDictionaryEntry* forced = av_dict_get(marks, "forced", nullptr, 0);
  const bool marked = forced && std::string(forced->value) == "1";
  av_dict_free(&marks);
  return marked;
}

struct ForcedCase {
  const char* disc;
  int title;
  std::map<std::string, std::vector<bool>> marks;  // by language, subpicture by subpicture
  std::set<std::string> forcedStreams;             // the languages of the streams forced all through
};

void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdForcedSubpictures : public ::testing::TestWithParam<ForcedCase> {};

// Each subpicture the disc shows with its forced-display command is marked, as libavcodec's
// decoder reads the same command; a title read through from its start makes a stream whose
// every subpicture was forced a forced stream, and only such a reading does.
TEST_P(DvdForcedSubpictures, MarkedPerPacketAndOnAStreamWhoseEveryOneIs) {
  const ForcedCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const AVFormatContext* context = ContextOf(*parser);
  ASSERT_TRUE(context);
  std::map<int, std::string> languages;
  std::map<int, CodecContextPtr> decoders;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE) continue;
    languages[static_cast<int>(i)] = Language(st);
    decoders.emplace(static_cast<int>(i), SubtitleDecoder(st->codecpar));
    EXPECT_FALSE(st->disposition & AV_DISPOSITION_FORCED) << "stream " << i << ": nothing read through yet";
  }
  ASSERT_EQ(c.marks.size(), languages.size());

  std::map<std::string, std::vector<bool>> marks;
  while (auto packet = parser->ReadPacket()) {
    const auto found = languages.find(packet->GetStreamIndex());
    if (found == languages.end()) continue;
    const bool marked = MarkedForced(packet->GetAVPacket());
    marks[found->second].push_back(marked);
    const Decoded decoded = Decode(decoders.at(found->first).get(), packet->GetAVPacket());
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.forced, marked) << found->second << " subpicture " << marks[found->second].size();
  }
  EXPECT_EQ(c.marks, marks);
  std::set<std::string> forced;
  for (const auto& [index, language] : languages)
    if (context->streams[index]->disposition & AV_DISPOSITION_FORCED) forced.insert(language);
  EXPECT_EQ(c.forcedStreams, forced);

  // The same title read from a later point only: it tells nothing of the streams' earlier subpictures.
  auto later = vztest::Open(TitlePath(c.disc, c.title));
  const AVFormatContext* laterContext = ContextOf(*later);
  ASSERT_TRUE(laterContext);
  later->Seek(static_cast<unsigned>(later->GetMainStream()), 2000000);
  while (later->ReadPacket()) {
  }
  for (const auto& [index, language] : languages)
    EXPECT_FALSE(laterContext->streams[index]->disposition & AV_DISPOSITION_FORCED) << language;
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdForcedSubpictures,
                         ::testing::Values(
                             // "en": both forced; "fr": the first forced, the second not.
                             ForcedCase{"dvd-forced", 1, {{"en", {true, true}}, {"fr", {true, false}}}, {"en"}},
                             ForcedCase{"dvd-three", 1, {{"en", {false}}}, {}},
                             // One large subpicture, late in the title.
                             ForcedCase{"dvd-authored", 5, {{"en", {false}}}, {}}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// ---- default streams ----

struct DefaultCase {
  const char* disc;
  int title;
  const char* audioCodec;     // of the audio stream a player starts with
  const char* audioLanguage;  // its language
  const char* subtitle;       // the language of the default subtitle stream; null for none
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdDefaultStreams : public ::testing::TestWithParam<DefaultCase> {};

// One audio stream is the default, the one a player starts with, and it is the main one;
// one subtitle stream at most, the main one.
TEST_P(DvdDefaultStreams, TheAudioAPlayerStartsWithAndTheMainSubtitle) {
  const DefaultCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const AVFormatContext* context = ContextOf(*parser);
  ASSERT_TRUE(context);
  int audioDefaults = 0, subtitleDefaults = 0;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const AVStream* st = context->streams[i];
    const auto format = parser->GetStreamFormat(i);
    const bool isDefault = st->disposition & AV_DISPOSITION_DEFAULT;
    if (parser->GetStreamType(i) == MEDIA_TYPE_AUDIO) {
      EXPECT_EQ(isDefault, format->GetMainStream());
      if (!isDefault) continue;
      ++audioDefaults;
      EXPECT_EQ(c.audioCodec, format->GetCodecID());
      EXPECT_EQ(c.audioLanguage, format->GetLanguage());
    } else if (parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE_BITMAP && isDefault) {
      ++subtitleDefaults;
      EXPECT_TRUE(format->GetMainStream());
      EXPECT_EQ(c.subtitle ? c.subtitle : "", format->GetLanguage());
    } else {
      EXPECT_FALSE(isDefault);
    }
  }
  EXPECT_EQ(1, audioDefaults);
  EXPECT_EQ(c.subtitle ? 1 : 0, subtitleDefaults);
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdDefaultStreams,
                         ::testing::Values(
                             // Logical stream 0 is the AC-3 one; libavformat would pick the LPCM stream by its rate.
                             DefaultCase{"dvd-mixed-audio", 1, "ac3", "en", nullptr},
                             DefaultCase{"dvd-mixed-audio", 2, "dts", "en", nullptr},
                             // Its only stream carries logical stream 1.
                             DefaultCase{"dvd-mixed-audio", 3, "ac3", "fr", nullptr},
                             // Its program chain disables logical stream 1.
                             DefaultCase{"dvd-authored", 3, "mp2", "en", nullptr},
                             DefaultCase{"dvd-three", 1, "mp2", "en", "en"},
                             // Two labelled subtitle streams, "en" and "fr": only the main one is the default.
                             DefaultCase{"dvd-wide-variants", 1, "mp2", "en", "en"},
                             // An unlabelled stream shown first is not.
                             DefaultCase{"dvd-late", 1, "mp2", "en", "en"}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
