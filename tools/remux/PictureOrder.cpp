#include "remux/PictureOrder.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

namespace VazezavProbe {

namespace {

constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kGroupStart = 0xB8;

struct PictureHeader {
  bool found = false;
  bool groupStart = false;  // a group-of-pictures header comes before the picture
  int temporalReference = 0;
};

PictureHeader ReadPictureHeader(const uint8_t* data, size_t size) {
  PictureHeader header;
  // Start codes are 00 00 01 xx; a picture header's temporal reference is the
  // first 10 bits after its code.
  for (size_t i = 0; i + 5 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (data[i + 3] == kGroupStart) {
      header.groupStart = true;
    } else if (data[i + 3] == kPictureStart) {
      header.found = true;
      header.temporalReference = (data[i + 4] << 2) | (data[i + 5] >> 6);
      return header;
    }
  }
  return header;
}

}  // namespace

int64_t PictureOrder::Presentation(const uint8_t* data, size_t size, int64_t given) {
  const PictureHeader header = data ? ReadPictureHeader(data, size) : PictureHeader{};
  if (!header.found) {
    // Nothing to place it by, and what follows cannot be placed by the group
    // before it either.
    groupStart_ = kNone;
    return given;
  }
  if (header.groupStart) {
    groupStart_ = groupStart_ != kNone ? groupStart_ + (lastReference_ + 1) * frame_ : kNone;
    lastReference_ = -1;
  }
  if (given != AV_NOPTS_VALUE) groupStart_ = given - header.temporalReference * frame_;
  lastReference_ = std::max(lastReference_, header.temporalReference);
  if (given != AV_NOPTS_VALUE) return given;
  return groupStart_ != kNone ? groupStart_ + header.temporalReference * frame_ : AV_NOPTS_VALUE;
}

}  // namespace VazezavProbe
