/*
 * Maps a byte offset to a proportional time and seeks the demuxer there.
 */
#include "file/TailSeek.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace Talvek::Proc {

bool SeekToTailByTime(AVFormatContext* context, int64_t fromByte, int64_t size) {
  const int64_t duration = context->duration;
  if (duration <= 0 || duration == AV_NOPTS_VALUE || fromByte <= 0 || size <= fromByte) return false;
  int64_t target = av_rescale(duration, fromByte, size);
  // Seek targets are absolute: 90% into 100 s is 90 s, but 100 s when timestamps start at 10 s.
  if (context->start_time != AV_NOPTS_VALUE && context->start_time > 0) target += context->start_time;
  return av_seek_frame(context, -1, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace Talvek::Proc
