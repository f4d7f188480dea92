// Getting a demuxer near the end of its input without a byte seek.
//
// The duration scan reads a file's last megabyte to find where each stream
// ends. A byte seek does that for containers whose demuxers resynchronise on
// their own (AVFMT_TS_DISCONT), but most demuxers keep parsing state that only
// their own timestamp seek resets (ASF keeps its position inside the current
// data packet). For those the tail is reached by seeking to the time that the
// tail's first byte stands for at the container's average rate; the demuxer
// then starts on a packet boundary, at the key frame at or before that time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Talvek::Proc {

// Seeks `context` to about `fromByte` of `size` bytes by the container's
// duration; false, with nothing moved, when the container has no usable
// duration or the seek fails.
bool SeekToTailByTime(AVFormatContext* context, int64_t fromByte, int64_t size);

}  // namespace Talvek::Proc
