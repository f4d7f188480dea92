// The probe installed into a prefix of its own: it runs from there, finding
// the plug-in, the host library and the navigation helper inside the prefix
// (moved, too), its bash completion offers the options the probe takes, and its
// manual page is where man looks in the prefix (ManPageTest.cpp reads it).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using vztest::ScratchDir;
namespace fs = std::filesystem;

constexpr const char* kCompletion = "share/bash-completion/completions/vazezav-probe";
constexpr const char* kManPage = "share/man/man1/vazezav-probe.1";
constexpr const char* kSchema = "share/vazezav-probe/output.schema.json";

class ProbeInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const std::string prefix = *scratch_ / "first";
    installed_ =
        new Completed(VazezavTest::Run({VAZEZAV_CMAKE_COMMAND, "--install", VAZEZAV_BUILD_DIR, "--prefix", prefix}));
    // Moved after the install: nothing may point back at where it was put, nor at the build tree.
    std::error_code error;
    fs::rename(prefix, *scratch_ / "moved", error);
  }
  static void TearDownTestSuite() {
    delete installed_;
    delete scratch_;
  }
  void SetUp() override {
    ASSERT_EQ(installed_->exitCode, 0) << installed_->out << installed_->err;
    ASSERT_TRUE(fs::exists(Prefix())) << "the prefix could not be moved";
  }

  static std::string Prefix() { return *scratch_ / "moved"; }

  static ScratchDir* scratch_;
  static Completed* installed_;
};

ScratchDir* ProbeInstall::scratch_ = nullptr;
Completed* ProbeInstall::installed_ = nullptr;

TEST_F(ProbeInstall, PutsEachPieceWhereTheOthersLookForIt) {
  for (const char* file : {"bin/vazezav-probe", "lib/libVazezavEZ.so", "lib/libTalvekHost.so", "libexec/vazezav-dvdnav",
                           kCompletion, kManPage, kSchema}) {
    EXPECT_TRUE(fs::is_regular_file(Prefix() + "/" + file)) << file;
  }
  // Found through a RUNPATH relative to each file, never through the build tree.
  for (const char* file : {"bin/vazezav-probe", "lib/libVazezavEZ.so"}) {
    const Completed dynamic = VazezavTest::Run({"readelf", "-d", Prefix() + "/" + file});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    EXPECT_NE(dynamic.out.find("[$ORIGIN/../lib]"), std::string::npos) << file << "\n" << dynamic.out;
    EXPECT_EQ(dynamic.out.find(VAZEZAV_BUILD_DIR), std::string::npos) << file << "\n" << dynamic.out;
  }
}

// A file through the plug-in beside the probe, a DVD title through the helper beside the plug-in.
TEST_F(ProbeInstall, DescribesAFileAndADvdTitleFromThePrefix) {
  const std::string probe = Prefix() + "/bin/vazezav-probe";
  const std::string title = "dvd://" + Fixture("dvd-three") + ":title=2";
  const Completed run = VazezavTest::Run({probe, "--json", Fixture("av.mp4"), title});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const json answers = VazezavTest::ParseProbeOutput(run.out);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["format"]["name"], "mp4");
  EXPECT_FALSE(answers[0]["streams"].empty());
  EXPECT_EQ(answers[1]["input"], title);
  EXPECT_GT(answers[1]["duration_us"].get<int64_t>(), 0);
  // The installed schema is the one the output is checked against.
  EXPECT_EQ(VazezavTest::FileContents(Prefix() + "/" + kSchema), VazezavTest::FileContents(VAZEZAV_OUTPUT_SCHEMA));
}

// What bash offers, as a user pressing Tab after WORDS would get it.
std::string Offered(const std::string& completion, const std::string& words, const std::string& folder) {
  const Completed run = VazezavTest::Run(
      {"bash", "-c",
       "cd \"$2\" && source \"$1\" && eval \"COMP_WORDS=($3)\" && "
       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _vazezav_probe; printf '%s\\n' \"${COMPREPLY[@]}\"; }",
       "bash", completion, folder, words});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

TEST_F(ProbeInstall, CompletesTheOptionsOfTheTableAndTheirValues) {
  const std::string completion = Prefix() + "/" + kCompletion;
  const Completed registered =
      VazezavTest::Run({"bash", "-c", "source \"$1\" && complete -p vazezav-probe", "bash", completion});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  EXPECT_NE(registered.out.find("-F _vazezav_probe vazezav-probe"), std::string::npos) << registered.out;

  const ScratchDir dir;
  dir.Write("list.txt", "");
  fs::create_directory(dir / "previews");
  struct Case {
    std::string words;
    std::string offered;
  };
  const Case cases[] = {
      {"vazezav-probe --fil", "--files-from\n"},
      {"vazezav-probe --rec", "--recursive\n"},
      {"vazezav-probe --fo", "--follow\n--force\n"},
      {"vazezav-probe --files-from li", "list.txt\n"},
      {"vazezav-probe --preview-dir ''", "previews\n"},
      {"vazezav-probe --describe ''", "all\n"},
      {"vazezav-probe -j ''", "\n"},  // a number: nothing to offer
  };
  for (const Case& c : cases) EXPECT_EQ(Offered(completion, c.words, dir.Path()), c.offered) << c.words;
}

}  // namespace
