// The title table of a navigation context: the rule that decides what one
// title's entry holds after the disc's own description.
#pragma once

#include <cstdint>

#include "dvdnav/DVDContext.h"

// What libdvdnav said about one title.
struct TitleDescription {
  bool partsKnown = false;  // dvdnav_get_number_of_parts succeeded
  int32_t parts = 0;
  bool described = false;      // dvdnav_describe_title_chapters was asked
  uint32_t chapters = 0;       // chapter times it returned
  uint64_t durationTicks = 0;  // the title duration it returned, 90 kHz
};

// Fills `entry` from `description` and adds a described duration to `total`.
// False when the entry cannot be trusted: it is cleared again, while a duration
// already added stays in the total.
bool apply_title_description(const TitleDescription& description, TitleEntry* entry, int64_t* total);

// The entry of title t (1-based); null outside the table.
TitleEntry* title_entry(DVDContext* ctx, int title);
