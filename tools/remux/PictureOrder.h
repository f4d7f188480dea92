// Presentation times for MPEG-1 and MPEG-2 pictures that come without one.
//
// A program stream times only the first picture that starts in each pack, so
// where pictures are small most come with a decoding time alone. The picture
// shown next is not the one decoded next once B-frames are reordered: a time
// taken from the previous packet in decoding order puts P-frames among the
// B-frames they precede, and a player then sees times running back. Each
// picture's header says where it shows within its group of pictures (its
// temporal reference), and a group shows right after the one before it, so
// one picture of the stream with a time places every other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VazezavProbe {

class PictureOrder {
 public:
  // `frame`: how long one picture shows, in microseconds (> 0).
  explicit PictureOrder(int64_t frame) : frame_(frame) {}

  // Reads the coded picture `data` (one picture, as the demuxer hands them
  // out) with the presentation time it came with (AV_NOPTS_VALUE for none)
  // and returns its presentation time: the given one, or the one its group
  // places it at; AV_NOPTS_VALUE when neither is known.
  int64_t Presentation(const uint8_t* data, size_t size, int64_t given);

 private:
  static constexpr int64_t kNone = INT64_MIN;
  int64_t frame_;
  int64_t groupStart_ = kNone;  // the presentation time of temporal reference 0 of the current group
  int lastReference_ = -1;      // the latest temporal reference shown in the current group
};

}  // namespace VazezavProbe
