// The MPEG system clock: program-stream and DVD times count 90 kHz ticks, the
// host's time line microseconds. Every conversion between the two is here, so
// that both round the same way. Needs libavutil only: the navigation helper,
// which links nothing else of FFmpeg, uses it too.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

constexpr int64_t kMpegClockHz = 90000;

inline int64_t ticks_to_microseconds(int64_t ticks) { return av_rescale(ticks, AV_TIME_BASE, kMpegClockHz); }
inline int64_t microseconds_to_ticks(int64_t us) { return av_rescale(us, kMpegClockHz, AV_TIME_BASE); }
