#include "dvdnav/DVDTime.h"

#include "navproto/MpegClock.h"

namespace {

int64_t FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0f); }

}  // namespace

int64_t dvd_time_to_ticks(const dvd_time_t& time) {
  const int64_t seconds = FromBcd(time.hour) * 3600 + FromBcd(time.minute) * 60 + FromBcd(time.second);
  // The frame count is BCD in the low six bits. The rate bits are 0x40 for 25 fps and 0xC0 for
  // 29.97 fps; the top bit alone decides, as the navigation library's own conversion does.
  const int64_t frames = ((time.frame_u >> 4) & 0x03) * 10 + (time.frame_u & 0x0f);
  const bool ntsc = (time.frame_u & 0x80) != 0;
  const int64_t frameTicks = ntsc ? frames * kMpegClockHz * 1001 / 30000 : frames * kMpegClockHz / 25;
  return seconds * kMpegClockHz + frameTicks;
}
