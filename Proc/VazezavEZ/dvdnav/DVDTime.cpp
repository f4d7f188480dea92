#include "dvdnav/DVDTime.h"

#include "navproto/MpegClock.h"

namespace {

int64_t FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0f); }

int64_t Seconds(const dvd_time_t& time) {
  return FromBcd(time.hour) * 3600 + FromBcd(time.minute) * 60 + FromBcd(time.second);
}

// The frame count is BCD in the low six bits.
int64_t Frames(const dvd_time_t& time) { return ((time.frame_u >> 4) & 0x03) * 10 + (time.frame_u & 0x0f); }

constexpr int64_t kNtscFrameTicks = 3003;         // 1001/30000 s at 90 kHz
constexpr int64_t kNominalNtscFrameTicks = 3000;  // 1/30 s, as libdvdnav counts one
constexpr int64_t kNominalNtscRate = 30;          // frames a second the times count
constexpr int64_t kPalRate = 25;

}  // namespace

bool dvd_time_counts_ntsc_frames(const dvd_time_t& time) { return (time.frame_u & 0x80) != 0; }

int64_t dvd_time_to_ticks(const dvd_time_t& time) {
  const int64_t seconds = Seconds(time);
  const int64_t frames = Frames(time);
  // An NTSC time is a count of frames at a nominal 30 a second, each of which lasts 1001/30000 s.
  if (dvd_time_counts_ntsc_frames(time)) return (seconds * kNominalNtscRate + frames) * kNtscFrameTicks;
  return seconds * kMpegClockHz + frames * kMpegClockHz / kPalRate;
}

int64_t dvd_time_to_navigation_ticks(const dvd_time_t& time) {
  const int64_t frameTicks = dvd_time_counts_ntsc_frames(time) ? kNominalNtscFrameTicks : kMpegClockHz / kPalRate;
  return Seconds(time) * kMpegClockHz + Frames(time) * frameTicks;
}

int64_t dvd_navigation_ticks_to_real(int64_t ticks, bool ntscFrames) {
  // libdvdnav's NTSC ticks are whole frames of 3000 ticks: the rescale is exact.
  return ntscFrames ? ticks / kNominalNtscFrameTicks * kNtscFrameTicks + ticks % kNominalNtscFrameTicks : ticks;
}
