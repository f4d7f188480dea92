// DVD playback times (dvd_time_t: BCD hours, minutes, seconds and frames, with
// the frame rate in the two top bits of the frame byte) as 90 kHz ticks.
//
// An NTSC time counts frames at a nominal 30 a second, while its pictures come
// 30000/1001 a second (24000/1001 after pulldown: the same fields): read as a clock
// it falls 0.1 % short of the stream's own times. These count its frames at the real
// rate, so that lengths, chapters and navigation times agree with the packets.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>

// Whether `time` counts NTSC frames: the rate code's top bit, which alone decides in
// libdvdnav's own conversion too (0xC0 is 30 fps, 0x40 is 25 fps).
bool dvd_time_counts_ntsc_frames(const dvd_time_t& time);

int64_t dvd_time_to_ticks(const dvd_time_t& time);
// `time` as libdvdnav converts it itself, an NTSC frame a nominal 3000 ticks.
int64_t dvd_time_to_navigation_ticks(const dvd_time_t& time);

// Ticks that libdvdnav converted itself (a cell change's chain length, its current
// time), on the real clock: libdvdnav counts an NTSC frame as 3000 ticks, a nominal
// thirtieth of a second, where one lasts 3003. `ntscFrames` is what
// dvd_time_counts_ntsc_frames says of the times they were made from.
int64_t dvd_navigation_ticks_to_real(int64_t ticks, bool ntscFrames);
