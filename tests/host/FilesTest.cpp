/*
 * Exercises the host's file helpers against a real file system: making and removing temporary
 * files, testing for existence, formatting creation dates, and turning wide strings into UTF-8.
 * The temporary-file tests steer Core::GenerateTempFileName through the TMPDIR environment
 * variable, which has to be set before the call. Names it hands out go on a list shared across the
 * process; Core::RemoveFile takes a name off that list and Core::RemoveTempFilesNow deletes what
 * is left on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "Core/Exceptions.h"
#include "Core/Files.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"

namespace {

using namespace Talvek;

using vztest::ScopedEnv;
using vztest::ScratchDir;

TEST(FilesTest, TempFileIsNewPrivateAndInTmpdir) {
  ScratchDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const std::string first = Core::GenerateTempFileName();
  const std::string second = Core::GenerateTempFileName();
  EXPECT_NE(first, second);
  for (const auto& name : {first, second}) {
    EXPECT_EQ(boost::filesystem::path(name).parent_path(), dir.Path());
    struct stat info {};
    // A successful stat shows that the call created the file rather than just inventing a name.
    ASSERT_EQ(::stat(name.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so 0600
    // means owner read and write and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
  }
}

TEST(FilesTest, EmptyTmpdirMeansTmp) {
  ScopedEnv tmpdir("TMPDIR", "");
  const std::string name = Core::GenerateTempFileName();
  EXPECT_EQ(boost::filesystem::path(name).parent_path(), "/tmp");
  // This file lands in the real /tmp, outside a scratch directory, so the test removes it itself.
  EXPECT_TRUE(Core::RemoveFile(name));
}

TEST(FilesTest, TempFileInMissingDirectoryThrowsWithWhereAndWhy) {
  ScratchDir dir;
  const std::string missing = dir / "missing";
  ScopedEnv tmpdir("TMPDIR", missing.c_str());
  try {
    Core::GenerateTempFileName();
    FAIL() << "nothing thrown";
  } catch (const Core::IOException& e) {
    EXPECT_NE(ErrorDescription(e).find(missing), std::string::npos) << ErrorDescription(e);
    const std::string* stack = boost::get_error_info<TagCallStack>(e);
    // get_error_info gives null when the exception carries no such tag; stopping here keeps the
    // next line from dereferencing it.
    ASSERT_NE(stack, nullptr);
    // The frames of the host library come out demangled.
    EXPECT_NE(stack->find("Talvek::Core::GenerateTempFileName"), std::string::npos) << *stack;
  }
}

TEST(FilesTest, ExistsAndRemoveNeverThrow) {
  ScratchDir dir;
  const std::string file = dir.Write("a.txt", "x");
  EXPECT_TRUE(Core::FileExists(file));
  EXPECT_TRUE(Core::FileExists(dir.Path()));
  EXPECT_TRUE(Core::RemoveFile(file));
  EXPECT_FALSE(Core::FileExists(file));
  EXPECT_FALSE(Core::RemoveFile(file));
  EXPECT_FALSE(Core::FileExists(""));
  EXPECT_FALSE(Core::RemoveFile(""));
}

TEST(FilesTest, RemoveTempFilesNowRemovesOnlyTheTempFilesStillListed) {
  ScratchDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const std::string kept = Core::GenerateTempFileName();
  const std::string removed = Core::GenerateTempFileName();
  // Removing the file also takes its name off the list, which is why the new file of the same name
  // below survives.
  ASSERT_TRUE(Core::RemoveFile(removed));
  // Whatever takes the name over afterwards is not the host's to remove.
  const std::string reused = dir.Write(boost::filesystem::path(removed).filename().string(), "someone else's");
  const std::string other = dir.Write("not-a-temp-file", "x");
  Core::RemoveTempFilesNow();
  EXPECT_FALSE(boost::filesystem::exists(kept));
  EXPECT_TRUE(boost::filesystem::exists(reused));
  EXPECT_TRUE(boost::filesystem::exists(other));
  EXPECT_FALSE(Core::RemoveFile(kept));
}

// Run with a local time zone far from UTC so that local-time formatting shows.
TEST(FilesTest, CreationDateIsUtcAndRecent) {
  // POSIX counts TZ offsets westward, so this zone is 9 h 30 min ahead of UTC: local time would
  // miss by 34200 s, far over the 120 s allowed below.
  ScopedEnv tz("TZ", "ABC-09:30");
  tzset();
  ScratchDir dir;
  const std::string file = dir.Write("new.txt", "x");
  const std::string text = Core::GetFileCreationDateString(file);
  ScopedEnv utc("TZ", "UTC");
  tzset();

  struct tm parsed {};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parsed);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, '\0') << text;
  // Ten characters of date, a space and eight of time; strptime alone would also accept fields
  // without leading zeros.
  EXPECT_EQ(text.size(), 19u) << text;
  EXPECT_LE(std::abs(static_cast<long>(timegm(&parsed) - std::time(nullptr))), 120L) << text;
  EXPECT_EQ(Core::GetFileCreationDateString(dir / "missing"), "");
}

struct WideCase {
  const char* name;
  std::wstring text;
  std::string utf8;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class Utf8FromWstringTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(Utf8FromWstringTest, EncodesEveryCodePoint) {
  EXPECT_EQ(Core::Utf8FromWstring(GetParam().text), GetParam().utf8);
}

// Lone surrogates and values beyond U+10FFFF become U+FFFD, bytes EF BF BD. In the "beyond
// unicode" case the literal is split so that the letter a is not read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Texts, Utf8FromWstringTest,
                         ::testing::Values(WideCase{"empty", L"", ""}, WideCase{"ascii", L"abc", "abc"},
                                           WideCase{"two bytes", L"\u00e9", "\xc3\xa9"},
                                           WideCase{"three bytes", L"\u20ac", "\xe2\x82\xac"},
                                           WideCase{"four bytes", L"\U0001F600", "\xf0\x9f\x98\x80"},
                                           WideCase{"highest", L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
                                           WideCase{"surrogate", std::wstring(1, wchar_t(0xD800)), "\xef\xbf\xbd"},
                                           WideCase{"beyond unicode", std::wstring(1, wchar_t(0x110000)) + L"a",
                                                    "\xef\xbf\xbd"
                                                    "a"},
                                           WideCase{"negative", std::wstring(1, wchar_t(-1)), "\xef\xbf\xbd"}));

}  // namespace
