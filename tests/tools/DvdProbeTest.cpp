// vazezav-probe --dvd run as a user runs it, on discs made by scripts/make-dvd-fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Services/PreviewServices.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using vztest::ScratchDir;

// ADD_FAILURE marks the test as failed but does not leave it, so a missing fixture still returns
// its path. The probe then runs on it, and the log holds both this hint and whatever fails later.
std::string Disc(const std::string& name) {
  const std::string path = std::string(VAZEZAV_FIXTURE_DIR) + "/" + name;
  if (!std::filesystem::exists(path)) ADD_FAILURE() << path << " is missing: run scripts/make-dvd-fixtures";
  return path;
}

std::string TitlePath(const std::string& disc, int title) {
  return "dvd://" + disc + ":title=" + std::to_string(title);
}

// dvd-three: titles of 4, 2 and 6 s in 2, 1 and 3 chapters.
struct Title {
  // Counts from 1, as titles do on the disc; the JSON arrays count from 0, hence the "number - 1"
  // wherever a title is looked up.
  int number;
  // The authored length. The tests allow 0.2 s either way.
  double seconds;
  int chapters;
};
// Ordered by number, so title n is kThree[n - 1]. The lengths add up to the 12 s that the listing
// test expects for the whole disc.
const Title kThree[] = {{1, 4.0, 2}, {2, 2.0, 1}, {3, 6.0, 3}};

// --- the reader's answers ----------------------------------------------------------

TEST(DvdProbe, ListsEveryTitleOfTheDiscFolderAndItsImage) {
  // The same expectations hold for the folder and for the image, so both ways of storing the disc
  // must give the same listing.
  for (const char* name : {"dvd-three", "dvd-three.iso"}) {
    SCOPED_TRACE(name);
    const std::string disc = Disc(name);
    const json d = ProbeAnswer({"--dvd", disc}, 0);
    // ASSERT leaves the test here if the answer is no object; indexing it by key below would not
    // be valid.
    ASSERT_TRUE(d.is_object()) << d;
    EXPECT_EQ(d["disc"], disc);
    ASSERT_EQ(d["ok"], true) << d.dump(2);
    EXPECT_EQ(d["scrambled"], false);
    EXPECT_EQ(d["title_count"], 3);
    // 4 + 2 + 6 = 12 s. The tolerance is three times the 0.2 s allowed for one title, since the
    // deviations of three titles can add up.
    EXPECT_NEAR(d["total_duration_us"].get<double>() / 1e6, 12.0, 0.6);
    ASSERT_EQ(d["titles"].size(), 3u) << d.dump(2);
    for (const Title& t : kThree) {
      const json& title = d["titles"][t.number - 1];
      SCOPED_TRACE(title.dump());
      EXPECT_EQ(title["title"], t.number);
      EXPECT_NEAR(title["duration_us"].get<double>() / 1e6, t.seconds, 0.2);
      EXPECT_EQ(title["chapters"], t.chapters);
      // The path repeats the disc as it was named on the command line, so for the image it
      // contains "dvd-three.iso".
      EXPECT_EQ(title["path"], TitlePath(disc, t.number));
    }
    // contains() is used because d is const: operator[] on a const object needs the key to be
    // there.
    EXPECT_FALSE(d.contains("described")) << "nothing was asked to be described";
  }
}

// A disc that can't be opened gives exit code 1 and an answer with an error record, where a usage
// error gives 2 and prints no answer. Even with --describe all, the keys "titles" and "described"
// are left out altogether rather than being empty.
TEST(DvdProbe, AMissingDiscIsAFailedDiscNotAUsageError) {
  const std::string missing = std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-disc";
  const json d = ProbeAnswer({"--dvd", missing, "--describe", "all"}, 1);
  ASSERT_TRUE(d.is_object()) << d;
  EXPECT_EQ(d["disc"], missing);
  EXPECT_EQ(d["ok"], false);
  ASSERT_TRUE(d["error"].is_object()) << d;
  EXPECT_FALSE(d["error"]["description"].get<std::string>().empty());
  EXPECT_TRUE(d["error"]["code"].is_number());
  EXPECT_FALSE(d["error"]["type"].get<std::string>().empty());
  EXPECT_FALSE(d.contains("titles"));
  EXPECT_FALSE(d.contains("described"));

  // Without the JSON answer the failure goes to stderr alone. Comparing the whole of stderr, not a
  // part of it, makes one extra line of library logging fail the test.
  const Completed text = Probe({"--dvd", missing});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_TRUE(text.out.empty()) << text.out;
  EXPECT_EQ(text.err, missing + ": error: Can't open DVD (code 28)\n") << "one line, and nothing from the libraries";
}

