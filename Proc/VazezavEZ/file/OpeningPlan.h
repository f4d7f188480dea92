// Which steps opening a container takes after libavformat's probing, decided by
// a pure function of its traits and two facts of the input, so that
// FindStreamInfo runs a straight list of steps and the choice is tested alone.
#pragma once

#include "file/ContainerTraits.h"

namespace Talvek::Proc {

struct OpeningPlan {
  // How the first packet is noted before the duration and frame-rate steps.
  enum class FirstPacketStep {
    None,           // not noted here (a title; or measured from where probing left off)
    NoteAndRewind,  // read, then the demuxer back before it
    NoteAndKeep,    // read, and kept for the step after, which starts with it
  };
  // How the duration is settled.
  enum class DurationStep {
    TimelineScan,         // a recording: the scan of its time line gives it
    FromKeptFirstPacket,  // headers and sizes, or a scan from the kept first packet
    FromProbing,          // headers and sizes with the frame rates measured from where probing left off
    Correct,              // the parser's own correction (a title's comes from the disc)
  };

  bool findContentEnd = false;   // zero padding behind a file's content is found first
  bool refuseNoStreams = false;  // a file without streams has nothing to describe
  FirstPacketStep firstPacket = FirstPacketStep::None;
  bool fixProgramStreamStartTimes = false;
  bool asfPreroll = false;  // a stream that gave no packet while probing starts at the preroll
  DurationStep duration = DurationStep::Correct;
};

// `readsFile`: the parser reads a file by path (not a DVD title);
// `readingMayChangeParameters`: a libavformat parser may rewrite a stream's
// parameters while packets are read (its codecs' parsers, or the container's).
OpeningPlan PlanOpening(const ContainerTraits& traits, bool readsFile, bool readingMayChangeParameters);

}  // namespace Talvek::Proc
