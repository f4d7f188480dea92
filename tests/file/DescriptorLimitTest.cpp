// Inputs opened while the process is short of descriptors. The checks that
// read the file by a descriptor of their own (the zero-padding guard, the
// UTF-16 sniff, the subtitle's charset, the tag converters) either run or
// refuse the input with the reason: none is skipped into an answer it exists
// to correct.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "Sanitizers.h"
#include "TestSupport.h"
#include "file/Metadata.h"

namespace {

using namespace Talvek;
using vztest::Capture;
using vztest::Failure;
using vztest::Fixture;

// More than one parser ever holds at a time.
constexpr int kMaxSpare = 12;
// The fixtures' media is a few megabytes; their zero padding a gigabyte or more.
constexpr int64_t kMaxReadBytes = 64 << 20;

// For the object's life the process can open exactly `spare` more descriptors
// (RLIMIT_NOFILE bounds descriptor numbers, so the free ones below it count).
class DescriptorBudget {
 public:
  explicit DescriptorBudget(int spare) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlim_t limit = 0;
    for (int free = 0; free < spare; ++limit)
      if (fcntl(static_cast<int>(limit), F_GETFD) < 0) ++free;
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    set_ = limit <= saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorBudget() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Bytes the process has read so far; nullopt where the kernel does not tell.
// (Opens a file itself: never under a budget.)
std::optional<int64_t> BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

struct Answer {
  Failure failure;
  std::string text;  // the whole answer, to compare and to show
};

// What the host learns of the file: the failure, or the description it asks for first.
Answer Describe(const std::string& path) {
  Answer answer;
  std::ostringstream text;
  answer.failure = Capture([&] {
    auto parser = vztest::Open(path);
    text << parser->GetFormat()->GetFormatName() << ", " << parser->GetDuration() << " us, " << parser->GetFileSize()
         << " bytes, " << parser->GetStreamCount() << " streams";
    if (auto sub = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle>(parser->GetStreamFormat(0)))
      text << ", charset " << sub->GetCharsetEncoding();
  });
  const Failure& f = answer.failure;
  answer.text = f.thrown ? f.type + " " + std::to_string(f.code) + ": " + f.description : text.str();
  return answer;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The input was refused because a descriptor was not to be had, and says so.
bool RefusedForDescriptors(const Failure& f) {
  return f.thrown && f.type == "ParserException" && f.code == TRANSCODING_ERROR_CANT_OPEN &&
         f.description.rfind("Can't open file: ", 0) == 0 && EndsWith(f.description, "(Too many open files)");
}

class DescriptorLimit : public ::testing::TestWithParam<const char*> {};

// From no spare descriptor up: every budget refuses the input with the reason
// until one gives the answer the unlimited process gives, and none reads the
// padding (a guard skipped on zeros.mp3 read 3 GB and then failed as it should).
TEST_P(DescriptorLimit, EveryBudgetGivesTheAnswerOrTheReason) {
  VZ_SKIP_UNDER_ASAN("descriptors");
  VZ_REQUIRE_FIXTURE(GetParam());
  const std::string path = Fixture(GetParam());
  const std::string reference = Describe(path).text;
  bool refused = false, answered = false;
  for (int spare = 0; spare <= kMaxSpare && !answered; ++spare) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
    const std::optional<int64_t> before = BytesRead();
    Answer answer;
    {
      DescriptorBudget budget(spare);
      ASSERT_TRUE(budget.Set());
      answer = Describe(path);
    }
    const std::optional<int64_t> after = BytesRead();
    if (before && after) {
      EXPECT_LT(*after - *before, kMaxReadBytes) << answer.text;
    }
    answered = answer.text == reference;
    if (answered) break;
    EXPECT_TRUE(RefusedForDescriptors(answer.failure)) << answer.text << "\nwithout a limit: " << reference;
    refused = true;
  }
  EXPECT_TRUE(refused) << "no budget was tight enough to refuse " << GetParam();
  EXPECT_TRUE(answered) << "no budget up to " << kMaxSpare << " gave " << reference;
}

// zeros.mp3 and padded.mpg need the padding guard's second descriptor, the
// subtitles the charset detection's.
INSTANTIATE_TEST_SUITE_P(Files, DescriptorLimit,
                         ::testing::Values("zeros.mp3", "padded.mpg", "padded.vob", "sub_cp1252.srt", "sub.srt"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// The Windows-1252 title of meta_cp1252.mkv at each budget, in a process that
// has opened no tag converter yet: exits 0 once it is described right and
// UTF-8 text still passes as it is, 1 for a wrong text, 2 for a refusal
// without the reason.
[[noreturn]] void DescribeTitleAtEachBudget(const std::string& path) {
  // ToUtf8 converts only where the locale holds the characters.
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::exit(4);
  for (int spare = 0; spare <= kMaxSpare; ++spare) {
    std::string title;
    Failure f;
    {
      DescriptorBudget budget(spare);
      if (!budget.Set()) std::exit(4);
      f = Capture([&] { title = vztest::Open(path)->GetFormat()->Get(Conf::IFormatFile::TAG_TITLE); });
    }
    if (!f.thrown) {
      // The converter refused first is the UTF-8 check's, which only UTF-8 text shows the loss of.
      const std::string utf8 = Proc::ToUtf8("Caf\xc3\xa9");
      if (title == "Caf\xc3\xa9" && utf8 == "Caf\xc3\xa9") std::exit(0);
      std::fprintf(stderr, "title \"%s\", UTF-8 text as \"%s\" with %d spare descriptors\n", title.c_str(),
                   utf8.c_str(), spare);
      std::exit(1);
    }
    const bool tagReason = f.type == "ParserException" && f.description.rfind("Can't convert a tag: ", 0) == 0;
    if (!tagReason && !RefusedForDescriptors(f)) {
      std::fprintf(stderr, "%s with %d spare descriptors\n", f.description.c_str(), spare);
      std::exit(2);
    }
  }
  std::exit(3);
}

// A converter that could not be opened fails that description with the reason
// and is opened by a later one, rather than leaving every later tag of the
// process unconverted. The converters stay open for the process's life, so the
// case runs in a fresh one.
TEST(DescriptorLimitDeathTest, ATagConverterThatDidNotOpenOpensLater) {
  VZ_SKIP_UNDER_ASAN("descriptors");
  VZ_REQUIRE_FIXTURE("meta_cp1252.mkv");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DescribeTitleAtEachBudget(Fixture("meta_cp1252.mkv")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
