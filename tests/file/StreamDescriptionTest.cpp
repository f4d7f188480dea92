// Stream descriptions: kinds, frame rates, channel layouts, options and caching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace Talvek;
using Conf::IFormatCodec;
using Kind = Conf::IFormatCodec::Kind;

// Checks the descriptions a parser gives of its streams: their kind, frame rate, channel layout,
// encoder options, language, bit rate and main stream mark. Most tests assemble streams in this
// helper's context, and the first Describe installs that context in the parser, so all streams
// have to be added before it. Fields of a stream that a test wants different are changed on the
// AVStream the helper returns, also before that first call. The later tests open fixture files,
// where the result depends on real tags, programs or packets.
struct Built {
  boost::intrusive_ptr<vztest::ParserWithContext> parser{new vztest::ParserWithContext};
  AVFormatContext* context = avformat_alloc_context();
  AVStream* Add(AVMediaType type, AVCodecID id) { return vztest::AddStream(context, type, id); }
  // The defaults give a complete picture, with a size and a pixel format, so that a test can spoil
  // exactly one field.
  AVStream* Video(int w = 320, int h = 240) {
    AVStream* st = Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    st->codecpar->width = w, st->codecpar->height = h, st->codecpar->format = AV_PIX_FMT_YUV420P;
    return st;
  }
  AVStream* Audio(int channels, uint64_t mask = 0) {
    AVStream* st = Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
    st->codecpar->sample_rate = 48000, st->codecpar->format = AV_SAMPLE_FMT_FLTP;
    // A mask names the speaker positions. Without one, the default layout is used only to fill in
    // the channel count, and the order is then set to unspecified, so the parser sees a count and
    // no positions.
    if (mask)
      av_channel_layout_from_mask(&st->codecpar->ch_layout, mask);
    else
      av_channel_layout_default(&st->codecpar->ch_layout, channels),
          st->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    return st;
  }
  boost::intrusive_ptr<IFormatCodec> Describe(unsigned index) {
    // Installs only once. The stream count is read at that moment, so a stream added later would
    // not be counted.
    if (!installed) parser->Install(context, context->nb_streams, "matroska"), installed = true;
    return parser->GetStreamFormat(index);
  }
  bool installed = false;
};

struct RateCase {
  const char* name;
  AVRational rFrameRate;
  AVRational timeBase;
  unsigned num, den;
};

class DescribedFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DescribedFrameRate, FallsBackAndIsCapped) {
  Built b;
  AVStream* st = b.Video();
  // A rate of 0/0 means that the container gave none, and the time base is then the next
  // candidate.
  st->r_frame_rate = GetParam().rFrameRate;
  st->time_base = GetParam().timeBase;
  auto video = boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(b.Describe(0));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetFrameRateNum(), GetParam().num);
  EXPECT_EQ(video->GetFrameRateDen(), GetParam().den);
  EXPECT_EQ(video->GetProperty()[Conf::IFormatCodecVideo::TAG_FPS].GetRatio(),
            boost::rational<int64_t>(GetParam().num, GetParam().den));
}

