// Which steps opening a file takes after libavformat's probing, decided by a
// pure function of its container's traits and what reading may change, so
// that FindStreamInfo runs a straight list of steps and the choice is tested
// alone. (A DVD title runs a list of its own: ParserDVD::ProbeTitle.)
#pragma once

#include "file/ContainerTraits.h"

namespace Talvek::Proc {

struct OpeningPlan {
  // How the first packet is noted before the duration and frame-rate steps.
  enum class FirstPacketStep {
    None,           // not noted here: measured from where probing left off
    NoteAndRewind,  // read, then the demuxer back before it
    NoteAndKeep,    // read, and kept for the step after, which starts with it
  };
  // How the duration is settled.
  enum class DurationStep {
    TimelineScan,         // a recording: the scan of its time line gives it
    FromKeptFirstPacket,  // headers and sizes, or a scan from the kept first packet
    FromProbing,          // headers and sizes with the frame rates measured from where probing left off
    Correct,              // headers and sizes, or a scan, once steps that read by themselves are done
  };

  FirstPacketStep firstPacket = FirstPacketStep::None;
  bool fixProgramStreamStartTimes = false;
  bool asfPreroll = false;  // a stream that gave no packet while probing starts at the preroll
  DurationStep duration = DurationStep::Correct;
};

// `readingMayChangeParameters`: a libavformat parser may rewrite a stream's
// parameters while packets are read (its codecs' parsers, or the container's).
OpeningPlan PlanOpening(const ContainerTraits& traits, bool readingMayChangeParameters);

}  // namespace Talvek::Proc
