// The DVD reader: what it answers about a disc, and how it describes titles.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/exception/get_error_info.hpp>
#include <stdexcept>
#include <vector>

#include "Services/PreviewServices.h"
#include "TestSupport.h"
#include "dvd/DVDReader.h"

namespace {

using namespace Talvek;
using Proc::IDVDTitleInfo;

boost::intrusive_ptr<Proc::IDVDReader> Reader(const std::string& disc) {
  return Proc::CreateDVDReader(vztest::Fixture(disc), Proc::CreateSourceFactory(), Proc::CreatePreviewFactory());
}

// A copy of one callback record, so that a test can examine it after ExtractTitleInfo has
// returned. The preview is held by reference count and the error is reduced to its description.
struct Described {
  unsigned title;
  bool isLast;
  std::string path;
  int64_t duration;
  size_t streams;
  bool hasFormat;
  boost::intrusive_ptr<IRefCountable> preview;
  std::string error;
};

// Collects the records in the order the callback gets them. The default maxPosition, INT64_MIN,
// sets no limit on where the preview is taken.
std::vector<Described> Extract(Proc::IDVDReader& reader, const std::vector<unsigned>& titles, int percent = 10,
                               int64_t maxPosition = INT64_MIN) {
  std::vector<Described> seen;
  reader.ExtractTitleInfo(titles, percent, maxPosition, [&](IDVDTitleInfo& info) {
    seen.push_back({info.title, info.isLast, info.path.utf8string(), info.duration, info.streams.size(),
                    bool(info.format), info.preview, vztest::DescriptionOf(info.error)});
  });
  return seen;
}

std::vector<unsigned> Order(const std::vector<Described>& seen) {
  std::vector<unsigned> order;
  for (const Described& d : seen) order.push_back(d.title);
  return order;
}

TEST(DvdReaderQueries, AnswerWhatTheDiscWasAuthoredWith) {
  auto reader = Reader("dvd-three");
  EXPECT_FALSE(reader->IsScrambled());
  ASSERT_EQ(reader->GetTitleCount(), 3);
  // Durations are in microseconds: 4, 2 and 6 seconds, each allowed to be off by 0.1 s. The
  // total's tolerance is the sum of the three.
  const int64_t durations[] = {4000000, 2000000, 6000000};
  const int chapters[] = {2, 1, 3};
  for (int t = 1; t <= 3; ++t) {
    EXPECT_NEAR(reader->GetTitleDuration(t), durations[t - 1], 100000) << t;
    EXPECT_EQ(reader->GetChapterCount(t), chapters[t - 1]) << t;
  }
  EXPECT_NEAR(reader->GetTotalDuration(), 12000000, 300000);
  // The nearest numbers on either side of the valid range 1 to 3.
  for (int outside : {0, 4}) {
    EXPECT_EQ(reader->GetTitleDuration(outside), -1) << outside;
    EXPECT_EQ(reader->GetChapterCount(outside), -1) << outside;
  }
  EXPECT_EQ(reader->GetTitlePath(2).utf8string(), "dvd://" + vztest::Fixture("dvd-three") + ":title=2");
  // A path is composed for a number that names no title too; extraction relies on this for its
  // error records.
  EXPECT_EQ(reader->GetTitlePath(0).utf8string(), "dvd://" + vztest::Fixture("dvd-three") + ":title=0");
}

TEST(DvdReaderQueries, MissingDiscMakesNoReader) {
  // The failure must come from creating the reader, before any question is asked of it.
  const vztest::Failure f = vztest::Capture([] { Reader("no-such-disc"); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_CANT_OPEN);
}

TEST(DvdTitleExtraction, LongestFirstEqualOnesInTheCallersOrderInvalidLast) {
  auto three = Reader("dvd-three");
  std::vector<Described> seen = Extract(*three, {2, 9, 3, 0, 1});
  // Lengths of 6, 4 and 2 seconds put titles 3, 1 and 2 first. 9 and 0 name no title and follow in
  // the order they were listed.
  EXPECT_EQ(Order(seen), (std::vector<unsigned>{3, 1, 2, 9, 0}));
  // Only the final record may carry isLast, even when it is an error record, as here.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].isLast, i + 1 == seen.size()) << i;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].error, "") << seen[i].title;
    EXPECT_TRUE(seen[i].hasFormat);
    EXPECT_EQ(seen[i].streams, 4u);
  }
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(seen[i].error, "Invalid title number");
    EXPECT_EQ(seen[i].path, three->GetTitlePath(seen[i].title).utf8string());
    EXPECT_EQ(seen[i].duration, 0);
    EXPECT_FALSE(seen[i].hasFormat);
    EXPECT_FALSE(seen[i].preview);
  }

  auto equal = Reader("dvd-equal");
  // Both titles last equally long, so the caller's order must survive the sort; listing 2 before 1
  // would expose a fallback to title numbers.
  EXPECT_EQ(Order(Extract(*equal, {2, 1})), (std::vector<unsigned>{2, 1}));
  EXPECT_EQ(Order(Extract(*equal, {1, 2, 1})), (std::vector<unsigned>{1, 2, 1}))
      << "a title listed twice is described twice";
}

