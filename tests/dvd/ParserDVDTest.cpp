// The DVD title parser: the stream list a title ends up with, its packets on
// one time line, seeking by byte search, and the repair rules on made-up packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "TestSupport.h"
#include "dvd/ParserDVD.h"

namespace {

using namespace Talvek;

std::string TitlePath(const std::string& disc, int title) {
  return Proc::IDVDReader::DVD_PATH_PREFIX + vztest::Fixture(disc) + Proc::IDVDReader::DVD_TITLE_PREFIX +
         std::to_string(title);
}

struct Expected {
  MediaType type;
  const char* language;
};

class DvdTitleStreams : public ::testing::TestWithParam<std::string> {};

TEST_P(DvdTitleStreams, VideoTwoLabelledAudiosAndTheSubpicture) {
  auto parser = vztest::Open(TitlePath(GetParam(), 1));
  ASSERT_TRUE(dynamic_cast<Proc::ParserDVD*>(parser.get())) << "the factory builds the DVD parser for a title path";
  const std::vector<Expected> expected = {
      {MEDIA_TYPE_VIDEO, ""}, {MEDIA_TYPE_AUDIO, "en"}, {MEDIA_TYPE_AUDIO, "de"}, {MEDIA_TYPE_SUBTITLE_BITMAP, "en"}};
  ASSERT_EQ(parser->GetStreamCount(), expected.size());
  for (unsigned i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parser->GetStreamType(i), expected[i].type) << i;
    EXPECT_EQ(parser->GetStreamFormat(i)->GetLanguage(), expected[i].language) << i;
    EXPECT_EQ(parser->GetStreamFormat(i)->GetInternalProperties().get<unsigned>(
                  Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID),
              i);
  }
  EXPECT_NEAR(parser->GetDuration(), 4000000, 100000);
  EXPECT_EQ(parser->GetFormat()->Get(Conf::IFormatFile::TAG_ENCRYPTION), "") << "an unscrambled disc";
}