// --- described titles -------------------------------------------------------------------

TEST(DvdProbeDescribe, AllTitlesLongestFirstWithAPreviewEach) {
  const std::string disc = Disc("dvd-three");
  const ScratchDir previews;
  const json d = ProbeAnswer({"--dvd", disc, "--describe", "all", "--preview-dir", previews / "png"}, 0);
  ASSERT_TRUE(d["described"].is_array()) << d.dump(2);
  ASSERT_EQ(d["described"].size(), 3u) << d.dump(2);
  // By length: title 3 (6 s), title 1 (4 s), title 2 (2 s). The order differs from the numbering,
  // so records listed by number would fail.
  const int order[] = {3, 1, 2};
  for (size_t i = 0; i < 3; ++i) {
    const json& t = d["described"][i];
    SCOPED_TRACE(t.dump());
    // For i = 0, order[0] is 3, which picks kThree[2], the 6 s title.
    const Title& expected = kThree[order[i] - 1];
    EXPECT_EQ(t["title"], expected.number);
    // The last record alone carries the mark, and it is the last in the order of the answer, not
    // the highest title number.
    EXPECT_EQ(t["is_last"], i == 2);
    EXPECT_EQ(t["path"], TitlePath(disc, expected.number));
    // A title without an error still has the key, with null as its value.
    EXPECT_TRUE(t["error"].is_null());
    EXPECT_NEAR(t["duration_us"].get<double>() / 1e6, expected.seconds, 0.2);
    ASSERT_TRUE(t["format"].is_object());
    EXPECT_FALSE(t["format"]["name"].get<std::string>().empty());

    // The disc's streams: video, audio "en" and "de", a bitmap subpicture "en".
    ASSERT_EQ(t["streams"].size(), 4u);
    const json& video = t["streams"][0];
    EXPECT_EQ(video["kind"], "video");
    EXPECT_EQ(video["media_type"], 1);
    EXPECT_EQ(video["width"], 720);
    EXPECT_EQ(video["height"], 576);
    EXPECT_EQ(t["streams"][1]["language"], "en");
    EXPECT_EQ(t["streams"][2]["language"], "de");
    EXPECT_EQ(t["streams"][2]["media_type"], 2);
    EXPECT_EQ(t["streams"][3]["kind"], "subtitle");
    EXPECT_EQ(t["streams"][3]["media_type"], 3);
    EXPECT_EQ(t["streams"][3]["language"], "en");

    // The authored clips are 720x576 flagged 16:9 (sample aspect 64:45): shown 1024 wide.
    const std::string png = previews / ("png/title-" + std::to_string(expected.number) + ".png");
    EXPECT_EQ(t["preview"], png);
    const boost::intrusive_ptr<Talvek::Proc::IPicture> picture = Talvek::Proc::ReadPng(png);
    // ReadPng's result is tested before use, since the size checks below dereference it.
    ASSERT_TRUE(picture) << png;
    // 720 * 64 / 45 = 1024: the preview is widened to square pixels while its height stays at 576.
    EXPECT_EQ(picture->GetWidth(), 1024);
    EXPECT_EQ(picture->GetHeight(), 576);
  }
}

