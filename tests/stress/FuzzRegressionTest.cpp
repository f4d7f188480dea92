// Every input a fuzz target once failed on, kept in fuzz/regressions/<target>/,
// run again through the target's body: a crash, a sanitizer report or a broken
// invariant there is the old fault come back.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "FuzzTargets.h"
#include "StressSupport.h"

namespace {

namespace fs = boost::filesystem;

}  // namespace

namespace vzfuzz {
// Names the target in ctest's list and in failure messages.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace vzfuzz

namespace {

class FuzzRegressions : public ::testing::TestWithParam<vzfuzz::Target> {};

TEST_P(FuzzRegressions, KeptInputsRunCleanly) {
  vzfuzz::Initialize();
  const fs::path dir = fs::path(VAZEZAV_FUZZ_REGRESSIONS) / GetParam().name;
  if (!fs::is_directory(dir)) return;  // nothing found so far
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path())) continue;
    SCOPED_TRACE(it->path().string());
    vzstress::Watchdog watchdog(it->path().string(), std::chrono::seconds(120));
    std::ifstream in(it->path().string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetParam().body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(vzfuzz::Targets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
