// Decodes the one picture a preview shows: seeks a parser's stream and feeds
// its packets to libavcodec until a frame at the position comes out.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

#include "Proc/Parser.h"
#include "Services/FFmpegOwners.h"

namespace Talvek::Proc::Services {

struct DecodedFrame {
  FramePtr frame;                 // null when no picture decoded
  AVRational streamAspect{0, 1};  // the stream's sample aspect ratio, for frames that carry none
  int64_t time = 0;               // microseconds on the parser's time line
};

// The first frame of video stream `index` at or after `position` (microseconds),
// else the last one decoded. Throws only what the parser throws outside reading.
DecodedFrame DecodeFrameAt(IParser& parser, unsigned index, int64_t position);

// The width the frame is shown at: its width scaled by its sample aspect ratio
// (the stream's when the frame has none), rounded to an even number.
int DisplayWidth(const AVFrame& frame, AVRational streamAspect);

}  // namespace Talvek::Proc::Services
