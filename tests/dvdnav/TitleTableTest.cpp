// What a title's entry keeps of the disc's description (the identity a disc is
// remembered by is the plug-in's: tests/dvd/ScramblingTest.cpp).
#include <gtest/gtest.h>

#include <string>

#include "dvdnav/TitleTable.h"

namespace {

// Runs each description in a table through apply_title_description and compares the return value,
// the entry's duration and chapter count, and the running total, then checks the title numbers
// title_entry accepts at both ends.
constexpr uint64_t kTicks = 90000 * 4;  // 4 s
// The same 4 s in microseconds: 360000 ticks / 90000 per second * 1000000, so the cases also check
// the unit conversion.
constexpr int64_t kMicros = 4000000;

struct DescriptionCase {
  const char* what;
  TitleDescription description;
  TitleEntry entry;
  int64_t addedToTotal;
  bool trusted;
};

class TitleDescriptionRule : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(TitleDescriptionRule, TrustedDescriptionFillsTheEntryAndCountsTowardsTheTotal) {
  const DescriptionCase& c = GetParam();
  // No case expects 123 or 45, so a rejected description passes only if it zeroes both fields.
  TitleEntry entry{123, 45, 0};
  // Starting above zero tells adding from overwriting: a counted duration must give 4001000, not
  // 4000000.
  int64_t total = 1000;
  EXPECT_EQ(c.trusted, apply_title_description(c.description, &entry, &total)) << c.what;
  EXPECT_EQ(c.entry.duration, entry.duration) << c.what;
  EXPECT_EQ(c.entry.chapter_count, entry.chapter_count) << c.what;
  EXPECT_EQ(1000 + c.addedToTotal, total) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleDescriptionRule,
    ::testing::Values(DescriptionCase{"described", {true, 3, true, 3, kTicks}, {kMicros, 3, 0}, kMicros, true},
                      DescriptionCase{
                          "99 parts still described", {true, 99, true, 99, kTicks}, {kMicros, 99, 0}, kMicros, true},
                      DescriptionCase{"100 parts", {true, 100, false, 0, 0}, {0, 0, 0}, 0, false},
                      DescriptionCase{"part count unknown", {false, 0, false, 0, 0}, {0, 0, 0}, 0, false},
                      // The chapter list disagrees: no entry, but the duration was already counted.
                      DescriptionCase{"chapters differ", {true, 3, true, 2, kTicks}, {0, 0, 0}, kMicros, false}));

TEST(TitleTable, EntriesExistForTitlesOneTo99) {
  DVDContext ctx;
  EXPECT_EQ(nullptr, title_entry(&ctx, 0));
  EXPECT_EQ(&ctx.titles[0], title_entry(&ctx, 1));
  // Titles count from 1 and slots from 0, so title 99 is slot 98.
  EXPECT_EQ(&ctx.titles[98], title_entry(&ctx, 99));
  EXPECT_EQ(nullptr, title_entry(&ctx, 100));
  EXPECT_EQ(nullptr, title_entry(static_cast<DVDContext*>(nullptr), 1));
}

}  // namespace
