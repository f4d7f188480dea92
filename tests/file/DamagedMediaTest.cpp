// Damaged media: truncated and bit-flipped copies of the fixtures either open
// with what can be read or fail with a host exception; nothing crashes, nothing
// is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>

#include "TestSupport.h"

namespace {

using namespace Talvek;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Damage {
  std::string name;
  std::string bytes;
};

std::vector<Damage> DamagedCopies(const std::string& original) {
  std::vector<Damage> copies;
  for (int percent : {1, 10, 50, 90})
    copies.push_back({"cut" + std::to_string(percent), original.substr(0, original.size() * percent / 100)});
  std::mt19937 random(20261222);  // fixed: a failure must be reproducible
  for (int round = 0; round < 3; ++round) {
    std::string flipped = original;
    const size_t flips = std::max<size_t>(1, flipped.size() / 500);
    for (size_t i = 0; i < flips; ++i) flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
    copies.push_back({"flip" + std::to_string(round), flipped});
  }
  return copies;
}

// Everything a host does with a parser, bounded so a damaged file cannot keep it busy.
void Exercise(Proc::IParser& parser) {
  parser.GetFormat();
  for (unsigned i = 0; i <= parser.GetStreamCount(); ++i) {
    parser.GetStreamType(i);
    parser.GetStreamFormat(i);
  }
  constexpr int kMaxPackets = 200000;
  for (int i = 0; i < kMaxPackets && parser.ReadPacket(); ++i) {
  }
  const int main = parser.GetMainStream();
  if (main < 0) return;
  for (int64_t target : {parser.GetDuration() / 2, int64_t{0}}) {
    try {
      parser.Seek(static_cast<unsigned>(main), std::max<int64_t>(target, 0));
      for (int i = 0; i < 50 && parser.ReadPacket(); ++i) {
      }
    } catch (const Exception&) {
      // A refused seek is an answer, not a fault.
    }
  }
}

class DamagedInput : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedInput, OpensOrFailsWithAHostException) {
  VZ_REQUIRE_FIXTURE(GetParam());
  vztest::ScratchDir work, tmp;
  vztest::ScopedEnv tmpdir("TMPDIR", tmp.Path());
  const std::string name = GetParam();
  const std::string extension = boost::filesystem::path(name).extension().string();
  for (const Damage& damage : DamagedCopies(ReadFile(vztest::Fixture(name)))) {
    SCOPED_TRACE(name + " " + damage.name);
    const std::string path = work / (damage.name + extension);
    WriteFile(path, damage.bytes);
    const vztest::Failure f = vztest::Capture([&] { Exercise(*vztest::Open(path)); });
    if (f.thrown) {
      EXPECT_TRUE(f.type == "ParserException" || f.type == "Exception") << f.type << ": " << f.description;
      EXPECT_FALSE(f.description.empty());
    }
    EXPECT_EQ(tmp.EntryCount(), 0u) << "a temporary copy outlived its parser";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedInput,
                         ::testing::Values("av.mp4", "av_upper.MOV", "pcm.mov", "sub.mkv", "av.webm", "av.ts", "av.flv",
                                           "av.avi", "plain.mpg", "restart.vob", "dvdsub.mpg", "adts.aac", "mp3.wav",
                                           "anim.gif", "sub.srt", "sub_utf16le.srt", "data.mov", "offset10.ts"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// A file cut short (a download or a copy that stopped) whose header still gives
// the whole length.
struct CutFile {
  const char* cut;
  const char* whole;  // the file it was cut from
};

void PrintTo(const CutFile& c, std::ostream* os) { *os << c.cut; }

class CutShort : public ::testing::TestWithParam<CutFile> {};

// It lasts as far as its last packet goes, where its whole file keeps its
// header's length; a seek past what is there lands on the last key frame there is.
TEST_P(CutShort, LastsAsFarAsItsPacketsGo) {
  const CutFile& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.cut);
  VZ_REQUIRE_FIXTURE(c.whole);
  const int64_t whole = vztest::Open(vztest::Fixture(c.whole))->GetDuration();
  auto parser = vztest::Open(vztest::Fixture(c.cut));
  const int main = parser->GetMainStream();
  int64_t end = 0, lastKey = AV_NOPTS_VALUE;
  while (auto packet = parser->ReadPacket()) {
    if (packet->GetPTS() == AV_NOPTS_VALUE) continue;
    end = std::max(end, packet->GetPTS() + std::max<int64_t>(packet->GetDuration(), 0));
    if (packet->GetStreamIndex() == main && packet->IsKeyFrame()) lastKey = packet->GetPTS();
  }
  ASSERT_GT(end, 0);
  ASSERT_LT(end, whole * 6 / 10) << "the cut keeps less than its whole";
  EXPECT_NEAR(parser->GetDuration(), end, 100000) << "whole file: " << whole;

  parser->Seek(static_cast<unsigned>(main), whole - 1000000);
  boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
  while (packet && (packet->GetStreamIndex() != main || packet->GetPTS() == AV_NOPTS_VALUE))
    packet = parser->ReadPacket();
  ASSERT_TRUE(packet) << "a seek past the content lands on it";
  EXPECT_EQ(lastKey, packet->GetPTS());
}

INSTANTIATE_TEST_SUITE_P(Files, CutShort,
                         ::testing::Values(CutFile{"cut_moov.mp4", "whole10.mp4"}, CutFile{"cut.mkv", "whole10.mkv"},
                                           CutFile{"cut_frag.mp4", "whole10_frag.mp4"},
                                           CutFile{"cut_xing.mp3", "whole20.mp3"},
                                           CutFile{"cut_xing_vbr.mp3", "whole20_vbr.mp3"}),
                         [](const auto& info) {
                           std::string name = info.param.cut;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The files they were cut from keep the length their headers give.
TEST(CutShort, WholeFilesKeepTheirHeadersLength) {
  for (const char* whole : {"whole10.mp4", "whole10.mkv", "whole10_frag.mp4"}) {
    VZ_REQUIRE_FIXTURE(whole);
    EXPECT_NEAR(vztest::Open(vztest::Fixture(whole))->GetDuration(), 10000000, 100000) << whole;
  }
  for (const char* whole : {"whole20.mp3", "whole20_vbr.mp3"}) {
    VZ_REQUIRE_FIXTURE(whole);
    EXPECT_NEAR(vztest::Open(vztest::Fixture(whole))->GetDuration(), 20000000, 100000) << whole;
  }
}

}  // namespace
