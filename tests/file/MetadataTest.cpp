// Metadata: lookups, the metadata tree, the container description's fields, and ToUtf8.
#include <gtest/gtest.h>

#include <clocale>

#include "Core/Files.h"
#include "TestSupport.h"
#include "file/Metadata.h"

namespace {

using namespace Talvek;

// Owns one FFmpeg dictionary for the length of a test. Flags of 0 make av_dict_set copy both
// strings and replace an entry whose key differs only in case, so two such keys in one list would
// leave a single entry.
struct Dict {
  AVDictionary* d = nullptr;
  Dict(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (const auto& [k, v] : entries) av_dict_set(&d, k, v, 0);
  }
  ~Dict() { av_dict_free(&d); }
};

TEST(GetMetadata, FindsTheFirstKeyStartingWithItInAnyCase) {
  Dict upper{{"TITLE", "Upper"}};
  EXPECT_EQ(Proc::GetMetadata(upper.d, "title"), "Upper");
  // Both keys start with "title", so insertion order decides: the exact key comes second and loses
  // to "title-eng". Swapping the entries would no longer show that an exact match has no
  // preference.
  Dict suffixFirst{{"title-eng", "Suffixed"}, {"title", "Plain"}};
  EXPECT_EQ(Proc::GetMetadata(suffixFirst.d, "title"), "Suffixed");
  EXPECT_EQ(Proc::GetMetadata(suffixFirst.d, "artist"), "");
  // FFmpeg represents an empty dictionary as a null pointer, so null has to read as "no such tag"
  // and not as an error.
  EXPECT_EQ(Proc::GetMetadata(nullptr, "title"), "");
}

TEST(GetMetadata, NullKeyIsAnError) {
  // The dictionary is null as well, which proves that the key is checked even when there is
  // nothing to search.
  const vztest::Failure f = vztest::Capture([] { Proc::GetMetadata(nullptr, nullptr); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "GetMetadata: key is NULL");
}

TEST(MetadataTree, LowerCasesOnlyTheHostsTagNames) {
  // "TITLE" and "Encoder" match host tag names once case is ignored and come out in the host's
  // spelling; "MyKey" matches none and keeps its capitals. The children are then checked by index,
  // so the tree must also keep the dictionary's order.
  Dict dict{{"TITLE", "t"}, {"MyKey", "v"}, {"Encoder", "e"}};
  const Core::Property tree = Proc::GetMetadataProperty(dict.d);
  EXPECT_EQ(tree.GetName(), "");
  ASSERT_EQ(tree.Children().size(), 3u);
  EXPECT_EQ(tree.Children()[0].GetName(), Conf::IFormatFile::TAG_TITLE);
  EXPECT_EQ(tree.Children()[1].GetName(), "MyKey");
  EXPECT_EQ(tree.Children()[2].GetName(), Conf::IFormatFile::TAG_ENCODER);
  EXPECT_TRUE(Proc::GetMetadataProperty(nullptr).Children().empty());
}

// Describes a container that exists only in memory: the given tags plus one H.264 video stream
// with the given codec tag. The tags are copied into the context, so the caller's Dict still frees
// its own. The local reference to the parser ends on return, and callers work with the description
// alone.
boost::intrusive_ptr<Conf::IFormatFile> DescribeConstructed(Dict& metadata, uint32_t codecTag) {
  AVFormatContext* context = avformat_alloc_context();
  av_dict_copy(&context->metadata, metadata.d, 0);
  vztest::AddStream(context, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264)->codecpar->codec_tag = codecTag;
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Install(context, 1, "mov");
  return parser->GetFormat();
}

TEST(ContainerDescription, YearFallsBackToTyer) {
  Dict onlyTyer{{"tyer", "1999"}};
  EXPECT_EQ(DescribeConstructed(onlyTyer, 0)->Get(Conf::IFormatFile::TAG_YEAR), "1999");
  Dict both{{"tyer", "1999"}, {"year", "2001"}};
  EXPECT_EQ(DescribeConstructed(both, 0)->Get(Conf::IFormatFile::TAG_YEAR), "2001");
  // An empty list leaves the dictionary pointer null, so the context gets no tags at all. The year
  // is still set, as an empty string, so IsSet alone does not tell whether a year was found.
  Dict none{};
  auto format = DescribeConstructed(none, 0);
  EXPECT_TRUE(format->IsSet(Conf::IFormatFile::TAG_YEAR));
  EXPECT_EQ(format->Get(Conf::IFormatFile::TAG_YEAR), "");
}

// libavformat merges ID3v2.3's TYER and other years into "date": a date that
// begins with a year of four digits gives it, where no year tag does.
TEST(ContainerDescription, YearComesFromADateThatBeginsWithOne) {
  // The rejected rows mark the edges of the rule: "19" has too few digits, "12345" has a fifth
  // digit right after the first four, and "May 1999" does not begin with its year. Each gives an
  // empty year, not a partial one.
  const struct {
    const char* date;
    const char* year;
  } cases[] = {{"1999", "1999"}, {"2003-05-01", "2003"}, {"2003-05-01T10:00:00Z", "2003"},
               {"19", ""},       {"12345", ""},          {"May 1999", ""},
               {"", ""}};
  for (const auto& c : cases) {
    Dict dated{{"date", c.date}};
    EXPECT_EQ(DescribeConstructed(dated, 0)->Get(Conf::IFormatFile::TAG_YEAR), c.year) << c.date;
  }
  Dict both{{"date", "2003-05-01"}, {"year", "2001"}};
  EXPECT_EQ(DescribeConstructed(both, 0)->Get(Conf::IFormatFile::TAG_YEAR), "2001") << "a year tag wins";
  VZ_REQUIRE_FIXTURE("tyer.mp3");
  EXPECT_EQ(vztest::Open(vztest::Fixture("tyer.mp3"))->GetFormat()->Get(Conf::IFormatFile::TAG_YEAR), "1999");
}

// A phone held upright writes a display matrix; the stream's metadata carries
// the "rotate" tag older libavformat made of it: degrees clockwise.
TEST(StreamDescription, RotationIsTheRotateTag) {
  VZ_REQUIRE_FIXTURE("upright.mp4");
  auto upright = vztest::Open(vztest::Fixture("upright.mp4"));
  const Core::Property& tags = upright->GetStreamFormat(0)->GetMetadata();
  // Stops the test here if the tag is absent, because the next line looks the child up by name.
  ASSERT_TRUE(tags.ChildExists("rotate"));
  EXPECT_EQ(tags["rotate"].GetValue(), "90");
  EXPECT_FALSE(vztest::Open(vztest::Fixture("av.mp4"))->GetStreamFormat(0)->GetMetadata().ChildExists("rotate"))
      << "a picture that is not turned has no rotate tag";
}

struct ChapterCase {
  const char* file;
  // Given before the container's start is taken off. In a file whose start_time is 10000000, a
  // first chapter at 10000000 is expected at 0 and the second at 1000000.
  int64_t firstChapterUs;  // where "Opening" starts on the file's own clock
};

class FileChapters : public ::testing::TestWithParam<ChapterCase> {};

// A file's chapters are on the format context a host reaches, in microseconds on
// the parser's time line: the container's start taken off, as from packet times.
TEST_P(FileChapters, AreOnTheTimeLineInMicroseconds) {
  const ChapterCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(vztest::Fixture(c.file)));
  const AVFormatContext* context = parser->core.Context();
  // Must be fatal: the loop below indexes two chapters without checking the count again.
  ASSERT_EQ(context->nb_chapters, 2u);
  // A container without a known start counts as starting at zero, so nothing is taken off its
  // chapters.
  const int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  const char* titles[] = {"Opening", "Close"};
  for (unsigned i = 0; i < 2; ++i) {
    const AVChapter* chapter = context->chapters[i];
    // The time base is checked first because the start and end below are compared as plain
    // microseconds, with no rescaling.
    EXPECT_EQ(chapter->time_base.num, 1);
    EXPECT_EQ(chapter->time_base.den, 1000000);
    // Chapters are one second long and follow each other, so chapter i starts i * 1000000 after
    // the first. Starts may be off by 1 ms, ends by 10 ms.
    EXPECT_NEAR(chapter->start, c.firstChapterUs + i * 1000000 - start, 1000) << i;
    EXPECT_NEAR(chapter->end, c.firstChapterUs + (i + 1) * 1000000 - start, 10000) << i;
    const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
    ASSERT_TRUE(title) << i;
    EXPECT_STREQ(title->value, titles[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileChapters,
                         ::testing::Values(ChapterCase{"chapters.mp4", 0}, ChapterCase{"chapters10.mkv", 10000000},
                                           ChapterCase{"chapters.opus", 0}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so "chapters.mp4" becomes "chapters_mp4". Names
                           // must stay distinct after this replacement.
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ContainerDescription, DrmCodecTagOverridesTheEncryptionTag) {
  // The tag says "none" on purpose: it shows through with an ordinary "avc1" stream, so the DRM
  // answer for "drms" and "xdrm" can only come from the stream's codec tag.
  Dict encrypted{{"encryption", "none"}};
  EXPECT_EQ(DescribeConstructed(encrypted, MKTAG('d', 'r', 'm', 's'))->Get(Conf::IFormatFile::TAG_ENCRYPTION),
            Conf::IFormatFile::ENCRYPTION_APPLE_DRM);
  EXPECT_EQ(DescribeConstructed(encrypted, MKTAG('x', 'd', 'r', 'm'))->Get(Conf::IFormatFile::TAG_ENCRYPTION),
            Conf::IFormatFile::ENCRYPTION_APPLE_DRM);
  EXPECT_EQ(DescribeConstructed(encrypted, MKTAG('a', 'v', 'c', '1'))->Get(Conf::IFormatFile::TAG_ENCRYPTION), "none");
}

TEST(ContainerDescription, FileTagsAndFallbackCreationTime) {
  auto meta = vztest::Open(vztest::Fixture("meta.mp4"))->GetFormat();
  EXPECT_EQ(meta->Get(Conf::IFormatFile::TAG_TITLE), "Title One");
  EXPECT_TRUE(meta->GetMetadata().ChildExists(Conf::IFormatFile::TAG_TITLE));

  // FLV carries no creation time: the file system's date stands in.
  auto plain = vztest::Open(vztest::Fixture("av.flv"))->GetFormat();
  // The expected date is read from the same file during the test, so it holds wherever and
  // whenever the fixture was made.
  EXPECT_EQ(plain->Get(Conf::IFormatFile::TAG_CREATION_TIME),
            Core::GetFileCreationDateString(vztest::Fixture("av.flv")));
  EXPECT_GT(plain->GetFileSize(), 0);
}

class OggTags : public ::testing::TestWithParam<const char*> {};

// Ogg keeps a song's tags with its stream; the container description shows them.
TEST_P(OggTags, DescribeTheContainer) {
  VZ_REQUIRE_FIXTURE(GetParam());
  auto format = vztest::Open(vztest::Fixture(GetParam()))->GetFormat();
  EXPECT_EQ(format->Get(Conf::IFormatFile::TAG_TITLE), "Song Title");
  EXPECT_EQ(format->Get(Conf::IFormatFile::TAG_ARTIST), "Song Artist");
  EXPECT_EQ(format->Get(Conf::IFormatFile::TAG_ALBUM), "Song Album");
}

INSTANTIATE_TEST_SUITE_P(Files, OggTags, ::testing::Values("tags.ogg", "tags.opus", "tags_flac.oga"));

// Elsewhere a stream's title names the stream (the cover's "Cover"), not the file.
TEST(ContainerDescription, StreamTitlesStayWithTheirStreams) {
  VZ_REQUIRE_FIXTURE("cover.mp3");
  EXPECT_EQ(vztest::Open(vztest::Fixture("cover.mp3"))->GetFormat()->Get(Conf::IFormatFile::TAG_TITLE), "");
}

// Restores the C library's locale after a test changed it.
class LocaleGuard {
 public:
  // Passing null asks for the current locale without changing it. The name is copied because a
  // later setlocale call may overwrite the C library's string.
  LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

struct Utf8Case {
  const char* name;
  std::string input;
  const char* locale;
  std::string expected;
};

class ToUtf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

// Where conversion is impossible the expected text equals the input byte for byte: a text is
// converted whole or left alone, never in part.
TEST_P(ToUtf8Conversion, ReencodesOnlyWhatTheLocaleCanHold) {
  // Must come before the setlocale call, or it would save the test's locale instead of the earlier
  // one. Its destructor also restores the locale when the assertion below ends the test early.
  LocaleGuard guard;
  ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr) << GetParam().locale;
  EXPECT_EQ(Proc::ToUtf8(GetParam().input), GetParam().expected);
}

// The last byte is not valid UTF-8, so the text does need converting and is left unchanged only
// for its length of 1101 bytes.
const std::string kLongCp1252 = std::string(1100, 'a') + "\xe9";
// Much shorter than the text above, so it is the size of the result that keeps this one from being
// converted.
const std::string kEuros(400, '\x80');  // 400 bytes, 1200 bytes as UTF-8

// The "e" after \x9f is a separate literal because a hex escape takes in every hex digit that
// follows it. Byte \xe9 becomes two UTF-8 bytes under C.UTF-8 but stays as it is under "C", which
// cannot hold the character. Byte \x81 has no character in Windows-1252, so its text stays
// unchanged too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToUtf8Conversion,
    ::testing::Values(Utf8Case{"ValidUtf8",
                               "Gr\xc3\xbc\xc3\x9f"
                               "e",
                               "C",
                               "Gr\xc3\xbc\xc3\x9f"
                               "e"},
                      Utf8Case{"ValidUtf8UnderUtf8Locale", "\xe2\x82\xac 5", "C.UTF-8", "\xe2\x82\xac 5"},
                      Utf8Case{"Cp1252UnderUtf8Locale", "Caf\xe9 \x80", "C.UTF-8", "Caf\xc3\xa9 \xe2\x82\xac"},
                      Utf8Case{"Cp1252UnderCLocale", "Caf\xe9", "C", "Caf\xe9"},
                      Utf8Case{"UndefinedCp1252Byte", "x\x81y", "C.UTF-8", "x\x81y"},
                      Utf8Case{"TooLongToDecode", kLongCp1252, "C.UTF-8", kLongCp1252},
                      Utf8Case{"TooLongOnceEncoded", kEuros, "C.UTF-8", kEuros}, Utf8Case{"Empty", "", "C", ""}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

}  // namespace