// Without a rate, a time base of 1/90000 would mean 90000 frames per second, which is cut to
// 120/1. Given rates are kept as fractions, so 30000/1001 is not rounded to 30. With neither value
// usable the answer is 25/1.
INSTANTIATE_TEST_SUITE_P(Rates, DescribedFrameRate,
                         ::testing::Values(RateCase{"TimeBaseCapped", {0, 0}, {1, 90000}, 120, 1},
                                           RateCase{"Tagged", {24, 1}, {1, 90000}, 24, 1},
                                           RateCase{"Ntsc", {30000, 1001}, {1, 90000}, 30000, 1001},
                                           RateCase{"NothingUsable", {0, 0}, {0, 0}, 25, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptionKinds, IncompleteParametersGivePlainDescriptions) {
  Built b;
  // Each of the five streams lacks something in turn: a pixel format, a width, a usable channel
  // count (ten), a sample rate, and, for the data stream, a describable type.
  b.Video()->codecpar->format = AV_PIX_FMT_NONE;
  b.Video(0, 240);
  b.Audio(10);
  b.Audio(2)->codecpar->sample_rate = 0;
  b.Add(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA);
  for (unsigned i = 0; i < 5; ++i) {
    // The description is never null for these streams; it is an object of kind Plain with an empty
    // codec id and no internal properties.
    auto d = b.Describe(i);
    EXPECT_EQ(d->GetKind(), Kind::Plain) << i;
    EXPECT_EQ(d->GetCodecID(), "") << i;
    EXPECT_TRUE(d->GetInternalProperties().empty()) << i;
    EXPECT_FALSE(d->GetMainStream()) << i;
  }
}

TEST(DescriptionKinds, TypedDescriptionsAreCbrLosslessAndFindTheirFFmpegObjects) {
  Built b;
  b.Video();
  AVStream* audio = b.Audio(2);
  auto a = b.Describe(1);
  ASSERT_EQ(a->GetKind(), Kind::Audio);
  // Nothing that Audio() sets speaks of rate mode or losslessness, so both values come from the
  // description code and not from the stream.
  EXPECT_EQ(a->GetBitrateMode(), IFormatCodec::TAG_BITRATE_MODE_CBR);
  EXPECT_TRUE(a->GetLossless());
  EXPECT_EQ(a->GetCodecID(), "aac");
  const auto& internal = a->GetInternalProperties();
  // The stream id is the stream's index as text: the audio was added second, so it is 1.
  EXPECT_EQ(internal.get<std::string>(IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID), "1");
  // The properties hold the addresses as text, so the expected strings are printed in the same
  // way, through const void*. They refer to the parser's live objects and mean nothing once the
  // context is freed.
  std::ostringstream codec, context;
  codec << static_cast<const void*>(audio->codecpar);
  context << static_cast<const void*>(b.context);
  EXPECT_EQ(internal.get<std::string>(IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT), codec.str());
  EXPECT_EQ(internal.get<std::string>(IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT), context.str());
}

TEST(DescriptionCache, SameObjectForAStreamNewOnesPastTheEnd) {
  Built b;
  b.Video();
  auto first = b.Describe(0);
  // Repeated calls share one object, so a change made through one pointer is seen through the
  // other.
  EXPECT_EQ(first.get(), b.Describe(0).get());
  // Both pointers are kept alive while they are compared; otherwise the second object could reuse
  // the first one's address and look the same.
  auto past1 = b.Describe(1), past2 = b.Describe(1);
  EXPECT_NE(past1.get(), past2.get());
  EXPECT_EQ(past1->GetKind(), Kind::Plain);
}

TEST(MainStreams, OnePerMediaType) {
  Built b;
  b.Video();
  b.Audio(2);
  b.Audio(2);
  EXPECT_TRUE(b.Describe(0)->GetMainStream());
  // Exactly one of the two equal audio streams is the main one; which of them is left open.
  EXPECT_NE(b.Describe(1)->GetMainStream(), b.Describe(2)->GetMainStream());
  // Only the presence of the tag is checked, since this stream may or may not be the main one.
  EXPECT_TRUE(b.Describe(1)->GetProperty().ChildExists(IFormatCodec::TAG_MAIN_STREAM));
}

struct LayoutCase {
  const char* name;
  int channels;
  uint64_t mask;  // 0: channel count only
  ChannelLayout expected;
};

class DescribedLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DescribedLayout, FollowsTheHostsLayoutRules) {
  Built b;
  b.Audio(GetParam().channels, GetParam().mask);
  auto audio = boost::dynamic_pointer_cast<Conf::IFormatCodecAudio>(b.Describe(0));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->GetChannelLayout(), GetParam().expected);
}

