// The steps opening takes for each kind of file, from its traits alone.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "file/OpeningPlan.h"

namespace {

using Talvek::Proc::ContainerTraits;
using Talvek::Proc::OpeningPlan;
using Talvek::Proc::PlanOpening;
using Step = OpeningPlan::FirstPacketStep;
using Duration = OpeningPlan::DurationStep;

ContainerTraits Traits(const char* demuxer, const char* ownName) {
  const AVInputFormat* format = av_find_input_format(demuxer);
  EXPECT_NE(nullptr, format) << demuxer;
  return format ? Talvek::Proc::TraitsOf(format->name, format->long_name, format->flags, ownName) : ContainerTraits{};
}

struct Case {
  const char* name;
  const char* demuxer;
  const char* ownName;
  bool readingMayChangeParameters;
  Step firstPacket;
  bool fixStartTimes;
  bool asfPreroll;
  Duration duration;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    // Files whose packets no parser rewrites are measured from where probing left off.
    {"matroska", "matroska", "av.mkv", false, Step::None, false, false, Duration::FromProbing},
    {"mp4", "mov", "av.mp4", false, Step::None, false, false, Duration::FromProbing},
    // A parser that averages bit rates would go on differently after a rewind: the
    // first packet is read and kept for the duration step.
    {"mp4 with AC-3", "mov", "av.mp4", true, Step::NoteAndKeep, false, false, Duration::FromKeptFirstPacket},
    {"transport stream", "mpegts", "av.ts", true, Step::NoteAndKeep, false, false, Duration::FromKeptFirstPacket},
    // Steps that read by themselves come first, from the start.
    {"program stream", "mpeg", "plain.mpg", false, Step::NoteAndRewind, true, false, Duration::Correct},
    {"recording", "mpeg", "restart.vob", false, Step::NoteAndRewind, true, false, Duration::TimelineScan},
    {"ASF", "asf", "scan.wmv", false, Step::NoteAndKeep, false, true, Duration::Correct},
};

class OpeningPlans : public ::testing::TestWithParam<Case> {};

TEST_P(OpeningPlans, FollowFromTheTraits) {
  const Case& c = GetParam();
  const OpeningPlan plan = PlanOpening(Traits(c.demuxer, c.ownName), c.readingMayChangeParameters);
  EXPECT_EQ(c.firstPacket, plan.firstPacket);
  EXPECT_EQ(c.fixStartTimes, plan.fixProgramStreamStartTimes);
  EXPECT_EQ(c.asfPreroll, plan.asfPreroll);
  EXPECT_EQ(c.duration, plan.duration);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpeningPlans, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
