#include "SeekLanding.h"

#include <glog/logging.h>

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace Talvek::Proc {
namespace {

constexpr int kSeekAttempts = 12;
// About one group of pictures (a DVD's video unit is half a second): the least
// step back from a landing after the target.
constexpr int64_t kSeekUnitUs = 500000;
// Packets read ahead after a landing while looking for the sought stream's first key frame.
constexpr int kLandingPacketLimit = 2000;
// Packets read on from a landing too early for the window, to the last key frame
// before the target: about a minute of a title.
constexpr int kWalkPacketLimit = 6000;

}  // namespace

SeekLanding::Packet SeekLanding::TakePending() {
  if (pending_.empty()) return nullptr;
  Packet packet = std::move(pending_.front());
  pending_.pop_front();
  return packet;
}

int64_t SeekLanding::LandAt(const Input& input, unsigned stream, int64_t position) {
  pending_.clear();
  if (!input.seekTo(position)) return AV_NOPTS_VALUE;
  sought_ = true;
  const int index = static_cast<int>(stream);
  for (int n = 0; n < kLandingPacketLimit; ++n) {
    Packet packet = input.read();
    if (!packet) break;
    pending_.push_back(packet);
    if (packet->GetStreamIndex() != index || packet->GetPTS() == AV_NOPTS_VALUE) continue;
    if (!packet->IsKeyFrame()) continue;
    // The stream's pictures before its first key frame need pictures from before
    // the landing; the other streams' packets stay.
    std::deque<Packet> kept;
    for (Packet& earlier : pending_)
      if (earlier == packet || earlier->GetStreamIndex() != index) kept.push_back(std::move(earlier));
    pending_.swap(kept);
    return packet->GetPTS();
  }
  // No key frame follows (the last group of pictures of a file without one
  // after this place): nothing here can be decoded from.
  return AV_NOPTS_VALUE;
}

// The landing is judged on the sought stream's first key frame: other streams'
// packets near it may be timed well before or after its picture. A byte target
// lands where the next whole packet starts (a DVD's on the start of the video unit
// that holds it), so a guess only a few bytes before one that landed just after
// the target lands there again. The search keeps the byte range between the
// furthest landing at or before the target and the nearest one after it, steps back
// from a late landing by at least a unit's worth of bytes (twice that each time it
// stays late), and narrows the range until a landing falls in the window just
// before the target; when none does, it ends on the best landing before it.
bool SeekLanding::Seek(const Input& input, unsigned stream, int64_t time, const Extent& extent) {
  pending_.clear();
  sought_ = false;
  const int64_t size = extent.size;
  const int64_t duration = extent.duration;
  const int64_t grain = std::max<int64_t>(extent.grain, 1);
  const auto bytesAt = [&](int64_t us) {
    return duration > 0 ? std::clamp<int64_t>(av_rescale(size, us, duration), 0, size) : 0;
  };
  const int64_t unitBytes = std::max<int64_t>(bytesAt(kSeekUnitUs), grain);
  int64_t backStep = unitBytes;  // the least step back from a late landing
  int64_t below = 0;             // a byte target known (or, for 0, taken) to land at or before the target
  bool belowTried = false;
  int64_t above = size;  // one known to land after it, or to find nothing
  int64_t best = -1;     // the target of the latest landing at or before the target
  int64_t bestLanded = AV_NOPTS_VALUE;
  int64_t lastTarget = -1;
  int64_t target = extent.firstGuess >= 0 ? std::min(extent.firstGuess, size) : bytesAt(time);
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    const int64_t landed = LandAt(input, stream, target);
    VLOG(31) << "Seek attempt at byte " << target << " landed at " << landed << "\n";
    lastTarget = target;
    // Move by the share of time still missing, as the bytes so far went.
    int64_t next = landed != AV_NOPTS_VALUE && landed > 0
                       ? static_cast<int64_t>(static_cast<double>(target) * static_cast<double>(time) / landed)
                       : -1;
    if (landed != AV_NOPTS_VALUE && landed <= time) {
      if (landed >= time - extent.window) {
        WalkToKeyFrameBefore(input, stream, time, landed);
        return true;
      }
      if (bestLanded == AV_NOPTS_VALUE || landed >= bestLanded) {
        best = target;
        bestLanded = landed;
      }
      if (target >= below) {
        below = target;
        belowTried = true;
      }
      backStep = unitBytes;
    } else {
      if (landed == AV_NOPTS_VALUE && target == 0) return sought_;  // nothing to read anywhere
      above = std::min(above, target);
      if (landed != AV_NOPTS_VALUE) {
        next = std::max(below, std::min(next, target - backStep));
        backStep *= 2;
      }
    }
    if (above - below <= grain) break;
    // Stay inside the range; its lower end only while it has not been tried.
    if (next < below || next >= above || (next == below && belowTried)) next = below + (above - below) / 2;
    target = next;
  }
  if (best < 0) {
    // Every landing was after the target: the start is before it.
    if (lastTarget != 0) LandAt(input, stream, 0);
    return sought_;
  }
  int64_t landed = best == lastTarget ? bestLanded : LandAt(input, stream, best);
  // A byte target need not land where it did before: a DVD navigation's landing
  // also depends on where it stood, and inside a long video unit the bytes read
  // ahead may serve it. Step back as the search does until the landing is before
  // the target.
  for (int64_t back = unitBytes; (landed == AV_NOPTS_VALUE || landed > time) && best > 0; back *= 2) {
    best = std::max<int64_t>(best - back, 0);
    landed = LandAt(input, stream, best);
    VLOG(31) << "Seek lands again at byte " << best << " at " << landed << "\n";
  }
  if (landed != AV_NOPTS_VALUE && landed <= time) WalkToKeyFrameBefore(input, stream, time, landed);
  return sought_;
}

// A landing may lie a long way before the target (a disc muxed without navigation
// packs after one of its streams ended has video units of ten seconds and more).
// The pending packets, from the landing to the sought stream's first one, start
// over at each of its key frames up to the target; of the packets before such a
// key frame only other streams' ones timed from it on are kept, as they would be
// muxed ahead of it. Where the last key frame at or before the target lies
// further back than kNearUs (a long group of pictures), the first one after the
// target is nearer to what was asked: the walk goes on to it when there is one.
void SeekLanding::WalkToKeyFrameBefore(const Input& input, unsigned stream, int64_t time, int64_t landed) {
  constexpr int64_t kNearUs = 1500000;
  const int index = static_cast<int>(stream);
  int64_t key = landed;
  bool pastTarget = false;
  for (int n = 0; n < kWalkPacketLimit; ++n) {
    Packet packet = input.read();
    if (!packet) return;
    pending_.push_back(packet);
    if (packet->GetStreamIndex() != index || packet->GetPTS() == AV_NOPTS_VALUE) continue;
    if (packet->GetPTS() > time && !pastTarget) {
      if (key != AV_NOPTS_VALUE && key >= time - kNearUs) return;
      pastTarget = true;
    }
    if (!packet->IsKeyFrame()) continue;
    key = packet->GetPTS();
    VLOG(41) << "Seek walks on to the key frame at " << key << "\n";
    std::deque<Packet> kept;
    for (Packet& earlier : pending_)
      if (earlier == packet ||
          (earlier->GetStreamIndex() != index && earlier->GetPTS() != AV_NOPTS_VALUE && earlier->GetPTS() >= key))
        kept.push_back(std::move(earlier));
    pending_.swap(kept);
    if (pastTarget) return;
  }
}

}  // namespace Talvek::Proc