// The stereo downmix mask is folded into plain stereo, while the 5.1 mask with back speakers is
// kept as it is. Left, low frequency and top center together match no known layout, so the count
// of 3 decides and gives the surround layout. Six channels without a mask likewise take the
// default for six, which is 5.1 and not its back variant.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DescribedLayout,
    ::testing::Values(LayoutCase{"StereoDownmixIsStereo", 2, AV_CH_LAYOUT_STEREO_DOWNMIX, CHANNEL_LAYOUT_STEREO},
                      LayoutCase{"SixChannelsWithoutMask", 6, 0, CHANNEL_LAYOUT_5POINT1},
                      LayoutCase{"UnknownMaskTakesTheCountsDefault", 3,
                                 AV_CH_FRONT_LEFT | AV_CH_LOW_FREQUENCY | AV_CH_TOP_CENTER, CHANNEL_LAYOUT_SURROUND},
                      LayoutCase{"KnownMaskKept", 6, AV_CH_LAYOUT_5POINT1_BACK, CHANNEL_LAYOUT_5POINT1_BACK},
                      LayoutCase{"Mono", 1, 0, CHANNEL_LAYOUT_MONO}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProfileCase {
  int profile;
  std::string expected;
};

class H264Profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(H264Profile, NamesTheEncoderProfile) {
  Built b;
  b.Video()->codecpar->profile = GetParam().profile;
  // A copy, because the description's property is reached through a temporary that is gone at the
  // end of the statement.
  const Core::Property options = b.Describe(0)->GetProperty()[IFormatCodec::TAG_CODEC_OPTIONS_ENCODE];
  EXPECT_EQ(options[IFormatCodec::TAG_PROFILE].GetValue(), GetParam().expected);
  EXPECT_EQ(options[IFormatCodec::TAG_PRESET].GetValue(), Conf::IFormatCodecVideo::TAG_X264_PRESET_FAST);
  // Only the presence of the GOP size option is checked, not its value.
  EXPECT_TRUE(options.ChildExists("g"));
}

// The profile is matched by exact number and not by range: 244 lies above 100 and still gives
// baseline, while 2292 gives High 4:4:4.
INSTANTIATE_TEST_SUITE_P(Profiles, H264Profile,
                         ::testing::Values(ProfileCase{66, Conf::IFormatCodecVideo::TAG_X264_PROFILE_BASELINE},
                                           ProfileCase{77, Conf::IFormatCodecVideo::TAG_X264_PROFILE_MAIN},
                                           ProfileCase{100, Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH},
                                           ProfileCase{244, Conf::IFormatCodecVideo::TAG_X264_PROFILE_BASELINE},
                                           ProfileCase{2292, Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH444}));

// The subtitle stream is added without a size of its own. Alone it reports a width of 0; beside a
// 720x576 video it takes over that picture's width and height.
TEST(SubtitleDescription, DvbSizeComesFromTheVideoWhenItHasOne) {
  Built withoutVideo;
  withoutVideo.Add(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE);
  auto lone = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle>(withoutVideo.Describe(0));
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->GetDVBWidth(), 0u);

  Built withVideo;
  withVideo.Video(720, 576);
  withVideo.Add(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE);
  auto dvb = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle>(withVideo.Describe(1));
  EXPECT_EQ(dvb->GetDVBWidth(), 720u);
  EXPECT_EQ(dvb->GetDVBHeight(), 576u);
}

TEST(SubtitleDescription, TextSubtitleGetsTheDecodersHeaderAndItsLanguage) {
  auto parser = vztest::Open(vztest::Fixture("sub.mkv"));
  // Index 2 is the text subtitle of this file, after its video and audio.
  auto sub = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle>(parser->GetStreamFormat(2));
  ASSERT_TRUE(sub);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test; the header may go on after it.
  EXPECT_EQ(sub->GetSubtitleHeader().rfind("[Script Info]", 0), 0u) << sub->GetSubtitleHeader();
  EXPECT_EQ(sub->GetLanguage(), "ger");
  EXPECT_EQ(sub->GetCharsetEncoding(), "") << "several streams: no charset travels";
}

// An MP3's cover is a picture beside the song, not its main stream.
TEST(AttachedPicture, IsDescribedAsAPictureAndNeverTheMainStream) {
  VZ_REQUIRE_FIXTURE("cover.mp3");
  auto parser = vztest::Open(vztest::Fixture("cover.mp3"));
  ASSERT_EQ(parser->GetStreamCount(), 2u);
  // The file has exactly two streams, asserted above, so whichever index is not the audio is the
  // picture: 1 - 0 is 1 and 1 - 1 is 0.
  const unsigned audio = parser->GetStreamType(0) == MEDIA_TYPE_AUDIO ? 0 : 1;
  const unsigned picture = 1 - audio;
  EXPECT_EQ(parser->GetMainStream(), static_cast<int>(audio));
  auto video = boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(parser->GetStreamFormat(picture));
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->GetImageFlag());
  EXPECT_FALSE(video->GetMainStream());
  // A still picture has no real frame rate and reports 25/1.
  EXPECT_EQ(video->GetFrameRateNum(), 25u);
  EXPECT_EQ(video->GetFrameRateDen(), 1u);
  EXPECT_TRUE(parser->GetStreamFormat(audio)->GetMainStream());

  // Seeking the main stream, or the picture, seeks the song (libavformat
  // hands the picture out again after every seek).
  for (unsigned stream : {audio, picture}) {
    EXPECT_NO_THROW(parser->Seek(stream, 1000000)) << stream;
    // Picture packets are skipped, so that the time below is that of the first sound packet: 1 s,
    // within 0.1 s.
    boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
    while (packet && packet->GetStreamIndex() == static_cast<int>(picture)) packet = parser->ReadPacket();
    ASSERT_TRUE(packet);
    EXPECT_NEAR(packet->GetPTS(), 1000000, 100000);
  }
}