TEST(DvdTitleExtraction, EmptyListAndSingleTitle) {
  auto reader = Reader("dvd-three");
  // With no titles, the callback is not called at all, so there is no record with isLast either.
  EXPECT_TRUE(Extract(*reader, {}).empty());
  const std::vector<Described> one = Extract(*reader, {2});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].isLast);
  EXPECT_NEAR(one[0].duration, 2000000, 100000);
}

TEST(DvdTitleExtraction, PreviewsArePicturesAndAreCounted) {
  boost::intrusive_ptr<Proc::IDVDReader> reader = Reader("dvd-three");
  auto* concrete = dynamic_cast<Proc::DVDReader*>(reader.get());
  ASSERT_TRUE(concrete);
  const std::vector<Described> seen = Extract(*reader, {1, 3});
  EXPECT_EQ(concrete->ObjectCount(), 2u);
  for (const Described& d : seen) {
    auto picture = boost::dynamic_pointer_cast<Proc::IPicture>(d.preview);
    ASSERT_TRUE(picture) << d.title;
    EXPECT_EQ(picture->GetHeight(), 576);
    EXPECT_GE(picture->GetWidth(), 720);
  }
}

TEST(DvdTitleExtraction, PreviewPositionIsLimited) {
  auto reader = Reader("dvd-three");
  const std::vector<Described> free = Extract(*reader, {3}, 50);
  // Half of title 3's 6 seconds is 3,000,000, which the limit of 1,000,000 overrides. The
  // tolerance of 0.6 s leaves room for a picture near the position asked for.
  const std::vector<Described> limited = Extract(*reader, {3}, 50, 1000000);
  auto at = [](const Described& d) { return boost::dynamic_pointer_cast<Proc::IPicture>(d.preview)->GetPosition(); };
  // The lambda above dereferences the cast picture, so both previews must be known to exist before
  // it is called.
  ASSERT_TRUE(free[0].preview && limited[0].preview);
  EXPECT_NEAR(at(free[0]), 3000000, 600000);
  EXPECT_NEAR(at(limited[0]), 1000000, 600000);
}

TEST(DvdTitleExtraction, CallbackThatThrowsOnceGetsTheErrorRecord) {
  auto reader = Reader("dvd-three");
  std::vector<std::string> calls;
  reader->ExtractTitleInfo({1, 2}, 10, INT64_MIN, [&](IDVDTitleInfo& info) {
    calls.push_back(std::to_string(info.title) + (info.error ? " error" : " ok"));
    // Only the clean record of title 1 is refused. The reader then offers the same title again
    // with its error set, and goes on to title 2 once that is accepted.
    if (info.title == 1 && !info.error) throw std::runtime_error("host refused the record");
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"1 ok", "1 error", "2 ok"}));
}

