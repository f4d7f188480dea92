/*
 * Maps a channel layout, or a bare channel count, to a constant record with the layout's channel
 * number and FFmpeg mask. Both lookups end in one table: the count overload picks a default layout
 * and passes it to the layout overload. The table is built and its order checked at compile time,
 * so lookups need no lock and the returned references stay valid for the life of the process.
 * Input outside the tables throws.
 */
#include "Conf/Layouts.h"

#include <iterator>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <boost/throw_exception.hpp>

#include "Core/Exceptions.h"

namespace Talvek::Conf {

namespace {

// FFmpeg gives each channel one bit, so the set bits are the channels: the 5.1 mask has six, the
// zero mask of the unknown layout none.
constexpr int ChannelCount(uint64_t mask) { return __builtin_popcountll(mask); }

constexpr LayoutRecord Record(ChannelLayout layout, uint64_t mask) { return {layout, ChannelCount(mask), mask}; }

// Indexed by the enumeration value, so Find is a bounds check and a lookup.
constexpr LayoutRecord kLayouts[] = {
    Record(CHANNEL_LAYOUT_UNKNOWN, 0),
    Record(CHANNEL_LAYOUT_MONO, AV_CH_LAYOUT_MONO),
    Record(CHANNEL_LAYOUT_STEREO, AV_CH_LAYOUT_STEREO),
    Record(CHANNEL_LAYOUT_2POINT1, AV_CH_LAYOUT_2POINT1),
    Record(CHANNEL_LAYOUT_SURROUND, AV_CH_LAYOUT_SURROUND),
    Record(CHANNEL_LAYOUT_2_1, AV_CH_LAYOUT_2_1),
    Record(CHANNEL_LAYOUT_QUAD, AV_CH_LAYOUT_QUAD),
    Record(CHANNEL_LAYOUT_4POINT0, AV_CH_LAYOUT_4POINT0),
    Record(CHANNEL_LAYOUT_2_2, AV_CH_LAYOUT_2_2),
    Record(CHANNEL_LAYOUT_3POINT1, AV_CH_LAYOUT_3POINT1),
    Record(CHANNEL_LAYOUT_4POINT1, AV_CH_LAYOUT_4POINT1),
    Record(CHANNEL_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT0),
    Record(CHANNEL_LAYOUT_5POINT1, AV_CH_LAYOUT_5POINT1),
    Record(CHANNEL_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT0_BACK),
    Record(CHANNEL_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_5POINT1_BACK),
    Record(CHANNEL_LAYOUT_6POINT0, AV_CH_LAYOUT_6POINT0),
    Record(CHANNEL_LAYOUT_6POINT0_FRONT, AV_CH_LAYOUT_6POINT0_FRONT),
    Record(CHANNEL_LAYOUT_HEXAGONAL, AV_CH_LAYOUT_HEXAGONAL),
    Record(CHANNEL_LAYOUT_6POINT1_BACK, AV_CH_LAYOUT_6POINT1_BACK),
    Record(CHANNEL_LAYOUT_6POINT1_FRONT, AV_CH_LAYOUT_6POINT1_FRONT),
    Record(CHANNEL_LAYOUT_7POINT0, AV_CH_LAYOUT_7POINT0),
    Record(CHANNEL_LAYOUT_6POINT1, AV_CH_LAYOUT_6POINT1),
    Record(CHANNEL_LAYOUT_7POINT0_FRONT, AV_CH_LAYOUT_7POINT0_FRONT),
    Record(CHANNEL_LAYOUT_7POINT1, AV_CH_LAYOUT_7POINT1),
    Record(CHANNEL_LAYOUT_7POINT1_WIDE, AV_CH_LAYOUT_7POINT1_WIDE),
    Record(CHANNEL_LAYOUT_7POINT1_WIDE_BACK, AV_CH_LAYOUT_7POINT1_WIDE_BACK),
    Record(CHANNEL_LAYOUT_OCTAGONAL, AV_CH_LAYOUT_OCTAGONAL),
    Record(CHANNEL_LAYOUT_STEREO_DOWNMIX, AV_CH_LAYOUT_STEREO_DOWNMIX),
};

// A row inserted or moved out of place stops the build. A row missing at the end does not: Find
// then rejects that layout.
constexpr bool IndexedByLayout() {
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    if (kLayouts[i].layout != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(IndexedByLayout(), "kLayouts must be in enumeration order");

// What a stream with only a channel count is taken to carry, 1 to 8 channels.
constexpr ChannelLayout kDefaultByCount[] = {
    CHANNEL_LAYOUT_MONO,    CHANNEL_LAYOUT_STEREO,  CHANNEL_LAYOUT_SURROUND, CHANNEL_LAYOUT_QUAD,
    CHANNEL_LAYOUT_5POINT0, CHANNEL_LAYOUT_5POINT1, CHANNEL_LAYOUT_6POINT1,  CHANNEL_LAYOUT_7POINT1,
};

[[noreturn]] void Reject(const std::string& description) {
  boost::throw_exception(FormatException() << TagDescription(description) << TagCallStack(GetCallStack()));
}

}  // namespace

const LayoutRecord& LayoutRecord::Find(ChannelLayout layout) {
  const auto index = static_cast<int>(layout);
  // CHANNEL_LAYOUT_UNMAPPED (255) lies past the last row, 27, and is rejected;
  // CHANNEL_LAYOUT_UNKNOWN (0) passes and gives a record with zero channels.
  if (index < 0 || index >= static_cast<int>(std::size(kLayouts))) Reject("Unknown channel layout");
  return kLayouts[index];
}

// The argument's type picks the overload: Find(6) gives 5.1, while Find(CHANNEL_LAYOUT_QUAD), also
// 6 in value, gives four channels.
const LayoutRecord& LayoutRecord::Find(int channels) {
  if (channels < 1 || channels > static_cast<int>(std::size(kDefaultByCount))) {
    Reject("No default channel layout for " + std::to_string(channels) + " channels");
  }
  // Six channels read entry 5, CHANNEL_LAYOUT_5POINT1, which is row 12 of kLayouts.
  return Find(kDefaultByCount[channels - 1]);
}

}  // namespace Talvek::Conf
