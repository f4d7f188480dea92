// The disc images that once killed the host: the kept dvd_image inputs
// (fuzz/regressions/dvd_image/, patches over dvd-three.iso) crash or abort
// libdvdnav and libdvdread. With the navigation in a helper process, the probe
// answers each of them every way a user asks, with a description or an ordinary
// failure. The inputs are split into shards that ctest runs side by side.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzTargets.h"
#include "StressSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = boost::filesystem;

constexpr unsigned kShards = 8;

class CrashingDisc : public ::testing::TestWithParam<unsigned> {};

TEST_P(CrashingDisc, TheProbeAnswersEveryWay) {
  VZ_REQUIRE_FIXTURE("dvd-three.iso");
  std::vector<fs::path> inputs;
  for (fs::directory_iterator it(fs::path(VAZEZAV_FUZZ_REGRESSIONS) / "dvd_image"), end; it != end; ++it)
    if (fs::is_regular_file(it->path())) inputs.push_back(it->path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GT(inputs.size(), kShards);
  for (size_t i = GetParam(); i < inputs.size(); i += kShards) {
    std::ifstream in(inputs[i].string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vzfuzz::WithPatchedDisc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&](const std::string& disc) {
      vzstress::ExpectProbeAnswers(disc, 1, inputs[i].filename().string());
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashingDisc, ::testing::Range(0u, kShards));

}  // namespace
