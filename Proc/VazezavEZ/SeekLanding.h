// A seek that checks where it landed, for files and DVD titles alike.
//
// A byte seek lands wherever the bytes say, often on a picture that needs the
// ones before it, and bytes and time grow together only roughly; a demuxer's
// own time seek may land after the target or a long way before it. So the seek
// searches over positions (bytes, or times for the demuxer's own seek), judging
// each landing by the sought stream's first key frame read there, until one
// lands in a window before the target; then it reads on to the last key frame
// at or before the target. The packets read from the final landing are kept
// and handed out first.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <deque>
#include <functional>

#include "Media/DataPacket.h"

namespace Talvek::Proc {

class SeekLanding {
 public:
  using Packet = boost::intrusive_ptr<IDataPacket>;

  // What the parser lends a seek: its seek to a position (which forgets whatever
  // reading state hangs on the position; false when it cannot go there) and its
  // reading of packets on the host's time line (null at the end).
  struct Input {
    std::function<bool(int64_t position)> seekTo;
    std::function<Packet()> read;
  };

  // The positions: bytes of content that last `duration` µs, or, for a seek by
  // time, microseconds (size and duration the same).
  struct Extent {
    int64_t size = 0;
    int64_t duration = 0;
    int64_t grain = 1;        // the least step between two positions that land apart
    int64_t firstGuess = -1;  // where to try first; -1: by the share of the duration
    // A landing this close before the target is read on from rather than
    // searched past: about a group of pictures for bytes; for a demuxer's time
    // seek, which lands on the last key frame its index knows, any distance.
    int64_t window = 1000000;
  };

  // Puts the input at `stream`'s last key frame at or before `time` (µs) that the
  // search finds, when it lies within 1.5 s of it; else at its first key frame
  // after it, or the last before when there is none after. False when not one
  // seek could be made.
  bool Seek(const Input& input, unsigned stream, int64_t time, const Extent& extent);

  // The packets read ahead, in read order; null when none is left.
  Packet TakePending();
  bool HasPending() const { return !pending_.empty(); }
  void Clear() { pending_.clear(); }

 private:
  // Seeks to `position` and reads ahead to `stream`'s first key frame with a time
  // (the packets kept, less the stream's own before it, which cannot be
  // decoded); that time, or AV_NOPTS_VALUE when none came.
  int64_t LandAt(const Input& input, unsigned stream, int64_t position);
  // Reads on from a landing on the key frame at `landed`, before `time`, so that
  // the pending packets start at `stream`'s last key frame at or before it, or
  // at the first one after it where that one lies much nearer.
  void WalkToKeyFrameBefore(const Input& input, unsigned stream, int64_t time, int64_t landed);

  std::deque<Packet> pending_;
  bool sought_ = false;  // a byte seek of the current Seek succeeded
};

}  // namespace Talvek::Proc
