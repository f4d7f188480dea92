// The host's sample-format and channel-layout enumerations and its table of
// known channel layouts.
#pragma once

#include <cstdint>

namespace Talvek {

enum SampleFormats : int {
  SAMPLE_FORMAT_NONE = -1,
  SAMPLE_FORMAT_U8 = 0,
  SAMPLE_FORMAT_S16,
  SAMPLE_FORMAT_S32,
  SAMPLE_FORMAT_FLT,
  SAMPLE_FORMAT_DBL,
  SAMPLE_FORMAT_U8P,
  SAMPLE_FORMAT_S16P,
  SAMPLE_FORMAT_S32P,
  SAMPLE_FORMAT_FLTP,
  SAMPLE_FORMAT_DBLP,
  SAMPLE_FORMAT_S64,
  SAMPLE_FORMAT_S64P,
};

// Values the plug-in relies on: 0 unknown, 1 mono, 2 stereo, 4 (3 ch), 6 (4 ch),
// 11 (5 ch), 12 (6 ch), 21 (7 ch), 23 (8 ch), 27 stereo downmix.
enum ChannelLayout : int {
  CHANNEL_LAYOUT_UNKNOWN = 0,
  CHANNEL_LAYOUT_MONO = 1,
  CHANNEL_LAYOUT_STEREO = 2,
  CHANNEL_LAYOUT_2POINT1 = 3,
  CHANNEL_LAYOUT_SURROUND = 4,
  CHANNEL_LAYOUT_2_1 = 5,
  CHANNEL_LAYOUT_QUAD = 6,
  CHANNEL_LAYOUT_4POINT0 = 7,
  CHANNEL_LAYOUT_2_2 = 8,
  CHANNEL_LAYOUT_3POINT1 = 9,
  CHANNEL_LAYOUT_4POINT1 = 10,
  CHANNEL_LAYOUT_5POINT0 = 11,
  CHANNEL_LAYOUT_5POINT1 = 12,
  CHANNEL_LAYOUT_5POINT0_BACK = 13,
  CHANNEL_LAYOUT_5POINT1_BACK = 14,
  CHANNEL_LAYOUT_6POINT0 = 15,
  CHANNEL_LAYOUT_6POINT0_FRONT = 16,
  CHANNEL_LAYOUT_HEXAGONAL = 17,
  CHANNEL_LAYOUT_6POINT1_BACK = 18,
  CHANNEL_LAYOUT_6POINT1_FRONT = 19,
  CHANNEL_LAYOUT_7POINT0 = 20,
  CHANNEL_LAYOUT_6POINT1 = 21,
  CHANNEL_LAYOUT_7POINT0_FRONT = 22,
  CHANNEL_LAYOUT_7POINT1 = 23,
  CHANNEL_LAYOUT_7POINT1_WIDE = 24,
  CHANNEL_LAYOUT_7POINT1_WIDE_BACK = 25,
  CHANNEL_LAYOUT_OCTAGONAL = 26,
  CHANNEL_LAYOUT_STEREO_DOWNMIX = 27,
  // What the converter gives for an FFmpeg layout the host has no name for;
  // LayoutRecord::Find rejects it.
  CHANNEL_LAYOUT_UNMAPPED = 255,
};

namespace Conf {

struct LayoutRecord {
  ChannelLayout layout;
  int channels;
  uint64_t ffmpegMask;  // FFmpeg's native channel mask of the layout

  // The record of a known layout; FormatException otherwise.
  static const LayoutRecord& Find(ChannelLayout layout);
  // The default record for a channel count (1 to 8); FormatException otherwise.
  static const LayoutRecord& Find(int channels);
};

}  // namespace Conf
}  // namespace Talvek