// The pixels of the preview the probe writes for title 3 of dvd-three with these options.
std::vector<uint8_t> PreviewPixels(const std::vector<std::string>& options) {
  // The folder lives as long as this call. The pixels are copied into a vector, so the result does
  // not depend on the file or the picture afterwards.
  const ScratchDir dir;
  std::vector<std::string> args = {"--dvd", Disc("dvd-three"), "--describe", "3", "--preview-dir", dir / "p"};
  // The caller's options come after the fixed ones, so each call differs from the others just in
  // where the preview is taken.
  args.insert(args.end(), options.begin(), options.end());
  const json d = ProbeAnswer(args, 0);
  const boost::intrusive_ptr<Talvek::Proc::IPicture> picture = Talvek::Proc::ReadPng(dir / "p/title-3.png");
  // A value-returning function can't use ASSERT, so the failure is recorded by hand and an empty
  // vector returned. Callers must check for that before they trust a comparison.
  if (!picture) {
    ADD_FAILURE() << "no preview: " << d.dump(2);
    return {};
  }
  std::vector<uint8_t> pixels;
  for (int y = 0; y < picture->GetHeight(); ++y) {
    // Rows start a stride apart, which may be more than the width times 3 bytes. Copying just the
    // pixel bytes keeps any padding out of the comparison. The cast makes the offset a size_t
    // before it is multiplied.
    const uint8_t* row = picture->GetData() + static_cast<size_t>(y) * picture->GetStride();
    pixels.insert(pixels.end(), row, row + picture->GetWidth() * 3);
  }
  return pixels;
}

TEST(DvdProbeDescribe, PreviewPositionAndItsCapReachTheReader) {
  // Title 3 is 6 s of a moving test picture: its start and its middle differ.
  const std::vector<uint8_t> start = PreviewPixels({"--preview-at", "0"});
  const std::vector<uint8_t> middle = PreviewPixels({"--preview-at", "50"});
  // Half of 6 s asks for a picture at 3 s; a cap of 0 pulls that back to the start, so the result
  // must equal the first call's pixels.
  const std::vector<uint8_t> capped = PreviewPixels({"--preview-at", "50", "--preview-max", "0"});
  // If every call failed, the vectors would all be empty and the cap check below would hold for no
  // good reason.
  ASSERT_FALSE(start.empty());
  // Comparing inside EXPECT_TRUE makes a failure print this message instead of the contents of two
  // pixel vectors.
  EXPECT_TRUE(start != middle) << "--preview-at did not move the preview";
  EXPECT_TRUE(capped == start) << "--preview-max did not hold the preview back";
}

TEST(DvdProbeDescribe, ATitleIsDescribedExactlyAsTheFileOfItsPath) {
  const std::string disc = Disc("dvd-three");
  const json described = ProbeAnswer({"--dvd", disc, "--describe", "3"}, 0);
  ASSERT_EQ(described["described"].size(), 1u) << described.dump(2);
  const json& title = described["described"][0];
  EXPECT_TRUE(title["preview"].is_null()) << "no --preview-dir, no file";
  const json file = ProbeAnswer({TitlePath(disc, 3)}, 0);
  EXPECT_EQ(title["format"], file["format"]);
  EXPECT_EQ(title["streams"], file["streams"]);
}

// The disc opens, so "ok" is true, yet the exit code is 1 because one requested title failed.
// dvd-three has three titles, which makes 9 invalid. The failed title still gets a record with its
// number, path and error, and it takes over the is_last mark.
TEST(DvdProbeDescribe, AnInvalidTitleIsReportedAfterTheValidOnes) {
  const std::string disc = Disc("dvd-three");
  const json d = ProbeAnswer({"--dvd", disc, "--describe", "2,9"}, 1);
  ASSERT_EQ(d["ok"], true) << d.dump(2);
  ASSERT_EQ(d["described"].size(), 2u) << d.dump(2);
  const json& valid = d["described"][0];
  EXPECT_EQ(valid["title"], 2);
  EXPECT_EQ(valid["is_last"], false);
  EXPECT_TRUE(valid["error"].is_null()) << valid["error"];
  const json& invalid = d["described"][1];
  EXPECT_EQ(invalid["title"], 9);
  EXPECT_EQ(invalid["is_last"], true);
  EXPECT_EQ(invalid["path"], TitlePath(disc, 9));
  ASSERT_TRUE(invalid["error"].is_object()) << invalid;
  EXPECT_EQ(invalid["error"]["description"], "Invalid title number");
  EXPECT_FALSE(invalid["error"]["type"].get<std::string>().empty());
  EXPECT_TRUE(invalid["format"].is_null());
  // A failed title has null for its format but an empty array for its streams, so a consumer can
  // loop over the streams without a special case.
  EXPECT_EQ(invalid["streams"], json::array());
}