INSTANTIATE_TEST_SUITE_P(Discs, DvdTitleStreams, ::testing::Values("dvd-three", "dvd-three.iso", "dvd-three/VIDEO_TS"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// The announced subpicture first shows at 8 s, after what probing reads; a second
// subpicture stream that the disc does not announce shows at 1 s.
TEST(DvdTitleSubpictures, LateAnnouncedStreamHasItsLanguageAndTheOtherNone) {
  VZ_REQUIRE_FIXTURE("dvd-late");
  auto parser = vztest::Open(TitlePath("dvd-late", 1));
  std::map<unsigned, std::string> subtitles;  // index -> language
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i)
    if (parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE_BITMAP)
      subtitles[i] = parser->GetStreamFormat(i)->GetLanguage();
  ASSERT_EQ(subtitles.size(), 2u);
  std::map<unsigned, int64_t> firstTime;
  while (auto packet = parser->ReadPacket()) {
    const unsigned index = static_cast<unsigned>(packet->GetStreamIndex());
    if (subtitles.count(index) && !firstTime.count(index)) firstTime[index] = packet->GetPTS();
  }
  for (const auto& [index, language] : subtitles) {
    ASSERT_TRUE(firstTime.count(index)) << "stream " << index << " delivers its packet";
    if (language == "en")
      EXPECT_NEAR(firstTime[index], 8000000, 200000);
    else
      EXPECT_EQ(language, "") << "filler bytes are no language";
  }
}

// A title's subtitle streams: one per logical stream the disc lists, the one a 16:9
// display shows, with its language; a stream without a language is never the main
// one while a stream with a language is kept.
struct KeptSubtitle {
  const char* language;
  bool main;
  int64_t firstPts;
};

struct SubtitleTitle {
  const char* disc;
  int title;
  std::vector<KeptSubtitle> subtitles;  // in stream order
};

void PrintTo(const SubtitleTitle& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdSubtitleStreams : public ::testing::TestWithParam<SubtitleTitle> {};

TEST_P(DvdSubtitleStreams, OnePerLogicalStreamLabelledWithTheMainLabelled) {
  const SubtitleTitle& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  std::vector<unsigned> indexes;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i)
    if (parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE_BITMAP) indexes.push_back(i);
  ASSERT_EQ(indexes.size(), c.subtitles.size());
  for (size_t n = 0; n < indexes.size(); ++n) {
    const auto format = parser->GetStreamFormat(indexes[n]);
    EXPECT_EQ(format->GetLanguage(), c.subtitles[n].language) << "stream " << indexes[n];
    EXPECT_EQ(format->GetMainStream(), c.subtitles[n].main) << "stream " << indexes[n];
  }
  std::map<unsigned, int64_t> firstPts;
  while (auto packet = parser->ReadPacket()) {
    const unsigned index = static_cast<unsigned>(packet->GetStreamIndex());
    ASSERT_LT(index, parser->GetStreamCount());
    if (packet->GetMediaType() == MEDIA_TYPE_SUBTITLE_BITMAP && !firstPts.count(index))
      firstPts[index] = packet->GetPTS();
  }
  for (size_t n = 0; n < indexes.size(); ++n) {
    ASSERT_TRUE(firstPts.count(indexes[n])) << "stream " << indexes[n] << " delivers its packet";
    EXPECT_NEAR(firstPts[indexes[n]], c.subtitles[n].firstPts, 200000) << "stream " << indexes[n];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DvdSubtitleStreams,
    ::testing::Values(
        // 16:9, each language in a widescreen (3 s, 7 s) and a pan-scan stream (1 s, 5 s).
        SubtitleTitle{"dvd-wide-variants", 1, {{"en", true, 3000000}, {"fr", false, 7000000}}},
        // 16:9 declared without display modes: stream 0, which the other displays of "it"
        // name too, stays "de"'s.
        SubtitleTitle{"dvd-wide-variants", 2, {{"de", true, 1000000}, {"it", false, 3000000}}},
        // An unannounced stream shown at 1 s comes after the announced "en" at 8 s.
        SubtitleTitle{"dvd-late", 1, {{"en", true, 8000000}, {"", false, 1000000}}},
        // Logical streams "en", "fr", "de" in subpicture streams 2, 0 and 1.
        SubtitleTitle{"dvd-stream-order", 1, {{"en", true, 2500000}, {"fr", false, 500000}, {"de", false, 1500000}}},
        SubtitleTitle{"dvd-three", 1, {{"en", true, 500000}}}),
    [](const auto& info) {
      std::string n = std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

struct DurationCase {
  const char* disc;
  int title;
  int64_t durationUs;
};

class DvdTitlePackets : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DvdTitlePackets, OneTimeLineFromZeroToTheDuration) {
  auto parser = vztest::Open(TitlePath(GetParam().disc, GetParam().title));
  EXPECT_NEAR(parser->GetDuration(), GetParam().durationUs, 100000);
  std::map<int, int64_t> lastDts;
  int64_t firstVideo = AV_NOPTS_VALUE, lastVideo = AV_NOPTS_VALUE;
  int packets = 0;
  while (auto packet = parser->ReadPacket()) {
    ++packets;
    const int index = packet->GetStreamIndex();
    ASSERT_LT(static_cast<unsigned>(index), parser->GetStreamCount());
    EXPECT_EQ(packet->GetMediaType(), parser->GetStreamType(static_cast<unsigned>(index)));
    if (packet->GetDTS() != AV_NOPTS_VALUE) {
      if (lastDts.count(index)) {
        EXPECT_GT(packet->GetDTS(), lastDts[index]) << "stream " << index;
      }
      lastDts[index] = packet->GetDTS();
    }
    if (packet->GetMediaType() == MEDIA_TYPE_VIDEO && packet->GetPTS() != AV_NOPTS_VALUE) {
      if (firstVideo == AV_NOPTS_VALUE) firstVideo = packet->GetPTS();
      lastVideo = std::max(lastVideo, packet->GetPTS());
    }
  }
  EXPECT_GT(packets, 0);
  EXPECT_GE(firstVideo, 0);
  EXPECT_LT(firstVideo, 300000);
  EXPECT_NEAR(lastVideo, parser->GetDuration(), 300000);
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdTitlePackets,
                         ::testing::Values(DurationCase{"dvd-three", 1, 4000000}, DurationCase{"dvd-three", 2, 2000000},
                                           DurationCase{"dvd-three", 3, 6000000}, DurationCase{"dvd-equal", 2, 3000000},
                                           // Two program chains of 3 s, one after the other.
                                           DurationCase{"dvd-chains", 1, 6000000},
                                           DurationCase{"dvd-chains", 2, 2000000},
                                           // Its second chain links back to its first for ever.
                                           DurationCase{"dvd-chain-loop", 1, 6000000},
                                           // A block of two angles between its first and last cells.
                                           DurationCase{"dvd-angles", 1, 5000000}));

// dvd-chain-loop: chains of 3 s and 3 s, the second linking back to the first. Read
// after a seek into the second, the title ends with it: the first chain comes before
// it, so coming back to it is the loop, not more of the title.
TEST(DvdChainLoop, ReadingOnFromASeekEndsWithTheTitlesLastChain) {
  VZ_REQUIRE_FIXTURE("dvd-chain-loop");
  auto parser = vztest::Open(TitlePath("dvd-chain-loop", 1));
  const unsigned main = static_cast<unsigned>(parser->GetMainStream());
  parser->Seek(main, 4500000);
  int pictures = 0;
  while (auto packet = parser->ReadPacket()) {
    if (packet->GetMediaType() != MEDIA_TYPE_VIDEO || packet->GetPTS() == AV_NOPTS_VALUE) continue;
    ++pictures;
    EXPECT_GE(packet->GetPTS(), 3000000) << "picture " << pictures;
    EXPECT_LT(packet->GetPTS(), 6000000) << "picture " << pictures;
  }
  EXPECT_GT(pictures, 25);
  EXPECT_LT(pictures, 75);
}

// dvd-angles: 2 s red, a block of two angles of 2 s (green, blue), 1 s white. Each
// angle of ":angle=K" is read whole, from its start, with its own pictures inside the
// block and the same ones outside it; an angle the title does not have fails it.
TEST(DvdAngles, EachAngleIsReadWholeWithItsOwnPicturesInTheBlock) {
  VZ_REQUIRE_FIXTURE("dvd-angles");
  std::map<int64_t, std::string> pictures[2];  // by presentation time
  for (int angle : {1, 2}) {
    SCOPED_TRACE("angle " + std::to_string(angle));
    auto parser = vztest::Open(TitlePath("dvd-angles", 1) + ":angle=" + std::to_string(angle));
    EXPECT_NEAR(parser->GetDuration(), 5000000, 100000);
    while (auto packet = parser->ReadPacket()) {
      if (packet->GetMediaType() != MEDIA_TYPE_VIDEO || packet->GetPTS() == AV_NOPTS_VALUE) continue;
      pictures[angle - 1][packet->GetPTS()] =
          std::string(reinterpret_cast<const char*>(packet->GetData()), static_cast<size_t>(packet->GetSize()));
    }
    EXPECT_EQ(pictures[angle - 1].size(), 125u);
    ASSERT_FALSE(pictures[angle - 1].empty());
    EXPECT_LT(pictures[angle - 1].begin()->first, 100000);
  }
  for (const auto& [pts, bytes] : pictures[0]) {
    if (!pictures[1].count(pts)) continue;
    const bool inBlock = pts >= 2000000 && pts < 4000000;
    EXPECT_EQ(bytes == pictures[1][pts], !inBlock) << "the picture at " << pts << " us";
  }
  EXPECT_THROW(vztest::Open(TitlePath("dvd-angles", 1) + ":angle=3"), std::exception);
}

// dvd-authored: titles whose program chains end in post commands, with the streams
// each program chain enables (see scripts/make-dvd-fixtures).
struct AuthoredTitle {
  int title;
  double seconds;
  std::vector<Expected> streams;
  const char* audioCodec;
};

const std::vector<Expected> kThreeLanguages = {
    {MEDIA_TYPE_VIDEO, ""}, {MEDIA_TYPE_AUDIO, "en"}, {MEDIA_TYPE_AUDIO, "de"}, {MEDIA_TYPE_AUDIO, "it"}};
std::vector<Expected> With(std::vector<Expected> streams, Expected more) {
  streams.push_back(more);
  return streams;
}

class DvdAuthoredTitle : public ::testing::TestWithParam<AuthoredTitle> {};

TEST_P(DvdAuthoredTitle, HoldsItsOwnStreamsAndPacketsOnly) {
  VZ_REQUIRE_FIXTURE("dvd-authored");
  const AuthoredTitle& c = GetParam();
  auto parser = vztest::Open(TitlePath("dvd-authored", c.title));
  ASSERT_EQ(parser->GetStreamCount(), c.streams.size());
  for (unsigned i = 0; i < c.streams.size(); ++i) {
    EXPECT_EQ(parser->GetStreamType(i), c.streams[i].type) << i;
    EXPECT_EQ(parser->GetStreamFormat(i)->GetLanguage(), c.streams[i].language) << i;
    if (c.streams[i].type == MEDIA_TYPE_AUDIO) {
      EXPECT_EQ(parser->GetStreamFormat(i)->GetCodecID(), c.audioCodec) << i;
    }
  }
  EXPECT_NEAR(parser->GetDuration(), c.seconds * 1e6, 100000);

  // Reading ends, with the title's own frames: none of the title jumped to, none of a menu.
  constexpr int kBound = 100000;
  int packets = 0, frames = 0;
  int64_t lastVideo = AV_NOPTS_VALUE;
  while (packets < kBound) {
    auto packet = parser->ReadPacket();
    if (!packet) break;
    ++packets;
    if (packet->GetMediaType() != MEDIA_TYPE_VIDEO) continue;
    ++frames;
    lastVideo = std::max(lastVideo, packet->GetPTS());
  }
  ASSERT_LT(packets, kBound) << "reading never ended";
  EXPECT_NEAR(frames, c.seconds * 25, 2);
  EXPECT_LT(lastVideo, c.seconds * 1e6);
  EXPECT_GT(lastVideo, c.seconds * 1e6 - 300000);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DvdAuthoredTitle,
    ::testing::Values(
        AuthoredTitle{1, 3, kThreeLanguages, "mp2"},  // post: jump title 2
        AuthoredTitle{2, 2, kThreeLanguages, "mp2"},  // post: call the looping menu
        // Its program chain disables audio stream 1: the stream after it keeps its language,
        // and the one disabled, carried but no logical stream of the title, comes last.
        AuthoredTitle{
            3,
            4,
            {{MEDIA_TYPE_VIDEO, ""}, {MEDIA_TYPE_AUDIO, "en"}, {MEDIA_TYPE_AUDIO, "it"}, {MEDIA_TYPE_AUDIO, ""}},
            "mp2"},
        // Subpicture slot 1 is borrowed by slot 0: stream 1's packets are not the title's.
        AuthoredTitle{4, 4, With(kThreeLanguages, {MEDIA_TYPE_SUBTITLE_BITMAP, "en"}), "mp2"},
        AuthoredTitle{6, 3, {{MEDIA_TYPE_VIDEO, ""}, {MEDIA_TYPE_AUDIO, "en"}}, "ac3"},
        AuthoredTitle{7, 3, {{MEDIA_TYPE_VIDEO, ""}, {MEDIA_TYPE_AUDIO, "en"}}, "pcm_dvd"}),
    [](const auto& info) { return "title" + std::to_string(info.param.title); });

// dvd-mixed-audio: a disc numbers audio streams per coding, so the first stream of
// every coding is number 0; each stream takes the language of the logical stream the
// program chain carries in it (see scripts/make-dvd-fixtures).
struct MixedAudio {
  const char* codec;
  ChannelLayout layout;  // tells the title's two AC-3 streams apart
  const char* language;  // as authored
};

struct MixedAudioTitle {
  const char* disc;
  int title;
  std::vector<MixedAudio> audio;  // in the disc's logical order
};

void PrintTo(const MixedAudioTitle& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdMixedAudioTitle : public ::testing::TestWithParam<MixedAudioTitle> {};

// Whatever order the muxer interleaved them in, the audio streams come in the disc's
// logical order, each with its logical stream's language, and the first is the main one.
TEST_P(DvdMixedAudioTitle, StreamsFollowTheLogicalStreamsWithTheirLanguages) {
  const MixedAudioTitle& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  size_t k = 0;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    if (parser->GetStreamType(i) != MEDIA_TYPE_AUDIO) continue;
    ASSERT_LT(k, c.audio.size()) << "stream " << i << " was not authored";
    const auto format = parser->GetStreamFormat(i);
    const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(format.get());
    ASSERT_TRUE(audio) << i;
    EXPECT_EQ(format->GetCodecID(), c.audio[k].codec) << "stream " << i;
    EXPECT_EQ(audio->GetChannelLayout(), c.audio[k].layout) << "stream " << i;
    EXPECT_EQ(format->GetLanguage(), c.audio[k].language) << "stream " << i;
    EXPECT_EQ(format->GetMainStream(), k == 0) << "stream " << i;
    ++k;
  }
  EXPECT_EQ(k, c.audio.size());
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DvdMixedAudioTitle,
    ::testing::Values(
        // AC-3, MP2 and LPCM, each its coding's stream 0: logical streams 0, 1 and 2.
        MixedAudioTitle{"dvd-mixed-audio",
                        1,
                        {{"ac3", CHANNEL_LAYOUT_STEREO, "en"},
                         {"mp2", CHANNEL_LAYOUT_STEREO, "de"},
                         {"pcm_dvd", CHANNEL_LAYOUT_STEREO, "fr"}}},
        // DTS stream 0 is logical stream 0, AC-3 streams 0 and 1 are logical 1 and 2.
        MixedAudioTitle{"dvd-mixed-audio",
                        2,
                        {{"dts", CHANNEL_LAYOUT_STEREO, "en"},
                         {"ac3", CHANNEL_LAYOUT_STEREO, "fr"},
                         {"ac3", CHANNEL_LAYOUT_MONO, "de"}}},
        // The only stream, AC-3 stream 0, is logical stream 1.
        MixedAudioTitle{"dvd-mixed-audio", 3, {{"ac3", CHANNEL_LAYOUT_STEREO, "fr"}}},
        // MP2 "de" is logical stream 0, though the AC-3 stream is muxed first.
        MixedAudioTitle{
            "dvd-stream-order", 1, {{"mp2", CHANNEL_LAYOUT_STEREO, "de"}, {"ac3", CHANNEL_LAYOUT_STEREO, "en"}}}),
    [](const auto& info) {
      std::string n = std::string(info.param.disc) + "_title" + std::to_string(info.param.title);
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

struct SubpictureRead {
  int count = 0;
  int64_t firstPts = AV_NOPTS_VALUE;
  int64_t largest = 0;
};

SubpictureRead ReadSubpictures(Proc::IParser& parser) {
  SubpictureRead r;
  while (auto packet = parser.ReadPacket()) {
    if (packet->GetMediaType() != MEDIA_TYPE_SUBTITLE_BITMAP) continue;
    if (r.count++ == 0) r.firstPts = packet->GetPTS();
    r.largest = std::max<int64_t>(r.largest, packet->GetSize());
  }
  return r;
}

// Title 5's only subpicture (about 30 KB, some 17 pieces on the disc) first shows at
// 16 s, long after what probing reads: the stream is added from the disc's tables.
TEST(DvdTitleSubpictures, ALateLargeSubpictureIsOneTimedPacket) {
  VZ_REQUIRE_FIXTURE("dvd-authored");
  auto parser = vztest::Open(TitlePath("dvd-authored", 5));
  ASSERT_EQ(parser->GetStreamCount(), 5u);
  ASSERT_EQ(parser->GetStreamType(4), MEDIA_TYPE_SUBTITLE_BITMAP);
  EXPECT_EQ(parser->GetStreamFormat(4)->GetLanguage(), "en");
  const SubpictureRead whole = ReadSubpictures(*parser);
  EXPECT_EQ(whole.count, 1);
  EXPECT_NEAR(whole.firstPts, 16000000, 100000);
  EXPECT_GT(whole.largest, 20000);

  parser->Seek(static_cast<unsigned>(parser->GetMainStream()), 14000000);
  const SubpictureRead again = ReadSubpictures(*parser);
  EXPECT_EQ(again.count, 1) << "after a seek";
  EXPECT_EQ(again.firstPts, whole.firstPts);
  EXPECT_EQ(again.largest, whole.largest);
}

struct SeekCase {
  const char* disc;
  int title;
  int64_t target;
  // The target is then moved to 1 us before the key frame a seek to it lands on: a
  // byte search whose late landings step back only a few bytes lands there each time.
  bool justBeforeItsKeyFrame = false;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.disc << " title " << c.title << " at " << c.target << " us"
      << (c.justBeforeItsKeyFrame ? ", then 1 us before its key frame" : "");
}

// The main stream's first packet with a time after a seek.
boost::intrusive_ptr<IDataPacket> FirstOfMain(Proc::IParser& parser, unsigned main) {
  boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket();
  while (packet && (packet->GetStreamIndex() != static_cast<int>(main) || packet->GetPTS() == AV_NOPTS_VALUE))
    packet = parser.ReadPacket();
  return packet;
}

class DvdSeekLanding : public ::testing::TestWithParam<SeekCase> {};

// The main stream's first packet after a seek is at most 1.5 s before the target and
// never after it; a target past the end lands on the title's last seconds. The key
// frame is found by a seek, not by reading from the start: on NTSC a seek's time
// line is the navigation's, which runs a frame or so apart from the packets' own.
TEST_P(DvdSeekLanding, MainStreamStartsShortlyBeforeTheTarget) {
  const SeekCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const unsigned main = static_cast<unsigned>(parser->GetMainStream());
  ASSERT_EQ(parser->GetStreamType(main), MEDIA_TYPE_VIDEO);
  int64_t target = c.target;
  if (c.justBeforeItsKeyFrame) {
    parser->Seek(main, c.target);
    const auto key = FirstOfMain(*parser, main);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->IsKeyFrame());
    ASSERT_GT(key->GetPTS(), 1500000) << "a key frame with one well before it";
    target = key->GetPTS() - 1;
  }
  const int64_t wanted = std::min(target, parser->GetDuration());
  parser->Seek(main, target);
  const auto packet = FirstOfMain(*parser, main);
  ASSERT_TRUE(packet);
  EXPECT_LE(packet->GetPTS(), target);
  EXPECT_GE(packet->GetPTS(), wanted - 1500000);
}

SeekCase JustBeforeTheKeyFrameOf(const char* disc, int title, int64_t target) { return {disc, title, target, true}; }

INSTANTIATE_TEST_SUITE_P(
    Targets, DvdSeekLanding,
    ::testing::Values(
        SeekCase{"dvd-authored", 5, 1200000}, SeekCase{"dvd-authored", 5, 9000000},
        SeekCase{"dvd-authored", 5, 15000000}, SeekCase{"dvd-authored", 5, 19900000}, SeekCase{"dvd-three", 1, 1000000},
        SeekCase{"dvd-three", 1, 3700000}, SeekCase{"dvd-three", 1, 5000000}, SeekCase{"dvd-three", 3, 4500000},
        SeekCase{"dvd-authored", 4, 2500000}, JustBeforeTheKeyFrameOf("dvd-three", 1, 2000000),
        JustBeforeTheKeyFrameOf("dvd-three", 1, 3100000), JustBeforeTheKeyFrameOf("dvd-three", 3, 4300000),
        JustBeforeTheKeyFrameOf("dvd-three", 3, 5500000), JustBeforeTheKeyFrameOf("dvd-authored", 5, 15700000),
        JustBeforeTheKeyFrameOf("dvd-authored", 5, 19300000), JustBeforeTheKeyFrameOf("dvd-late", 1, 9100000),
        JustBeforeTheKeyFrameOf("dvd-single", 1, 3900000), JustBeforeTheKeyFrameOf("dvd-equal", 1, 2500000),
        JustBeforeTheKeyFrameOf("dvd-ntsc", 1, 2000000), JustBeforeTheKeyFrameOf("dvd-ntsc", 1, 3100000),
        JustBeforeTheKeyFrameOf("dvd-ntsc", 1, 4300000), JustBeforeTheKeyFrameOf("dvd-ntsc", 1, 5500000),
        // One video unit from about 3 s to the end: a byte search can only land on its start.
        SeekCase{"dvd-short-audio", 1, 6500000}, SeekCase{"dvd-short-audio", 1, 9000000},
        SeekCase{"dvd-short-audio", 1, 11500000},
        // In the second of the title's two program chains, and just before it.
        SeekCase{"dvd-chains", 1, 2900000}, SeekCase{"dvd-chains", 1, 3300000}, SeekCase{"dvd-chains", 1, 5800000},
        JustBeforeTheKeyFrameOf("dvd-chains", 1, 4300000),
        // Before, in and after the block of angles: libdvdnav passes over the unit a
        // search lands in when a title has angles.
        SeekCase{"dvd-angles", 1, 300000}, SeekCase{"dvd-angles", 1, 1700000}, SeekCase{"dvd-angles", 1, 2500000},
        SeekCase{"dvd-angles", 1, 4600000}, JustBeforeTheKeyFrameOf("dvd-angles", 1, 3500000)),
    [](const auto& info) {
      std::string n = std::string(info.param.disc) + "_" + std::to_string(info.param.title) +
                      (info.param.justBeforeItsKeyFrame ? "_before_the_key_frame_of_" : "_at_") +
                      std::to_string(info.param.target / 100000);
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

struct RefusalCase {
  int title;
  const char* description;
  int code;
};

class DvdTitleRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Title 0 opens the disc without a title: nothing to probe. A number past the
// count is refused by the disc itself.
TEST_P(DvdTitleRefusal, FailsWithAParserException) {
  const vztest::Failure f = vztest::Capture([&] { vztest::Open(TitlePath("dvd-three", GetParam().title)); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, GetParam().description);
  EXPECT_EQ(f.code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdTitleRefusal,
                         ::testing::Values(RefusalCase{0, "Can't find stream info", TRANSCODING_ERROR_NO_STREAM_INFO},
                                           RefusalCase{4, "Can't open DVD", TRANSCODING_ERROR_CANT_OPEN},
                                           RefusalCase{101, "Can't find stream info",
                                                       TRANSCODING_ERROR_NO_STREAM_INFO}));

boost::intrusive_ptr<IDataPacket> FirstTimed(Proc::IParser& parser) {
  auto packet = parser.ReadPacket();
  while (packet && packet->GetPTS() == AV_NOPTS_VALUE) packet = parser.ReadPacket();
  return packet;
}

class DvdSeek : public ::testing::Test {
 protected:
  void SetUp() override {
    parser = vztest::Open(TitlePath("dvd-three", 3));
    main = static_cast<unsigned>(parser->GetMainStream());
  }
  boost::intrusive_ptr<Proc::IParser> parser;
  unsigned main = 0;
};

TEST_F(DvdSeek, LandsWithinThreeSecondsBeforeTheTarget) {
  for (int64_t target : {3000000, 5000000, 1000000}) {
    parser->Seek(main, target);
    auto packet = FirstTimed(*parser);
    ASSERT_TRUE(packet) << target;
    EXPECT_GE(packet->GetPTS(), target - 3000000) << target;
    EXPECT_LE(packet->GetPTS(), target) << target;
  }
}

TEST_F(DvdSeek, BeyondTheEndGivesUpQuietly) {
  EXPECT_NO_THROW(parser->Seek(main, 600000000));
  parser->Seek(main, 0);
  EXPECT_TRUE(FirstTimed(*parser));
}

TEST_F(DvdSeek, SecondSeekWins) {
  parser->Seek(main, 5000000);
  parser->Seek(main, 1500000);
  auto packet = FirstTimed(*parser);
  ASSERT_TRUE(packet);
  EXPECT_LE(packet->GetPTS(), 1500000);
}

// Where a seek lands depends on its target alone: the same key frame after a fresh
// open as after any seek before it, forwards, backwards, within the program chain
// being read or in another of the title's.
struct SeekOrderCase {
  const char* disc;
  int title;
  std::vector<int64_t> targets;
};

void PrintTo(const SeekOrderCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class DvdSeekOrder : public ::testing::TestWithParam<SeekOrderCase> {};

TEST_P(DvdSeekOrder, TheSameTargetLandsOnTheSameKeyFrameWhateverCameBefore) {
  const SeekOrderCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.disc);
  std::map<int64_t, int64_t> alone;
  for (int64_t target : c.targets) {
    auto parser = vztest::Open(TitlePath(c.disc, c.title));
    const unsigned main = static_cast<unsigned>(parser->GetMainStream());
    parser->Seek(main, target);
    const auto packet = FirstOfMain(*parser, main);
    ASSERT_TRUE(packet) << target;
    EXPECT_TRUE(packet->IsKeyFrame()) << target;
    alone[target] = packet->GetPTS();
  }
  auto parser = vztest::Open(TitlePath(c.disc, c.title));
  const unsigned main = static_cast<unsigned>(parser->GetMainStream());
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < c.targets.size(); ++i) {
      // The second round reads a few packets on between the seeks.
      const int64_t target = c.targets[round == 0 ? i : c.targets.size() - 1 - i];
      parser->Seek(main, target);
      const auto packet = FirstOfMain(*parser, main);
      ASSERT_TRUE(packet) << target;
      EXPECT_EQ(packet->GetPTS(), alone[target]) << "seek to " << target << " in round " << round;
      for (int p = 0; round == 1 && p < 20 && parser->ReadPacket(); ++p) {
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdSeekOrder,
                         ::testing::Values(SeekOrderCase{"dvd-three", 3, {5000000, 1000000, 3100000, 3300000, 0}},
                                           SeekOrderCase{"dvd-authored", 5, {15000000, 2000000, 9100000, 9300000}},
                                           SeekOrderCase{
                                               "dvd-chains", 1, {4500000, 1000000, 5500000, 2900000, 3300000, 0}},
                                           SeekOrderCase{"dvd-angles", 1, {3000000, 0, 4500000, 1000000, 2100000}}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.disc) + "_" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST_F(DvdSeek, ToZeroGoesBackToTheFirstPacket) {
  auto first = parser->ReadPacket();
  ASSERT_TRUE(first);
  const int64_t firstPosition = first->GetPosition();
  for (int i = 0; i < 100 && parser->ReadPacket(); ++i) {
  }
  parser->Seek(main, 0);
  auto again = parser->ReadPacket();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetPosition(), firstPosition);
}

// After a seek, a frame carries the time it had when the title was read from its
// start. Frames are recognised by their bytes: positions after a seek count from
// where the navigation landed.
std::string FrameKey(const IDataPacket& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetSize()));
}

TEST_F(DvdSeek, FramesKeepTheirTimesAcrossASeek) {
  std::map<std::string, int64_t> timeOf;
  while (auto packet = parser->ReadPacket())
    if (packet->GetMediaType() == MEDIA_TYPE_VIDEO && packet->GetPTS() != AV_NOPTS_VALUE)
      timeOf[FrameKey(*packet)] = packet->GetPTS();
  ASSERT_FALSE(timeOf.empty());
  for (int64_t target : {400000, 2000000, 4500000}) {
    parser->Seek(main, target);
    int compared = 0;
    for (int i = 0; i < 200 && compared < 10; ++i) {
      auto packet = parser->ReadPacket();
      if (!packet) break;
      if (packet->GetMediaType() != MEDIA_TYPE_VIDEO || packet->GetPTS() == AV_NOPTS_VALUE) continue;
      const auto known = timeOf.find(FrameKey(*packet));
      if (known == timeOf.end()) continue;
      EXPECT_NEAR(packet->GetPTS(), known->second, 40000) << "target " << target;
      ++compared;
    }
    EXPECT_GT(compared, 0) << target;
  }
}

TEST_F(DvdSeek, RejectsBadArguments) {
  EXPECT_EQ(vztest::Capture([&] { parser->Seek(main, -1); }).description, "Seek error: invalid seek time position");
  const vztest::Failure f = vztest::Capture([&] { parser->Seek(parser->GetStreamCount(), 0); });
  EXPECT_EQ(f.type, "Exception");
  EXPECT_EQ(f.description, "Seek error: invalid seek stream index");
}

// The repair rules on packets made up by the test.
class RepairedParser : public Proc::ParserDVD {
 public:
  explicit RepairedParser(unsigned streams) {
    core.streamCount = streams;
    ForgetTiming();
  }
  AVPacket Repair(int stream, int64_t pts, int64_t dts, int64_t duration, AVMediaType type, int64_t nav) {
    AVPacket packet{};
    packet.stream_index = stream, packet.pts = pts, packet.dts = dts, packet.duration = duration;
    RepairTimes(packet, type, nav);
    return packet;
  }
  using ParserDVD::CompleteAudioParameters;
  void ForgetTimes() { ForgetTiming(); }
  void Install(AVFormatContext* context) {
    core.Start(vztest::OwnContext(context));
    core.streamCount = context->nb_streams;
  }
};

constexpr int64_t kFrame = 3600;  // one PAL frame in 90 kHz ticks
constexpr int64_t kFiveSeconds = 450000;

TEST(DvdTimeRepair, StreamJumpWithoutNavigationJumpIsHidden) {
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(2));
  EXPECT_EQ(p->Repair(0, 90000, 90000, kFrame, AVMEDIA_TYPE_VIDEO, 90000).pts, 90000);
  EXPECT_EQ(p->Repair(0, 93600, 93600, kFrame, AVMEDIA_TYPE_VIDEO, 93600).pts, 93600);
  const AVPacket jumped = p->Repair(0, 97200 + kFiveSeconds, 97200 + kFiveSeconds, kFrame, AVMEDIA_TYPE_VIDEO, 97200);
  EXPECT_EQ(jumped.pts, 97200) << "moved back by exactly the jump";
  EXPECT_EQ(p->Repair(1, 99000 + kFiveSeconds, 99000 + kFiveSeconds, 2160, AVMEDIA_TYPE_AUDIO, 97200).pts, 99000)
      << "every later packet of every stream moves too";
}

TEST(DvdTimeRepair, JumpTogetherWithTheNavigationFollowsTheNavigation) {
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(1));
  p->Repair(0, 90000, 90000, kFrame, AVMEDIA_TYPE_VIDEO, 90000);
  const int64_t nav = 90000 + 10 * 90000;
  EXPECT_EQ(p->Repair(0, 5000000, 5000000, kFrame, AVMEDIA_TYPE_VIDEO, nav).pts, nav);
}

// A subpicture read first (as after a seek into a subtitle) must not become the
// reference: its jumps are never checked, so the repair would stay off.
TEST(DvdTimeRepair, SubpictureReadFirstDoesNotTurnTheRepairOff) {
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(2));
  p->Repair(1, 50000, 50000, 0, AVMEDIA_TYPE_SUBTITLE, 90000);
  EXPECT_EQ(p->Repair(0, 90000, 90000, kFrame, AVMEDIA_TYPE_VIDEO, 90000).pts, 90000);
  const AVPacket jumped = p->Repair(0, 93600 + kFiveSeconds, 93600 + kFiveSeconds, kFrame, AVMEDIA_TYPE_VIDEO, 93600);
  EXPECT_EQ(jumped.pts, 93600);
}

// Audio muxed at a video unit's start is stamped ahead of its picture: the time line
// follows the video even when an audio packet comes first.
TEST(DvdTimeRepair, VideoIsTheReferenceWhenAudioComesFirst) {
  AVFormatContext* context = avformat_alloc_context();
  vztest::AddStream(context, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO);
  vztest::AddStream(context, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(0));
  p->Install(context);
  p->ForgetTimes();
  const int64_t lead = 45000;  // the audio is stamped half a second before the picture
  const int64_t nav = 10 * 90000;
  p->Repair(1, 1000000 - lead, 1000000 - lead, 2160, AVMEDIA_TYPE_AUDIO, nav);
  EXPECT_EQ(p->Repair(0, 1000000, 1000000 - kFrame, kFrame, AVMEDIA_TYPE_VIDEO, nav).pts, nav);
  EXPECT_EQ(p->Repair(1, 1002160 - lead, 1002160 - lead, 2160, AVMEDIA_TYPE_AUDIO, nav).pts, nav + 2160 - lead);
}

TEST(DvdTimeRepair, DecodingTimesKeepRising) {
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(2));
  p->Repair(0, 90000, 90000, kFrame, AVMEDIA_TYPE_VIDEO, 90000);  // the reference stream
  p->Repair(1, 1000, 1000, 100, AVMEDIA_TYPE_AUDIO, 90000);
  const AVPacket repeated = p->Repair(1, 1050, 1000, 100, AVMEDIA_TYPE_AUDIO, 90000);
  EXPECT_EQ(repeated.dts, 1100);
  EXPECT_EQ(repeated.pts, 1150);
  const AVPacket back = p->Repair(1, 900, 900, 100, AVMEDIA_TYPE_AUDIO, 90000);
  EXPECT_EQ(back.dts, 1200);
}

TEST(DvdAudioCompletion, FallsBackToDvdDefaults) {
  AVFormatContext* context = avformat_alloc_context();
  AVStream* ac3 = vztest::AddStream(context, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
  ac3->id = 0x80;
  ac3->codecpar->format = AV_SAMPLE_FMT_FLTP;
  AVStream* mp2 = vztest::AddStream(context, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  mp2->id = 0x1C0;
  mp2->codecpar->sample_rate = 44100;
  mp2->codecpar->format = AV_SAMPLE_FMT_NONE;
  boost::intrusive_ptr<RepairedParser> p(new RepairedParser(0));
  p->Install(context);
  p->CompleteAudioParameters(StreamTables{});  // a disc that tells nothing

  EXPECT_EQ(ac3->codecpar->sample_rate, 48000);
  EXPECT_EQ(ac3->codecpar->ch_layout.nb_channels, 6);
  EXPECT_EQ(ac3->codecpar->ch_layout.u.mask, uint64_t{AV_CH_LAYOUT_5POINT1});
  EXPECT_EQ(mp2->codecpar->sample_rate, 44100) << "a known rate stays";
  EXPECT_EQ(mp2->codecpar->ch_layout.nb_channels, 2);
  EXPECT_EQ(mp2->codecpar->format, avcodec_find_decoder(AV_CODEC_ID_MP2)->sample_fmts[0]);
}

}  // namespace
