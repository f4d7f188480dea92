/*
 * Turns what libdvdnav said of one title into its table entry, where zeros mean unknown, and looks
 * entries up by title number.
 */
#include "dvdnav/TitleTable.h"

#include "navproto/MpegClock.h"

bool apply_title_description(const TitleDescription& description, TitleEntry* entry, int64_t* total) {
  *entry = TitleEntry{};
  // Leaving here keeps the total untouched; 99 parts still pass, 100 do not.
  if (!description.partsKnown || description.parts >= kDvdMaxPartCount || !description.described) return false;
  entry->duration = ticks_to_microseconds(static_cast<int64_t>(description.durationTicks));
  *total += entry->duration;
  entry->chapter_count = description.parts;
  if (description.chapters == static_cast<uint32_t>(description.parts)) return true;
  *entry = TitleEntry{};
  return false;
}

TitleEntry* title_entry(DVDContext* ctx, int title) {
  return ctx && title >= 1 && title <= kDvdTitleTableSize ? &ctx->titles[title - 1] : nullptr;
}