TEST(DvdProbeDescribe, EqualTitlesKeepTheOrderAskedFor) {
  const std::string disc = Disc("dvd-equal");
  // Both orders are asked for. Sorting ties by title number would pass "1,2" and fail "2,1", where
  // title 2 has to come first.
  for (const auto& [asked, first, second] : {std::tuple{"1,2", 1, 2}, std::tuple{"2,1", 2, 1}}) {
    SCOPED_TRACE(asked);
    const json d = ProbeAnswer({"--dvd", disc, "--describe", asked}, 0);
    ASSERT_EQ(d["described"].size(), 2u) << d.dump(2);
    EXPECT_EQ(d["described"][0]["title"], first);
    EXPECT_EQ(d["described"][1]["title"], second);
  }
}

// Several readers of the disc describe runs of its titles at once: the answer, the
// previews and the order are those of one reader, an invalid title among them too.
TEST(DvdProbeDescribe, SeveralReadersGiveOneReadersAnswer) {
  const std::string disc = Disc("dvd-authored");
  const vztest::ScratchDir dir;
  // Runs the probe with the given number of readers and returns its answer together with the
  // previews' bytes, keyed by file name. Two runs can then be compared with a plain ==.
  const auto describe = [&](const char* readers, const char* asked) {
    // Each run has its own folder, such as previews-2-all, so no run can pick up pictures that
    // another one wrote.
    const std::string previews = dir / (std::string("previews-") + readers + "-" + asked);
    // The disc has titles 1 to 7, so a list containing 9 includes an invalid title and must end in
    // exit code 1. The answer is not const because its preview paths are rewritten below.
    json d = ProbeAnswer({"--dvd", disc, "--describe", asked, "--preview-dir", previews, "-j", readers},
                         std::string(asked).find('9') == std::string::npos ? 0 : 1);
    std::map<std::string, std::string> files;
    if (!d.contains("described")) return std::pair{d, files};
    for (json& title : d["described"]) {
      // An invalid title has no preview path, so its record is left as it is.
      if (!title["preview"].is_string()) continue;
      files[std::filesystem::path(title["preview"].get<std::string>()).filename().string()] =
          vztest::ReadFile(title["preview"].get<std::string>());
      // The folder's name contains the number of readers, so full paths would differ between runs.
      // Cutting them down to the file name leaves differences that matter. The bytes are read
      // first, while the full path is still there.
      title["preview"] = std::filesystem::path(title["preview"].get<std::string>()).filename().string();
    }
    return std::pair{d, files};
  };
  // "all" covers the default order; the second list is out of order and has the invalid title in
  // its middle, so runs of titles are divided around it.
  for (const char* asked : {"all", "7,1,5,3,9,2"}) {
    SCOPED_TRACE(asked);
    // The single reader's answer is the reference for the runs below.
    const auto one = describe("1", asked);
    ASSERT_FALSE(one.first["described"].empty());
    // 8 is more readers than there are titles to describe in either list, so some of them can have
    // no work.
    for (const char* readers : {"2", "3", "8"}) {
      SCOPED_TRACE(std::string("-j ") + readers);
      const auto several = describe(readers, asked);
      // JSON arrays compare element by element, so this covers the order of the records and their
      // is_last marks as well as their contents.
      EXPECT_EQ(several.first, one.first);
      EXPECT_EQ(several.second, one.second) << "the previews' bytes";
    }
  }
}

// --- text and the command line ----------------------------------------------------------------

