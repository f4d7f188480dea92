// Damaged DVD discs: a folder copy of dvd-three (or of dvd-authored, with its
// menu and post commands) with its title set's IFO file flipped or cut (with and
// without its backup copy damaged alike) or its VOB cut. Every title either opens and reads, bounded, or fails with a
// host exception; the DVD reader describes the disc or fails the same way; nothing crashes, nothing hangs, and no
// temporary file is left behind. The probe, as a host, answers every way of describing the disc.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "Export.h"
#include "Proc/DVDReader.h"
#include "Services/PreviewServices.h"
#include "StressSupport.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
namespace fs = boost::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path.string(), std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Flipped(std::string bytes, unsigned seed) {
  std::mt19937 random(seed);  // fixed: a failure must be reproducible
  const size_t flips = std::max<size_t>(4, bytes.size() / 200);
  for (size_t i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
  return bytes;
}

std::string Cut(const std::string& bytes, int percent) { return bytes.substr(0, bytes.size() * percent / 100); }

struct Damage {
  const char* name;
  const char* file;  // in VIDEO_TS
  bool backupToo;    // the .BUP copy damaged the same way, so libdvdread cannot fall back to it
  std::function<std::string(const std::string&)> change;
  const char* disc = "dvd-three";
  unsigned titles = 3;
};

const Damage kDamages[] = {
    {"ifo_flip_a", "VTS_01_0.IFO", false, [](const std::string& b) { return Flipped(b, 1); }},
    {"ifo_flip_b", "VTS_01_0.IFO", true, [](const std::string& b) { return Flipped(b, 2); }},
    {"ifo_flip_c", "VTS_01_0.IFO", true, [](const std::string& b) { return Flipped(b, 3); }},
    {"ifo_cut_half", "VTS_01_0.IFO", true, [](const std::string& b) { return Cut(b, 50); }},
    {"ifo_cut_header", "VTS_01_0.IFO", true, [](const std::string& b) { return b.substr(0, 100); }},
    {"ifo_empty", "VTS_01_0.IFO", true, [](const std::string&) { return std::string(); }},
    {"vmg_flip", "VIDEO_TS.IFO", true, [](const std::string& b) { return Flipped(b, 4); }},
    {"vob_cut_10", "VTS_01_1.VOB", false, [](const std::string& b) { return Cut(b, 10); }},
    {"vob_cut_50", "VTS_01_1.VOB", false, [](const std::string& b) { return Cut(b, 50); }},
    {"vob_cut_odd", "VTS_01_1.VOB", false, [](const std::string& b) { return b.substr(0, b.size() * 3 / 4 + 777); }},
    {"vob_flip", "VTS_01_1.VOB", false, [](const std::string& b) { return Flipped(b, 5); }},
    // A disc with menus and post commands: damaged commands or menus must not make
    // the navigation run on for ever.
    {"authored_vts_flip", "VTS_01_0.IFO", true, [](const std::string& b) { return Flipped(b, 6); }, "dvd-authored", 7},
    {"authored_vmg_flip", "VIDEO_TS.IFO", true, [](const std::string& b) { return Flipped(b, 7); }, "dvd-authored", 7},
    {"authored_menu_cut", "VIDEO_TS.VOB", false, [](const std::string& b) { return Cut(b, 50); }, "dvd-authored", 7},
    {"authored_vob_flip", "VTS_01_1.VOB", false, [](const std::string& b) { return Flipped(b, 8); }, "dvd-authored", 7},
};

void ExpectHostFailure(const vztest::Failure& f, const std::string& what) {
  if (!f.thrown) return;
  EXPECT_NE(f.type, "other") << what << ": an exception that is not the host's escaped";
  EXPECT_FALSE(f.description.empty()) << what;
}

// Names the case in ctest's list and in failure messages.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedDisc : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDisc, TitlesAndReaderOpenOrFailWithAHostException) {
  const Damage& damage = GetParam();
  VZ_REQUIRE_FIXTURE(damage.disc);
  vztest::ScratchDir work, tmp;
  vztest::ScopedEnv tmpdir("TMPDIR", tmp.Path());
  const fs::path disc = work / "disc";
  fs::create_directories(disc / "VIDEO_TS");
  for (fs::directory_iterator it(vztest::Fixture(std::string(damage.disc) + "/VIDEO_TS")), end; it != end; ++it)
    fs::copy_file(it->path(), disc / "VIDEO_TS" / it->path().filename());

  const fs::path file = disc / "VIDEO_TS" / damage.file;
  const std::string changed = damage.change(ReadFile(file));
  WriteFile(file, changed);
  if (damage.backupToo) WriteFile(fs::path(file).replace_extension(".BUP"), changed);

  for (unsigned title = 1; title <= damage.titles; ++title) {
    const std::string path =
        Proc::IDVDReader::DVD_PATH_PREFIX + disc.string() + Proc::IDVDReader::DVD_TITLE_PREFIX + std::to_string(title);
    SCOPED_TRACE(path);
    vzstress::Watchdog watchdog(std::string(damage.name) + " title " + std::to_string(title),
                                std::chrono::seconds(120));
    ExpectHostFailure(vztest::Capture([&] { vzstress::DigestOf(path); }), path);
    EXPECT_EQ(tmp.EntryCount(), 0u) << "a temporary file outlived its parser";
  }

  vzstress::Watchdog watchdog(std::string(damage.name) + " reader", std::chrono::seconds(120));
  ExpectHostFailure(vztest::Capture([&] {
                      auto reader = Proc::CreateDVDReader(disc.string(), Proc::CreateSourceFactory(),
                                                          Proc::CreatePreviewFactory());
                      std::vector<unsigned> titles;
                      for (int t = 1; t <= std::min(reader->GetTitleCount(), 99); ++t) {
                        reader->GetTitleDuration(t);
                        reader->GetChapterCount(t);
                        titles.push_back(static_cast<unsigned>(t));
                      }
                      // A title that cannot be described comes back with its error, not as a throw.
                      reader->ExtractTitleInfo(titles, 10, INT64_MIN, [](Proc::IDVDTitleInfo&) {});
                    }),
                    "the reader");
  EXPECT_EQ(tmp.EntryCount(), 0u) << "a temporary file outlived the reader";

  vzstress::ExpectProbeAnswers(disc.string(), 1, damage.name);
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedDisc, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