TEST(DvdTitleExtraction, CallbackThatThrowsTwiceStopsTheCall) {
  auto reader = Reader("dvd-three");
  int calls = 0;
  // Here the error record is refused as well, so the second exception reaches the caller and title
  // 2 is never offered: two calls, both for title 1.
  EXPECT_THROW(reader->ExtractTitleInfo({1, 2}, 10, INT64_MIN,
                                        [&](IDVDTitleInfo&) {
                                          ++calls;
                                          throw std::runtime_error("no");
                                        }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

struct Rgb {
  double r, g, b;
};

// Averages each channel over the whole picture, reading three bytes a pixel as red, green and
// blue. Rows are found by the stride, which may be larger than three times the width, and the
// offset is widened before multiplying so that it cannot overflow an int.
Rgb MeanColour(const Proc::IPicture& picture) {
  double sum[3] = {0, 0, 0};
  for (int y = 0; y < picture.GetHeight(); ++y) {
    const uint8_t* row = picture.GetData() + static_cast<ptrdiff_t>(y) * picture.GetStride();
    for (int x = 0; x < picture.GetWidth(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += row[3 * x + c];
  }
  const double n = static_cast<double>(picture.GetWidth()) * picture.GetHeight();
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

struct ColourCase {
  unsigned title;
  Rgb early;  // at 25 %
  Rgb late;   // at 75 %
};

// dvd-authored's titles are solid colours (title 4 yellow, then magenta): a preview
// taken at a share of a title shows that title's picture there, whichever titles were
// described before it and wherever their post commands sent the navigation.
// dvd-chains' title 1 is red in its first program chain and blue in its second; a
// title with angles shows the first.
TEST(DvdTitleExtraction, PreviewsShowTheTitlesPictureAtTheShareAsked) {
  const Rgb red{255, 0, 0}, green{0, 128, 0}, blue{0, 0, 255}, yellow{255, 255, 0}, magenta{255, 0, 255},
      cyan{0, 255, 255}, white{255, 255, 255};
  const std::vector<std::pair<const char*, std::vector<ColourCase>>> discs = {
      {"dvd-authored",
       {{1, red, red}, {2, green, green}, {3, blue, blue}, {4, yellow, magenta}, {6, cyan, cyan}, {7, white, white}}},
      {"dvd-chains", {{1, red, blue}, {2, green, green}}},
      // Red, then angle 1 (green) of a block of two (the other blue), then white.
      {"dvd-angles", {{1, red, green}}}};
  for (const auto& [disc, cases] : discs) {
    SCOPED_TRACE(disc);
    // A missing fixture leaves the whole test, not just this round of the loop, so the discs
    // listed after it go unchecked.
    VZ_REQUIRE_FIXTURE(disc);
    auto reader = Reader(disc);
    for (int percent : {25, 75}) {
      std::vector<unsigned> titles;
      for (const ColourCase& c : cases) titles.push_back(c.title);
      const std::vector<Described> seen = Extract(*reader, titles, percent);
      ASSERT_EQ(seen.size(), cases.size());
      for (const Described& d : seen) {
        // Records arrive longest title first, not in the table's order, so the expected colours
        // are looked up by title number.
        const auto c =
            std::find_if(cases.begin(), cases.end(), [&](const ColourCase& k) { return k.title == d.title; });
        ASSERT_NE(c, cases.end());
        auto picture = boost::dynamic_pointer_cast<Proc::IPicture>(d.preview);
        ASSERT_TRUE(picture) << d.title << " at " << percent;
        // Title 4 of dvd-authored should be yellow at 25 % and magenta at 75 %.
        const Rgb want = percent == 25 ? c->early : c->late;
        const Rgb got = MeanColour(*picture);
        // Any two different colours in the table are 255 apart in at least one channel, so a
        // tolerance of 40 absorbs coding losses without mistaking one for another.
        EXPECT_NEAR(got.r, want.r, 40) << "title " << d.title << " at " << percent << " %";
        EXPECT_NEAR(got.g, want.g, 40) << "title " << d.title << " at " << percent << " %";
        EXPECT_NEAR(got.b, want.b, 40) << "title " << d.title << " at " << percent << " %";
      }
    }
  }
}

// The second record of a title described twice must not start where the first one's
// preview left the navigation.
TEST(DvdTitleExtraction, ATitleDescribedTwiceGivesTwoEqualRecords) {
  auto reader = Reader("dvd-three");
  for (int percent : {80, 90}) {
    std::vector<std::vector<std::string>> records;
    std::vector<bool> previews;
    // Extract keeps only the number of streams, so this callback notes each one's codec and
    // language itself. A null stream is recorded as "null" and would show up in the comparison.
    reader->ExtractTitleInfo({3, 3}, percent, INT64_MIN, [&](IDVDTitleInfo& info) {
      std::vector<std::string> streams;
      for (const auto& stream : info.streams)
        streams.push_back(stream ? stream->GetCodecID() + "/" + stream->GetLanguage() : "null");
      records.push_back(streams);
      previews.push_back(bool(info.preview));
    });
    ASSERT_EQ(records.size(), 2u);
    // The first record is held to the disc's real streams, so two equally wrong records cannot
    // pass; the video stream has an empty language.
    EXPECT_EQ(records[0], (std::vector<std::string>{"mpeg2video/", "mp2/en", "mp2/de", "dvd_subtitle/en"}));
    EXPECT_EQ(records[1], records[0]) << "at " << percent << " %";
    EXPECT_EQ(previews, (std::vector<bool>{true, true})) << "at " << percent << " %";
  }
}

// A number that names no title is not a stream: the exception carries no index.
TEST(DvdTitleExtraction, InvalidTitleNumberCarriesNoStreamIndex) {
  auto reader = Reader("dvd-three");
  boost::exception_ptr error;
  // The exception is copied out of the record, as info is only at hand during the callback.
  reader->ExtractTitleInfo({7}, 10, INT64_MIN, [&](IDVDTitleInfo& info) { error = info.error; });
  ASSERT_TRUE(error);
  EXPECT_EQ(vztest::DescriptionOf(error), "Invalid title number");
  try {
    boost::rethrow_exception(error);
  } catch (const boost::exception& e) {
    // get_error_info gives a null pointer for a tag the exception does not carry; an index of 0
    // would be a non-null pointer and fail.
    EXPECT_EQ(boost::get_error_info<TagStreamIndex>(e), nullptr);
  }
}

TEST(DvdTitleExtraction, RequiresACallback) {
  auto reader = Reader("dvd-three");
  // The empty braces make a callback with no target, which must be refused with an exception of
  // the reader's own. The text is compared word for word.
  const vztest::Failure f = vztest::Capture([&] { reader->ExtractTitleInfo({1}, 10, INT64_MIN, {}); });
  EXPECT_EQ(f.type, "DVDReaderException");
  EXPECT_EQ(f.description, "Callback is required opened");
}

}  // namespace