// The whitespace-separated cells of every line of a text output.
std::vector<std::vector<std::string>> Lines(const std::string& text) {
  // Splitting at whitespace makes the comparison independent of column widths. Commas stay with
  // their word: "mp2 2ch, de" becomes "mp2", "2ch,", "de". A blank line gives an empty list of
  // cells.
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream cells(line);
    lines.emplace_back(std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>());
  }
  return lines;
}

// The whole line has to match, cell for cell. A row with one more cell, such as a leading "*", is
// a different row, which is how the tests tell a marked title from an unmarked one.
bool HasLine(const std::string& text, const std::vector<std::string>& cells) {
  for (const auto& line : Lines(text)) {
    if (line == cells) return true;
  }
  return false;
}

// Each row: the title, its length and chapters, then what the disc's files say of
// it without describing it (angles, picture shape, audio streams as language,
// coding and channels, subpicture languages), as lsdvd lists a disc.
TEST(DvdProbeText, MarksTheLongestTitleAndShowsEachTitlesStreams) {
  // The 4:3 in these rows is what the disc's files say. The described streams of the same disc
  // carry their own 16:9 flag, which is why its previews are 1024 wide.
  const std::string disc = Disc("dvd-three");
  const struct {
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> lines;
  } cases[] = {
      {{},
       {{"1", "0:00:04", "2", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"},
        {"2", "0:00:02", "1", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"},
        {"*", "3", "0:00:06", "3", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"}}},
      {{"--describe", "2"},
       {{"1", "0:00:04", "2", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"},
        {"2", "0:00:02", "1", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"},
        {"*", "3", "0:00:06", "3", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"},
        {"title", "2:", TitlePath(disc, 2)}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--dvd", disc};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Completed run = Probe(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // rfind with position 0 can match just at the beginning, so this checks that the output opens
    // with the disc's path on a line of its own.
    EXPECT_EQ(run.out.rfind(disc + "\n", 0), 0u) << run.out;
    for (const auto& line : c.lines) {
      std::string shown;
      for (const auto& cell : line) shown += cell + " ";
      EXPECT_TRUE(HasLine(run.out, line)) << "[" << shown << "] not in:\n" << run.out;
    }
  }
}

// A title says how many angles it offers, listed or described: dvd-angles' title has a block of two.
TEST(DvdProbeAngles, ATitleGivesItsAngleCount) {
  // In a row the angle count follows the chapter count. The dvd-angles row starts with "*", as its
  // title 1 is the longest, while dvd-three's title 1 is not; "none" stands where a title has no
  // subpictures.
  const struct {
    const char* disc;
    int angles;
    std::vector<std::string> row;  // title 1's row of the text listing
  } cases[] = {{"dvd-angles", 2, {"*", "1", "0:00:05", "2", "2", "4:3", "en", "mp2", "2ch", "none"}},
               {"dvd-three", 1, {"1", "0:00:04", "2", "1", "4:3", "en", "mp2", "2ch,", "de", "mp2", "2ch", "en"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    const json d = ProbeAnswer({"--dvd", Disc(c.disc), "--describe", "1"}, 0);
    ASSERT_EQ(d["described"].size(), 1u) << d.dump(2);
    // Title 1 is the one title asked for, so index 0 means the same title in both arrays.
    EXPECT_EQ(d["described"][0]["angles"], c.angles);
    EXPECT_EQ(d["titles"][0]["angles"], c.angles);
    const Completed run = Probe({"--dvd", Disc(c.disc), "--describe", "1"});
    EXPECT_TRUE(HasLine(run.out, c.row)) << run.out;
  }
}

// dvd-cell-chapters: chapters of several cells (make-dvd-fixtures); title 1 is the longest.
TEST(DvdProbeText, ChaptersOfSeveralCellsGiveTheTitlesWholeLength) {
  const std::string disc = Disc("dvd-cell-chapters");
  // The lengths add up to the 14 s checked below. Counting just the first cell of each chapter
  // would make a title come out too short.
  const Title titles[] = {{1, 6.0, 1}, {2, 5.0, 2}, {3, 3.0, 1}};
  const json d = ProbeAnswer({"--dvd", disc}, 0);
  ASSERT_EQ(d["title_count"], 3) << d.dump(2);
  for (const Title& t : titles) {
    const json& title = d["titles"][t.number - 1];
    EXPECT_NEAR(title["duration_us"].get<double>() / 1e6, t.seconds, 0.2) << title;
    EXPECT_EQ(title["chapters"], t.chapters) << title;
  }
  EXPECT_NEAR(d["total_duration_us"].get<double>() / 1e6, 14.0, 0.6);

  const Completed run = Probe({"--dvd", disc});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"*", "1", "0:00:06", "1", "1", "4:3", "en", "mp2", "2ch", "none"},
        std::vector<std::string>{"2", "0:00:05", "2", "1", "4:3", "en", "mp2", "2ch", "none"},
        std::vector<std::string>{"3", "0:00:03", "1", "1", "4:3", "en", "mp2", "2ch", "none"}})
    EXPECT_TRUE(HasLine(run.out, line)) << line[0] << " " << line[1] << " not in:\n" << run.out;
}

// What the disc's files say of each title, listed without describing it: the
// streams its first program chain offers, in logical order, with the title set's
// languages and codings (make-dvd-fixtures says how each disc was authored).
TEST(DvdProbeListing, EachTitleSaysWhatTheDiscsFilesOffer) {
  // Each case names a disc, a title, a JSON pointer into that title's listing record and the value
  // expected there. With "/audio/0/codec_name" a case checks a single field, with "/audio" the
  // whole list.
  const struct {
    const char* disc;
    int title;
    const char* pointer;
    const char* expected;  // JSON
  } cases[] = {
      {"dvd-mixed-audio", 1, "/audio",
       R"([{"language": "en", "codec_name": "ac3", "channels": 2}, {"language": "de", "codec_name": "mp2", "channels": 2},
           {"language": "fr", "codec_name": "pcm_dvd", "channels": 2}])"},
      {"dvd-mixed-audio", 2, "/audio/0/codec_name", R"("dts")"},
      {"dvd-mixed-audio", 2, "/audio/2", R"({"language": "de", "codec_name": "ac3", "channels": 1})"},
      {"dvd-forced", 1, "/subtitles", R"([{"language": "en"}, {"language": "fr"}])"},
      {"dvd-stream-order", 1, "/audio/0/language", R"("de")"},
      {"dvd-stream-order", 1, "/subtitles", R"([{"language": "en"}, {"language": "fr"}, {"language": "de"}])"},
      {"dvd-angles", 1, "/angles", "2"},
      {"dvd-three", 3, "/angles", "1"},
      {"dvd-three", 3, "/aspect", R"("4:3")"},
      {"dvd-three", 3, "/subtitles", R"([{"language": "en"}])"},
      // A stream the chain does not offer is not listed, though its title set has it.
      {"dvd-authored", 3, "/audio", R"([{"language": "en", "codec_name": "mp2", "channels": 2},
                                       {"language": "it", "codec_name": "mp2", "channels": 2}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.disc) + " title " + std::to_string(c.title) + c.pointer);
    const json d = ProbeAnswer({"--dvd", Disc(c.disc)}, 0);
    // Makes sure the record exists before it is indexed: title 3 needs a list of at least three.
    ASSERT_GE(d["titles"].size(), static_cast<size_t>(c.title)) << d.dump(2);
    const json& row = d["titles"][c.title - 1];
    const json::json_pointer pointer(c.pointer);
    // The row is const, so the pointer has to lead somewhere before it is used as an index. This
    // also prints the row when a key is absent.
    ASSERT_TRUE(row.contains(pointer)) << row.dump(2);
    // Values are compared whole: the order of the streams, their count and the exact set of keys
    // in each all have to match.
    EXPECT_EQ(row[pointer], json::parse(c.expected));
  }
}

// --chapters: each chapter's start and length, as the title's own path gives its chapters.
TEST(DvdProbeListing, ChaptersAreThoseOfEachTitlesPath) {
  for (const char* name : {"dvd-authored", "dvd-cell-chapters", "dvd-chains"}) {
    SCOPED_TRACE(name);
    const std::string disc = Disc(name);
    const json d = ProbeAnswer({"--dvd", disc, "--chapters"}, 0);
    for (const json& title : d["titles"]) {
      SCOPED_TRACE(title["path"].get<std::string>());
      // The path from the listing is fed back to the probe as an ordinary input, so this also
      // shows that the printed path can be used as it is.
      const json file = ProbeAnswer({title["path"].get<std::string>()}, 0);
      ASSERT_TRUE(title["chapter_list"].is_array()) << title.dump(2);
      ASSERT_EQ(title["chapter_list"].size(), file["chapters"].size()) << title.dump(2) << file["chapters"];
      EXPECT_EQ(title["chapter_list"].size(), title["chapters"]);
      for (size_t i = 0; i < file["chapters"].size(); ++i) {
        const json& chapter = file["chapters"][i];
        EXPECT_EQ(title["chapter_list"][i]["start_us"], chapter["start_us"]) << i;
        // The listing gives a length and the file's answer an end, so the length must be end minus
        // start. Both are whole microseconds and are compared without tolerance.
        EXPECT_EQ(title["chapter_list"][i]["duration_us"].get<int64_t>(),
                  chapter["end_us"].get<int64_t>() - chapter["start_us"].get<int64_t>())
            << i;
      }
    }
    // A second run without the option: the key must then be absent, not empty.
    EXPECT_FALSE(ProbeAnswer({"--dvd", disc}, 0)["titles"][0].contains("chapter_list")) << "only when asked for";
  }
  const Completed run = Probe({"--dvd", Disc("dvd-authored"), "--chapters"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // In the text output a heading line names the title, then each chapter has a line. Chapter 2
  // starts at 1.2 s and lasts 0.6 s, so it ends at 1.8 s.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"title", "3", "chapters"},
        std::vector<std::string>{"chapter", "2", "start", "0:00:01.200", "length", "0:00:00.600"}})
    EXPECT_TRUE(HasLine(run.out, line)) << line[0] << " " << line[1] << " not in:\n" << run.out;
}

// Bad arguments give exit code 2, a message on stderr and an empty stdout, so a script can tell
// them from a disc that failed, which gives 1.
TEST(DvdProbeUsage, RejectsWhatTheDiscModeCannotDo) {
  // An existing disc, so that a refusal comes from the arguments and not from a disc that can't be
  // opened.
  const std::string disc = Disc("dvd-three");
  // The groups are: no disc, an empty one or a second input; modes that don't go with a disc;
  // title lists with a zero, a gap, a word or no entry; preview values out of range; and options
  // without the one they depend on, such as --preview-dir without --describe or --chapters without
  // --dvd.
  const std::vector<std::vector<std::string>> cases = {
      {"--dvd"},
      {"--dvd", ""},
      {"--dvd", disc, disc},
      {"--dvd", disc, "--packets"},
      {"--dvd", disc, "--seek", "1"},
      {"--dvd", disc, "--describe", "0"},
      {"--dvd", disc, "--describe", "1,,2"},
      {"--dvd", disc, "--describe", "two"},
      {"--dvd", disc, "--describe", ""},
      {"--dvd", disc, "--describe", "all", "--preview-at", "101"},
      {"--dvd", disc, "--describe", "all", "--preview-max", "-1"},
      {"--dvd", disc, "--preview-dir", "/tmp"},
      {"--describe", "all", disc},
      {"--preview-at", "5", disc},
      {"--chapters", disc},
      {"--dvd", disc, "--remux-all", "/tmp/none", "--chapters"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // The brackets make an empty argument visible in the trace, as in "[--dvd] []".
    for (const auto& a : args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const Completed run = Probe(args);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_FALSE(run.err.empty()) << "a usage error must say what is wrong";
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// --- a disc authored as commercial ones are (menus, post commands; see make-dvd-fixtures) ---

namespace authored {

// Seconds and chapters of dvd-authored's titles 1 to 7.
const Title kTitles[] = {{1, 3.0, 1}, {2, 2.0, 1}, {3, 4.0, 4}, {4, 4.0, 2}, {5, 20.0, 1}, {6, 3.0, 1}, {7, 3.0, 1}};

TEST(DvdProbeAuthored, TitlesAndChaptersAreTheDiscs) {
  const json d = ProbeAnswer({"--dvd", Disc("dvd-authored")}, 0);
  // Stops the test unless all seven titles are listed, since the loop indexes up to the seventh.
  ASSERT_EQ(d["title_count"], 7) << d.dump(2);
  for (const Title& t : kTitles) {
    const json& title = d["titles"][t.number - 1];
    EXPECT_NEAR(title["duration_us"].get<double>() / 1e6, t.seconds, 0.2) << title;
    EXPECT_EQ(title["chapters"], t.chapters) << title;
  }
}

// Title 1 ends in "jump title 2", title 2 in a call of a menu that loops for ever.
TEST(DvdProbeAuthored, PacketsEndWithTheTitlesOwnLength) {
  const std::string disc = Disc("dvd-authored");
  for (const Title& t : {kTitles[0], kTitles[1], kTitles[2]}) {
    const json d = ProbeAnswer({"--packets", TitlePath(disc, t.number)}, 0);
    ASSERT_EQ(d["ok"], true) << d.dump(2);
    ASSERT_FALSE(d["packets"].contains("error")) << d["packets"];
    const json& video = d["packets"]["streams"][0];
    // At 25 pictures a second, title 1 has 3 * 25 = 75 video packets, give or take 2. Following
    // its jump into title 2 would add about 50 more.
    EXPECT_NEAR(video["count"].get<double>(), t.seconds * 25, 2) << t.number;
    for (const json& stream : d["packets"]["streams"]) {
      // Each stream's last timestamp must fall within the final 0.3 s of the title: for title 1,
      // between 2.7 and 3.0 s. This catches both running on into the next title and stopping
      // early.
      EXPECT_LT(stream["last_pts_us"].get<double>(), t.seconds * 1e6) << t.number << ": " << stream;
      EXPECT_GT(stream["last_pts_us"].get<double>(), t.seconds * 1e6 - 300000) << t.number << ": " << stream;
    }
  }
}

TEST(DvdProbeAuthored, SeeksLandShortlyBeforeTheTarget) {
  // Title 5 is 20 s long, so all three targets lie well inside it.
  const std::string title = TitlePath(Disc("dvd-authored"), 5);
  for (const char* seconds : {"1.2", "9", "15"}) {
    const json d = ProbeAnswer({"--seek", seconds, title}, 0);
    ASSERT_TRUE(d["seek"].contains("first_pts_us")) << d["seek"];
    const double target = std::stod(seconds) * 1e6;
    // Landing after the target would skip what was asked for; landing more than 1.5 s before it
    // would be too coarse. For 9 s the range is 7.5 to 9 s. For 1.2 s the lower bound is below
    // zero, so the title's start is accepted.
    EXPECT_LE(d["seek"]["first_pts_us"].get<double>(), target) << d["seek"];
    EXPECT_GE(d["seek"]["first_pts_us"].get<double>(), target - 1500000) << d["seek"];
  }
}

}  // namespace authored

TEST(DvdProbeDescribe, ATitleDescribedTwiceGivesTwoEqualRecords) {
  ScratchDir previews;
  // A title named twice is not merged into one. Both records describe title 3, with a preview at
  // 90 percent of its 6 s, about 5.4 s in.
  const json d = ProbeAnswer(
      {"--dvd", Disc("dvd-three"), "--describe", "3,3", "--preview-at", "90", "--preview-dir", previews / "png"}, 0);
  ASSERT_EQ(d["described"].size(), 2u) << d.dump(2);
  const json& first = d["described"][0];
  const json& second = d["described"][1];
  EXPECT_EQ(first["streams"], second["streams"]);
  // Two empty stream lists would also be equal, so this makes sure that there is something in
  // them.
  EXPECT_EQ(first["streams"][0]["kind"], "video");
  EXPECT_TRUE(first["preview"].is_string()) << first;
  EXPECT_TRUE(second["preview"].is_string()) << second;
}

}  // namespace
