// Passes that only need the times of audio and video (the recording scan, the
// first decoding times) keep every other stream out of demultiplexing: a
// navigation, subtitle or data stream would cost reading and, never carrying a
// decoding time, keep a pass that waits for every stream going to its limit.
#pragma once

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Talvek::Proc {

// While it lives, the streams of `context` that are neither audio nor video
// are discarded (AVDISCARD_ALL); each gets its own setting back after.
class AudioVideoOnly {
 public:
  explicit AudioVideoOnly(AVFormatContext* context);
  ~AudioVideoOnly();
  AudioVideoOnly(const AudioVideoOnly&) = delete;
  AudioVideoOnly& operator=(const AudioVideoOnly&) = delete;

 private:
  AVFormatContext* context_;
  std::vector<AVDiscard> saved_;
};

}  // namespace Talvek::Proc
