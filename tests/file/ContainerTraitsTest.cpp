// The container traits of a demuxer and a file name, without media files: the
// demuxers are libavformat's own (their names, long names and flags as this
// libavformat has them), the names the ones users give their files.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "file/ContainerTraits.h"

namespace {

using Talvek::Proc::ContainerKind;
using Talvek::Proc::ContainerTraits;
using Talvek::Proc::TraitsOf;

ContainerTraits Traits(const char* demuxer, const std::string& ownName) {
  const AVInputFormat* format = av_find_input_format(demuxer);
  if (!format) {
    ADD_FAILURE() << "this libavformat has no demuxer " << demuxer;
    return {};
  }
  return TraitsOf(format->name, format->long_name, format->flags, ownName);
}

struct Case {
  const char* demuxer;
  const char* ownName;
  ContainerKind kind;
  bool recording;     // time line scanned, packets put on it
  bool seeksByBytes;  // a seek goes to a byte first
  bool rewindsByBytesFirst;
  bool tailByTime;
  bool durationFromSize;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.demuxer << " " << c.ownName; }

const Case kCases[] = {
    // A recorder's names, in either case; any other program stream is a plain file.
    {"mpeg", "VTS_01_1.VOB", ContainerKind::ProgramStream, true, true, true, false, true},
    {"mpeg", "rec.vob", ContainerKind::ProgramStream, true, true, true, false, true},
    {"mpeg", "rec.dat", ContainerKind::ProgramStream, true, true, true, false, false},
    {"mpeg", "REC.VRO", ContainerKind::ProgramStream, true, true, true, false, false},
    {"mpeg", "plain.mpg", ContainerKind::ProgramStream, false, false, true, false, false},
    // A transport stream seeks by bytes; one named .dat (a Video CD's) is scanned like a recording.
    {"mpegts", "av.ts", ContainerKind::TransportStream, false, true, true, false, false},
    {"mpegts", "AVSEQ01.DAT", ContainerKind::TransportStream, true, true, true, false, false},
    {"mpegvideo", "raw.m2v", ContainerKind::MpegVideo, false, false, true, false, false},
    // QuickTime and Matroska are rewound by time: their byte seeks do not go where asked.
    {"mov", "clip.mov", ContainerKind::QuickTime, false, false, false, false, false},
    {"mov", "phone.3gp", ContainerKind::QuickTime, false, false, false, false, false},
    {"matroska", "film.webm", ContainerKind::Matroska, false, false, false, false, false},
    {"flv", "av.flv", ContainerKind::Flv, false, false, true, false, false},
    // ASF's tail is reached by time: only its own seek resets its parsing state.
    {"asf", "scan.wmv", ContainerKind::Asf, false, false, true, true, false},
    {"swf", "anim.swf", ContainerKind::Swf, false, false, true, false, false},
    {"mp3", "song.mp3", ContainerKind::Mp3, false, false, true, false, false},
    {"aac", "adts.aac", ContainerKind::Adts, false, false, true, false, false},
    {"wav", "quiet.wav", ContainerKind::Wav, false, false, true, false, false},
    {"mxf", "j2k.mxf", ContainerKind::Mxf, false, false, true, false, false},
    {"image2", "frames001.png", ContainerKind::Image, false, false, true, false, false},
    {"png_pipe", "image.png", ContainerKind::Image, false, false, true, false, false},
    // Names of other formats say nothing: a Matroska file called rec.vob.mkv is no recording.
    {"matroska", "rec.vob.mkv", ContainerKind::Matroska, false, false, false, false, false},
    {"ogg", "tags.ogg", ContainerKind::Other, false, false, true, false, false},
    // "mov" in a name is not QuickTime.
    {"ipmovie", "intro.mve", ContainerKind::Other, false, false, false, false, false},
};

class ContainerTraitsTable : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerTraitsTable, FollowFromTheDemuxerAndTheFilesOwnName) {
  const Case& c = GetParam();
  const ContainerTraits t = Traits(c.demuxer, c.ownName);
  EXPECT_EQ(c.kind, t.kind);
  EXPECT_EQ(c.recording, t.recording);
  EXPECT_EQ(c.seeksByBytes, t.seeksByBytes);
  EXPECT_EQ(c.rewindsByBytesFirst, t.rewindsByBytesFirst);
  EXPECT_EQ(c.tailByTime, t.tailByTime);
  EXPECT_EQ(c.durationFromSize, t.durationFromSize);
  EXPECT_EQ(c.kind == ContainerKind::ProgramStream, t.programStream);
  EXPECT_EQ(c.kind == ContainerKind::ProgramStream || c.kind == ContainerKind::TransportStream, t.firstPacketsOverlap);
  EXPECT_EQ(c.kind == ContainerKind::ProgramStream || c.kind == ContainerKind::TransportStream, t.searchesBytes);
  EXPECT_EQ(c.kind == ContainerKind::TransportStream, t.seeksMainStreamOnly);
  EXPECT_EQ(c.kind == ContainerKind::Swf, t.seeksToStartOnly && t.everyVideoPacketKey);
  EXPECT_EQ(c.kind == ContainerKind::Image, t.image);
}

INSTANTIATE_TEST_SUITE_P(Demuxers, ContainerTraitsTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = std::string(info.param.demuxer) + "_" + info.param.ownName;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The host's names that hang on the file's own name.
TEST(ContainerTraits, NameTheHostsFormatsByTheFilesOwnExtension) {
  EXPECT_TRUE(Traits("matroska", "film.webm").namedWebm);
  EXPECT_FALSE(Traits("matroska", "film.mkv").namedWebm);
  EXPECT_TRUE(Traits("mov", "phone.3gp").named3gp);
  EXPECT_TRUE(Traits("mov", "phone.3g2").named3g2);
  EXPECT_TRUE(Traits("mov", "clip.mov").namedMov);
  // The ISO extensions are matched as written (a .MOV file is named by its codecs).
  EXPECT_FALSE(Traits("mov", "CLIP.MOV").namedMov);
}

// Which rules a demuxer's AAC, and its parsers, leave a stream's parameters to.
TEST(ContainerTraits, SayWhereReadingMayChangeStreamParameters) {
  EXPECT_TRUE(Traits("mpegts", "av.ts").parsesEveryStream);
  for (const char* demuxer : {"mov", "matroska", "flv"}) EXPECT_TRUE(Traits(demuxer, "x").carriesRawAac) << demuxer;
  for (const char* demuxer : {"aac", "mpeg", "mpegts"}) EXPECT_FALSE(Traits(demuxer, "x").carriesRawAac) << demuxer;
}

TEST(ContainerTraits, OfNoDemuxerAreThoseOfNone) {
  const ContainerTraits t = TraitsOf(nullptr, nullptr, 0, "rec.vob");
  EXPECT_EQ(ContainerKind::Other, t.kind);
  EXPECT_FALSE(t.recording);
  EXPECT_FALSE(t.rewindsByBytesFirst);
  EXPECT_FALSE(t.firstPacketsOverlap);
  EXPECT_FALSE(t.image);
}

}  // namespace
