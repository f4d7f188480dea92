#include "Fixtures.h"

#include <algorithm>
#include <iterator>

namespace vztest {
namespace {

// The one list of them; scripts/make-fixtures and make-dvd-fixtures say why each is conditional.
const char* const kOptionalFixtures[] = {
    "h264_amr.mp4",  // needs an AMR-NB encoder (libopencore_amrnb) in this ffmpeg
};

}  // namespace

bool FixtureIsOptional(const std::string& name) {
  return std::find(std::begin(kOptionalFixtures), std::end(kOptionalFixtures), name) != std::end(kOptionalFixtures);
}

}  // namespace vztest
