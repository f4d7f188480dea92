// A title whose sector searches fail. No damage to a disc makes libdvdnav's search
// fail once the navigation stands in a title: it refuses only inside a still frame
// (which the helper skips at once), before a position is known (which the seek
// steps past), and beyond the chain's end (which the seek never asks for); a
// damaged address map is searched without complaint. So this binary puts its own
// dvdnav_sector_search in front of libdvdnav's and fails as many searches as a
// case asks, to see the seek go round them. (libdvdnav's declarations come with
// the helper's own header.)
#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "DvdTestSupport.h"
#include "dvdnav/TitleByteStream.h"

namespace {

int gFailuresLeft = 0;
std::vector<int64_t> gTargets;  // every sector asked for, failed or not

}  // namespace

extern "C" dvdnav_status_t dvdnav_sector_search(dvdnav_t* self, int64_t offset, int32_t origin) {
  using Search = dvdnav_status_t (*)(dvdnav_t*, int64_t, int32_t);
  static const auto real = reinterpret_cast<Search>(dlsym(RTLD_NEXT, "dvdnav_sector_search"));
  gTargets.push_back(offset);
  if (gFailuresLeft > 0) {
    --gFailuresLeft;
    return DVDNAV_STATUS_ERR;
  }
  return real ? real(self, offset, origin) : DVDNAV_STATUS_ERR;
}

namespace {

using namespace dvdtest;

constexpr int kBuffer = 20 * kDvdBlockSize;

struct FailingSearch {
  const char* name;
  int failures;  // searches that fail before one is let through
  // Whether the landing is before the target's own video unit: a second failure
  // walks back by a step of the title's bytes.
  bool walksBack;
};

std::ostream& operator<<(std::ostream& os, const FailingSearch& c) { return os << c.name; }

// The 20 s title, played and read a little: a step back of 5 s of its bytes
// stays inside it.
Context LongTitleBeingRead(std::vector<uint8_t>& buffer) {
  Context ctx = Open(Disc("dvd-authored"));
  if (!ctx || !play_title(ctx.get(), 5) || read_title_data(ctx.get(), buffer.data(), kBuffer).bytes <= 0) ctx.reset();
  return ctx;
}

class SectorSearchFailure : public ::testing::TestWithParam<FailingSearch> {
 protected:
  void TearDown() override { gFailuresLeft = 0; }
};

TEST_P(SectorSearchFailure, SeekStillLandsInTheTitleAndReadingGoesOn) {
  const FailingSearch& c = GetParam();
  DVD_REQUIRE_DISC("dvd-authored");
  std::vector<uint8_t> buffer(kBuffer);
  Context ctx = LongTitleBeingRead(buffer);
  ASSERT_TRUE(ctx);

  const int64_t size = ctx->title_size;
  const int64_t offset = size * 3 / 4;
  // Where an undisturbed search of the same target lands.
  const std::optional<int64_t> undisturbed = seek_title_data(ctx.get(), offset, Whence::Set);
  ASSERT_TRUE(undisturbed);

  ASSERT_TRUE(seek_title_data(ctx.get(), 0, Whence::Set));
  ASSERT_GT(read_title_data(ctx.get(), buffer.data(), kBuffer).bytes, 0);
  gTargets.clear();
  gFailuresLeft = c.failures;
  const std::optional<int64_t> sought = seek_title_data(ctx.get(), offset, Whence::Set);
  ASSERT_TRUE(sought) << "the navigation still stands in the title";
  EXPECT_EQ(0, gFailuresLeft) << "every failure was met";
  ASSERT_GT(gTargets.size(), static_cast<size_t>(c.failures)) << "a search after the failures";
  EXPECT_EQ(0, *sought % kDvdBlockSize);
  EXPECT_GE(*sought, 0);
  EXPECT_LT(*sought, size);
  EXPECT_EQ(*sought / kDvdBlockSize, ctx->last_cell_position);
  if (c.walksBack) {
    EXPECT_LT(gTargets.back(), offset / kDvdBlockSize) << "the last search asked for an earlier sector";
    EXPECT_LT(*sought, *undisturbed);
  } else {
    EXPECT_EQ(gTargets.back(), offset / kDvdBlockSize) << "the same sector asked again";
    EXPECT_EQ(*sought, *undisturbed);
  }
  const TitleRead after = read_title_data(ctx.get(), buffer.data(), kBuffer);
  EXPECT_GT(after.bytes, 0) << "reading goes on from the landing";
}

INSTANTIATE_TEST_SUITE_P(Failures, SectorSearchFailure,
                         ::testing::Values(FailingSearch{"one failure: the same sector after the next unit", 1, false},
                                           FailingSearch{"two failures: a step back", 2, true},
                                           FailingSearch{"three failures: two tries at the step back", 3, true}),
                         [](const auto& info) { return std::to_string(info.param.failures); });

TEST(SectorSearchFailure, EverySearchFailingFailsTheSeekAndTheNextSeekWorks) {
  DVD_REQUIRE_DISC("dvd-authored");
  std::vector<uint8_t> buffer(kBuffer);
  Context ctx = LongTitleBeingRead(buffer);
  ASSERT_TRUE(ctx);

  gTargets.clear();
  gFailuresLeft = 1 << 20;
  const int64_t offset = ctx->title_size * 3 / 4;
  const std::optional<int64_t> sought = seek_title_data(ctx.get(), offset, Whence::Set);
  const size_t asked = gTargets.size();
  gFailuresLeft = 0;
  // The walk back stops at sector 0 instead of asking for ever, and the seek is
  // refused rather than told as a landing where the navigation was carried to.
  ASSERT_FALSE(gTargets.empty());
  EXPECT_EQ(0, gTargets.back());
  EXPECT_LT(asked, 64u);
  EXPECT_FALSE(sought);

  const std::optional<int64_t> again = seek_title_data(ctx.get(), offset, Whence::Set);
  ASSERT_TRUE(again);
  EXPECT_LE(*again, offset);
  EXPECT_GT(read_title_data(ctx.get(), buffer.data(), kBuffer).bytes, 0);
}

}  // namespace
