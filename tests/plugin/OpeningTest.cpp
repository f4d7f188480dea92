// Opening: the additional parameters, the refusals, and the host's container names.
#include <fstream>

#include <gtest/gtest.h>

#include "Conf/Format.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

// cutPath is what must remain in the caller's string after the call, and expected is what the call
// returns.
struct ParamsCase {
  const char* name;
  std::string path;
  std::string cutPath;
  Proc::AdditionalParams expected;
};

class AdditionalParamsParsing : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(AdditionalParamsParsing, KeepsOnlyCompletePairsAndCutsThePath) {
  // Works on a copy because CutAdditionalParams shortens the string it is given, and the test
  // parameter is const.
  std::string path = GetParam().path;
  EXPECT_EQ(Proc::CutAdditionalParams(path), GetParam().expected);
  EXPECT_EQ(path, GetParam().cutPath);
}

// This copy is made during static initialisation, so the host constant it reads must already be
// constructed by then.
const std::string kMarker = Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS;

// In MixedPieces the empty pieces, "b=", "=c" and "novalue" are dropped for lacking a key or a
// value. The later a=2 replaces a=1, and "x=y=z" splits at its first equals sign, leaving "y=z" as
// the value. Likewise only the first marker cuts the path.
INSTANTIATE_TEST_SUITE_P(
    Paths, AdditionalParamsParsing,
    ::testing::Values(
        ParamsCase{"NoMarker", "/a/b.srt", "/a/b.srt", {}},
        ParamsCase{"EmptyParameterString", "/a/b.srt" + kMarker, "/a/b.srt", {}},
        ParamsCase{"MixedPieces",
                   "/a/b.srt" + kMarker + "&a=1&&b=&=c&novalue&a=2&x=y=z",
                   "/a/b.srt",
                   {{"a", "2"}, {"x", "y=z"}}},
        ParamsCase{"SecondMarkerBelongsToTheValue", "/a/b.srt" + kMarker + "k=v" + kMarker + "w",
                   "/a/b.srt", {{"k", "v" + kMarker + "w"}}}),
    [](const ::testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.name); });

struct NameCase {
  const char* file;
  const char* name;
};

class ContainerNaming : public ::testing::TestWithParam<NameCase> {};

TEST_P(ContainerNaming, NamesTheContainerInTheHostsVocabulary) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  auto parser = vztest::Open(Fixture(GetParam().file));
  EXPECT_EQ(parser->GetFormat()->GetFormatName(), GetParam().name);
}

// The extension alone does not settle the name: files ending in .mp4 appear here as mp4, 3gp and
// 3g2.
INSTANTIATE_TEST_SUITE_P(
    Files, ContainerNaming,
    ::testing::Values(NameCase{"av.mp4", "mp4"},
                      // The ".mov" test is case-sensitive: an upper-case extension says nothing.
                      NameCase{"av_upper.MOV", "mp4"}, NameCase{"pcm.mov", "mov"}, NameCase{"h263.3gp", "3gp"},
                      NameCase{"h263_in_mp4.mp4", "3gp"}, NameCase{"h264_amr.mp4", "3g2"},
                      NameCase{"av.webm", "webm"}, NameCase{"webm_as.mkv", "matroska"},
                      NameCase{"sub.mkv", "matroska"}, NameCase{"adts.aac", "adts"},
                      NameCase{"av.flv", "flv"}, NameCase{"av.ts", "mpegts"}, NameCase{"plain.mpg", "mpeg"}));

// The error must carry the path as well as the code, so that the host can tell which input was
// refused.
TEST(Refusals, HevcIsNotSupported) {
  VZ_REQUIRE_FIXTURE("hevc.mkv");
  const vztest::Failure f = vztest::Capture([] { vztest::Open(Fixture("hevc.mkv")); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "This codec is not supported");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_UNSUPPORTED);
  EXPECT_EQ(f.filename, Fixture("hevc.mkv"));
}

TEST(Refusals, MxfWithJpeg2000HasNoStreamInfo) {
  VZ_REQUIRE_FIXTURE("j2k.mxf");
  const vztest::Failure f = vztest::Capture([] { vztest::Open(Fixture("j2k.mxf")); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "Can't find stream info");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_NO_STREAM_INFO);
  EXPECT_EQ(f.filename, Fixture("j2k.mxf"));
  EXPECT_EQ(f.muxer, "mxf");
  // Failure starts streamIndex at -1, so a 0 here also proves that the exception carried the
  // entry.
  EXPECT_EQ(f.streamIndex, 0) << "probing never ran, so no stream was counted";
}

// The noise is the same on every run. As 7919 is odd, each run of 256 bytes holds every byte value
// exactly once, in a scrambled order.
TEST(Refusals, GarbageIsNotOpened) {
  vztest::ScratchDir dir;
  const std::string path = dir.File("noise.bin");
  {
    // The inner block closes the stream before the file is opened for parsing; otherwise bytes
    // could still sit in the buffer.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  const vztest::Failure f = vztest::Capture([&] { vztest::Open(path); });
  EXPECT_TRUE(f.thrown);
  EXPECT_EQ(f.type, "ParserException");
}

// Opening may read packets to examine the streams, so the parser has to return to the start before
// handing out its first one. A decoding time at or below 0 and a presentation time under 100 ms
// show that nothing was skipped.
TEST(Opening, FirstPacketComesFromTheStartOfTheFile) {
  auto parser = vztest::Open(Fixture("av.mp4"));
  boost::intrusive_ptr<IDataPacket> first = parser->ReadPacket();
  ASSERT_TRUE(first);
  EXPECT_LE(first->GetDTS(), 0);
  EXPECT_LT(first->GetPTS(), 100000);
}

// An ISO file whose moov holds no track has nothing to open.
TEST(Refusals, FileWithoutStreamsHasNoStreamInfo) {
  VZ_REQUIRE_FIXTURE("notracks.mp4");
  const std::string file = Fixture("notracks.mp4");
  const vztest::Failure f = vztest::Capture([&] { vztest::Open(file); });
  EXPECT_EQ(f.type, "ParserException");
  // Description and code are the same as for the MXF refusal above, so a host handles both cases
  // alike.
  EXPECT_EQ(f.description, "Can't find stream info");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_NO_STREAM_INFO);
  EXPECT_EQ(f.filename, file);
}

// A GIF cut inside its first frame gives no packet, and libavformat cannot seek
// it; it is still at its start, so the rewind that ends opening has nothing to do.
TEST(Opening, AFileThatCannotRewindButStandsAtItsStartOpens) {
  VZ_REQUIRE_FIXTURE("cut.gif");
  // Declared outside the macro because the checks after it still need the parser.
  boost::intrusive_ptr<Proc::IParser> parser;
  ASSERT_NO_THROW(parser = vztest::Open(Fixture("cut.gif")));
  EXPECT_GT(parser->GetDuration(), 0);
  // Even without a single packet read, the stream must be known and chosen as the main one.
  EXPECT_EQ(parser->GetMainStream(), 0);
}

}  // namespace
