#include "file/OpeningPlan.h"

namespace Talvek::Proc {

OpeningPlan PlanOpening(const ContainerTraits& traits, bool readingMayChangeParameters) {
  OpeningPlan plan;
  plan.fixProgramStreamStartTimes = traits.programStream;
  plan.asfPreroll = traits.firstTimesByPreroll;

  const bool readsByItself = traits.programStream || traits.firstTimesByPreroll || traits.recording;
  // Straight after probing, libavformat hands out the packets it buffered while
  // probing without demuxing them again; a rewind to the first packet throws
  // that away and costs a seek and a read of its own. So when no step before
  // the frame-rate measurement needs the demuxer back at the start, the first
  // packet is noted and measured from where probing left off; but not where a
  // parser restarted by the rewind would leave other stream parameters than
  // one that went on.
  const bool measureFromProbing = !readsByItself && !readingMayChangeParameters;
  // Otherwise the rewind's own check reads the first packet, and the
  // measurement (or ASF's first-time pass) takes that one rather than seeking
  // back and reading it again, unless a step that reads by itself comes first.
  const bool keepFirstPacket = !measureFromProbing && !readsByItself;
  if (!measureFromProbing)
    plan.firstPacket = keepFirstPacket || traits.firstTimesByPreroll ? OpeningPlan::FirstPacketStep::NoteAndKeep
                                                                     : OpeningPlan::FirstPacketStep::NoteAndRewind;

  if (traits.recording)
    plan.duration = OpeningPlan::DurationStep::TimelineScan;
  else if (keepFirstPacket)
    plan.duration = OpeningPlan::DurationStep::FromKeptFirstPacket;
  else if (measureFromProbing)
    plan.duration = OpeningPlan::DurationStep::FromProbing;
  else
    plan.duration = OpeningPlan::DurationStep::Correct;
  return plan;
}

}  // namespace Talvek::Proc