// A transport stream of two services: the main sound is the main picture's
// own, though the other service's sound has the higher bit rate.
TEST(MainStreams, AreOfTheMainPicturesOwnProgram) {
  VZ_REQUIRE_FIXTURE("two_programs.ts");
  auto parser = vztest::Open(vztest::Fixture("two_programs.ts"));
  // Two services with one video and one sound each.
  ASSERT_EQ(parser->GetStreamCount(), 4u);
  const int video = parser->GetMainStream();
  ASSERT_GE(video, 0);
  ASSERT_EQ(parser->GetStreamType(static_cast<unsigned>(video)), MEDIA_TYPE_VIDEO);
  // Collects the language of every audio stream marked as main. Comparing the whole list below
  // also fails when both services' sounds are marked, or neither.
  std::vector<std::string> mainAudio;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    auto format = parser->GetStreamFormat(i);
    if (parser->GetStreamType(i) == MEDIA_TYPE_AUDIO && format->GetMainStream())
      mainAudio.push_back(format->GetLanguage());
  }
  // Each service's video comes first in it and its sound second.
  EXPECT_EQ(mainAudio, std::vector<std::string>{video == 0 ? "eng" : "ger"});
}

// Whether the stream's description marks its bit rate as one made up from the others'.
bool Estimated(const boost::intrusive_ptr<IFormatCodec>& format) {
  // The empty default makes a missing property count as not estimated, so only an explicit "1"
  // gives true.
  return format->GetInternalProperties().get<std::string>(
             boost::property_tree::ptree::path_type(Proc::kBitrateEstimatedProperty, '.'), "") == "1";
}

// Matroska's statistics tags give a rate where the codec gives none; a rate
// that only adds up with the others' is marked as an estimate.
TEST(Bitrates, ComeFromStatisticsOrAreMarkedAsEstimates) {
  VZ_REQUIRE_FIXTURE("stats.mkv");
  auto stats = vztest::Open(vztest::Fixture("stats.mkv"));
  EXPECT_EQ(stats->GetStreamFormat(0)->GetBitrate(), 732031) << "BPS";
  // 32035 bytes are 256280 bits, and over 2 s that makes 128140 bits per second. The video above
  // has its rate stated directly in a tag and needs no such division.
  EXPECT_EQ(stats->GetStreamFormat(1)->GetBitrate(), 32035 * 8 / 2) << "NUMBER_OF_BYTES over DURATION";
  EXPECT_FALSE(Estimated(stats->GetStreamFormat(0)));
  EXPECT_FALSE(Estimated(stats->GetStreamFormat(1)));

  // The same streams without the tags: the video's rate is what is left of the content's.
  auto plain = vztest::Open(vztest::Fixture("webm_as.mkv"));
  const int video = plain->GetMainStream();
  // An estimate depends on how the remainder is worked out, so only its being positive is checked,
  // along with the mark.
  EXPECT_GT(plain->GetStreamFormat(static_cast<unsigned>(video))->GetBitrate(), 0);
  EXPECT_TRUE(Estimated(plain->GetStreamFormat(static_cast<unsigned>(video))));
  // An MP4's rates are the container's own.
  auto mp4 = vztest::Open(vztest::Fixture("av.mp4"));
  EXPECT_FALSE(Estimated(mp4->GetStreamFormat(0)));
  EXPECT_FALSE(Estimated(mp4->GetStreamFormat(1)));
}

}  // namespace
