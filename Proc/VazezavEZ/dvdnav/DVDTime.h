// DVD playback times (dvd_time_t: BCD hours, minutes, seconds and frames, with
// the frame rate in the two top bits of the frame byte) as 90 kHz ticks.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>

int64_t dvd_time_to_ticks(const dvd_time_t& time);
