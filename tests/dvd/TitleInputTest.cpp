// The DVD title input: DVD paths taken apart, titles opened for libavformat.
#include <cctype>
#include <memory>
#include <string>

#include "DvdTestSupport.h"
#include "Proc/DVDReader.h"
#include "dvd/FormatContextInputDVD.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace dvdtest;
using Talvek::Proc::IDVDReader;

namespace {

// Exercises AVFormatContextInputDVD from the path string to the packets of an open title. Two
// parameterized suites construct an input from a table of paths: one expects a given title, or
// none, to be open, the other expects a particular exception, which Capture turns into a Failure
// to compare. The remaining tests keep an input alive and call OpenTitle on it repeatedly, using
// packet counts and the read position to tell whether a title was played from its start. Each test
// begins by requiring its disc.
std::string TitlePath(const std::string& disc, const std::string& title) {
  return IDVDReader::DVD_PATH_PREFIX + disc + IDVDReader::DVD_TITLE_PREFIX + title;
}

// How far into the title libavformat has read, in blocks.
int64_t ReadPosition(const AVFormatContextInputDVD& input) { return avio_tell(input.Context()->pb) / kDvdBlockSize; }

// Packets of the open title, up to `limit`.
int ReadPackets(AVFormatContext* context, int limit) {
  AVPacket* packet = av_packet_alloc();
  int count = 0;
  // The limit is tested first, so no further packet is pulled once it is reached and the read
  // position stays comparable. End of file and a read error both come back negative, so the count
  // alone doesn't tell them apart.
  while (count < limit && av_read_frame(context, packet) >= 0) {
    ++count;
    // av_read_frame hands over a reference each time; it has to be dropped before the same packet
    // is filled again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return count;
}

struct SyntaxCase {
  const char* what;
  std::string path;  // "<disc>" stands for the three-title disc
  int currentTitle;  // the title open after construction; 0 none
};

// Replaces the first marker only; a path without one, such as "/movie?", comes back unchanged.
std::string Expand(std::string path) {
  const std::string marker = "<disc>";
  const size_t at = path.find(marker);
  if (at != std::string::npos) path.replace(at, marker.size(), Disc("dvd-three"));
  return path;
}

class TitlePathSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(TitlePathSyntax, OpensTheNamedTitle) {
  DVD_REQUIRE_DISC("dvd-three");
  const SyntaxCase& c = GetParam();
  std::unique_ptr<AVFormatContextInputDVD> input;
  // The input is created inside the lambda so a throwing constructor is recorded, but owned
  // outside it for the checks below. After a throw the pointer is still null, hence the fatal
  // assertion before it is dereferenced.
  const Failure f = Capture([&] { input.reset(new AVFormatContextInputDVD(Expand(c.path))); });
  ASSERT_FALSE(f.thrown) << c.what << ": " << f.description;
  ASSERT_NE(nullptr, input->Navigation());
  // The root is the bare disc path even for the case that appends "/VIDEO_TS/".
  EXPECT_EQ(Disc("dvd-three"), input->Navigation()->RootPath()) << c.what;
  EXPECT_EQ(c.currentTitle, input->Navigation()->CurrentTitle()) << c.what;
  // Holds in both directions: a context exists exactly when a title is open.
  EXPECT_EQ(c.currentTitle != 0, input->Context() != nullptr) << c.what;
}

// A title that can't be read as a number from 1 to 100 is no error here: the disc opens with no
// title. "2abc" gives 2 from its leading digits, while "101" and "-1" give 0.
INSTANTIATE_TEST_SUITE_P(Paths, TitlePathSyntax,
                         ::testing::Values(SyntaxCase{"title", TitlePath("<disc>", "1"), 1},
                                           SyntaxCase{"text before the prefix",
                                                      "C:/ignored/" + TitlePath("<disc>", "3"), 3},
                                           SyntaxCase{"digits then text", TitlePath("<disc>", "2abc"), 2},
                                           SyntaxCase{"no title marker", IDVDReader::DVD_PATH_PREFIX + "<disc>", 0},
                                           SyntaxCase{"no number", TitlePath("<disc>", ""), 0},
                                           SyntaxCase{"not a number", TitlePath("<disc>", "x"), 0},
                                           SyntaxCase{"above 100", TitlePath("<disc>", "101"), 0},
                                           SyntaxCase{"below 0", TitlePath("<disc>", "-1"), 0},
                                           SyntaxCase{"overflowing", TitlePath("<disc>", "99999999999999999999"), 0},
                                           SyntaxCase{"title 0", TitlePath("<disc>", "0"), 0},
                                           SyntaxCase{"trailing separator", TitlePath("<disc>/VIDEO_TS/", "2"), 2},
                                           SyntaxCase{"the first angle", TitlePath("<disc>", "2:angle=1"), 2}),
                         [](const ::testing::TestParamInfo<SyntaxCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique within the suite: "above
                           // 100" becomes "above_100".
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

struct FailureCase {
  const char* what;
  std::string path;
  std::string description;
  int code;
};

class TitlePathFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TitlePathFailure, Throws) {
  DVD_REQUIRE_DISC("dvd-three");
  const FailureCase& c = GetParam();
  // Expanded outside the lambda because the exception must carry this full path, title part
  // included.
  const std::string path = Expand(c.path);
  const Failure f = Capture([&] { AVFormatContextInputDVD input(path); });
  ASSERT_TRUE(f.thrown) << c.what;
  EXPECT_EQ("ParserException", f.type) << c.what;
  EXPECT_EQ(c.description, f.description) << c.what;
  EXPECT_EQ(c.code, f.code) << c.what;
  EXPECT_EQ(path, f.filename) << c.what;
}

// Code 0 goes with a malformed path, 34 with the narrow form and 28 with a disc or title that
// won't open. Title 100 is still a valid number, so it reaches the disc and fails there, whereas
// 101 counts as no title at all.
INSTANTIATE_TEST_SUITE_P(
    Paths, TitlePathFailure,
    ::testing::Values(
        FailureCase{"no prefix", Disc("dvd-three") + IDVDReader::DVD_TITLE_PREFIX + "1", "Incorrect format of path", 0},
        FailureCase{"question mark", TitlePath("<disc>?", "1"), "Can't open path with utf8", 34},
        // The narrow form is checked before the prefix is even looked for.
        FailureCase{"question mark without prefix", "/movie?", "Can't open path with utf8", 34},
        FailureCase{"title beyond the disc", TitlePath("<disc>", "4"), "Can't open DVD", 28},
        FailureCase{"title 100", TitlePath("<disc>", "100"), "Can't open DVD", 28},
        FailureCase{"no disc", TitlePath("/nonexistent/disc", "1"), "Can't open DVD", 28},
        FailureCase{"no disc, no title", IDVDReader::DVD_PATH_PREFIX + "/nonexistent/disc", "Can't open DVD", 28},
        // An angle is one digit from 1 to 9.
        FailureCase{"angle 0", TitlePath("<disc>", "1:angle=0"), "Incorrect format of path", 0},
        FailureCase{"angle 10", TitlePath("<disc>", "1:angle=10"), "Incorrect format of path", 0},
        FailureCase{"angle not a number", TitlePath("<disc>", "1:angle=x"), "Incorrect format of path", 0},
        FailureCase{"no angle", TitlePath("<disc>", "1:angle="), "Incorrect format of path", 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(TitleInput, TitleIsAnMpegProgramStreamNamedAfterTheRoot) {
  DVD_REQUIRE_DISC("dvd-three.iso");
  AVFormatContextInputDVD input(TitlePath(Disc("dvd-three.iso"), "1"));
  AVFormatContext* context = input.Context();
  ASSERT_NE(nullptr, context);
  EXPECT_STREQ("mpeg", context->iformat->name);
  EXPECT_EQ(Disc("dvd-three.iso"), context->url);
  // A program stream has no header listing its streams, so they are known only after some packets
  // have been probed. libavformat buffers those packets and ReadPackets still receives them.
  ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
  int video = 0, audio = 0, subtitle = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    // Each comparison adds 0 or 1. Audio is matched by type, whatever its codec, the other two by
    // exact codec.
    video += codec->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    audio += codec->codec_type == AVMEDIA_TYPE_AUDIO;
    subtitle += codec->codec_id == AV_CODEC_ID_DVD_SUBTITLE;
  }
  EXPECT_EQ(1, video);
  EXPECT_EQ(2, audio);
  EXPECT_LE(subtitle, 1) << "the subpicture may come after the probed part";
  EXPECT_GT(ReadPackets(context, 1000), 50);
}

// A second reader of the title that is current (the DVD reader describing a title
// twice, after a preview moved the navigation) must see the title from its start.
TEST(TitleInput, OpeningTheCurrentTitleRestartsIt) {
  DVD_REQUIRE_DISC("dvd-three");
  AVFormatContextInputDVD input(TitlePath(Disc("dvd-three"), "3"));
  const int whole = ReadPackets(input.Context(), 100000);
  ASSERT_GT(whole, 200);
  // Shows that the count ended with the title and not at the 100000 cap, so it can serve as the
  // reference below.
  ASSERT_TRUE(input.Navigation()->Stopped());

  // One input now stands at the end of the title and this one in the middle, so the loop covers a
  // restart from both states.
  AVFormatContextInputDVD partly(TitlePath(Disc("dvd-three"), "3"));
  ASSERT_EQ(200, ReadPackets(partly.Context(), 200));
  const int64_t before = ReadPosition(partly);
  ASSERT_GT(before, 20);
  for (AVFormatContextInputDVD* again : {&input, &partly}) {
    again->OpenTitle(3);
    ASSERT_NE(nullptr, again->Context());
    // Compared with the earlier position and not with zero, since opening a title may itself read
    // some blocks.
    EXPECT_LT(ReadPosition(*again), before);
    EXPECT_FALSE(again->Navigation()->Stopped());
    EXPECT_EQ(whole, ReadPackets(again->Context(), 100000)) << "the whole title once more";
  }
}

TEST(TitleInput, TitlesOneAfterAnother) {
  DVD_REQUIRE_DISC("dvd-three");
  AVFormatContextInputDVD input(IDVDReader::DVD_PATH_PREFIX + Disc("dvd-three"));
  EXPECT_EQ(nullptr, input.Context());
  // Title 1 comes round again to cover going back to a title already played.
  for (unsigned title : {1u, 2u, 3u, 1u}) {
    input.OpenTitle(title);
    ASSERT_NE(nullptr, input.Context()) << title;
    // Read to the end: the next title must not inherit the stopped navigation.
    EXPECT_GT(ReadPackets(input.Context(), 100000), 50) << title;
    EXPECT_TRUE(input.Navigation()->Stopped()) << title;
  }
  // Title 0 closes the open title without an error.
  input.OpenTitle(0);
  EXPECT_EQ(nullptr, input.Context());
}

TEST(TitleInput, TitleThatCannotBePlayedLeavesTheInputUsable) {
  DVD_REQUIRE_DISC("dvd-three");
  AVFormatContextInputDVD input(TitlePath(Disc("dvd-three"), "2"));
  // Only 4 is tried while a title is open; the other two start from the closed state the first
  // failure leaves.
  for (unsigned title : {4u, 100u, 4000000000u}) {
    const Failure f = Capture([&] { input.OpenTitle(title); });
    ASSERT_TRUE(f.thrown) << title;
    EXPECT_EQ("ParserException", f.type);
    EXPECT_EQ("Can't open title", f.description);
    EXPECT_EQ(28, f.code);
    // OpenTitle reports the disc root, unlike the constructor, which reports the whole path.
    EXPECT_EQ(Disc("dvd-three"), f.filename);
    // 4000000000 doesn't fit a 32-bit int and is expected as -294967296, the same conversion as
    // here.
    EXPECT_EQ(static_cast<int>(title), f.streamIndex);
    EXPECT_EQ(nullptr, input.Context()) << "the previous title was closed";
  }
  input.OpenTitle(2);
  ASSERT_NE(nullptr, input.Context());
  EXPECT_GT(ReadPackets(input.Context(), 100), 50);
}

}  // namespace
