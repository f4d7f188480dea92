// The events that libdvdnav writes into the context's block, and the one step
// that fetches them for both readers of a title: the byte stream reading it
// (TitleByteStream.cpp) and a seek moving on to a cell and a navigation packet
// (skip_to_cell_and_nav).
#pragma once

#include <cstdint>

#include "dvdnav/DVDContext.h"

// A code among the known ones (between DVDNAV_SPU_CLUT_CHANGE and DVDNAV_HOP_CHANNEL)
// that this libdvdnav no longer sends.
constexpr int32_t kRetiredEvent = 11;

// libdvdnav's error text, safe on a null handle.
const char* nav_error_text(dvdnav_t* nav);

// Fetches the next block or event into ctx->block: false when none could be
// fetched, else its code in *event and its length in *len. The steps every reader
// takes alike are taken here: a still or a wait is skipped (a title is read, not
// played), and a stop or a code this libdvdnav does not send ends the title with
// the navigation stopped. When `bounded`, the fetch first counts towards the bound
// on reading that gets nowhere (kDvdNoProgressFetchLimit), and an event past the
// bound ends the title and is not acted on.
bool next_event(DVDContext* ctx, int32_t* event, int32_t* len, bool bounded);

// libdvdnav's position and length in the program chain (dvdnav_get_position), also
// within the cells of a later angle than the first, where libdvdnav has none: such
// a cell is placed where its block's first cell lies, no further than that cell's
// end, so positions never run back at the block's end. False when libdvdnav knows
// no position.
bool navigation_position(DVDContext* ctx, uint32_t* position, uint32_t* length);

// Takes the cell's start and the program chain's length (90 kHz ticks) at the cell
// change whose record is in ctx->block, and forgets current_time.
void take_cell_change(DVDContext* ctx);

// Sets current_time from the navigation packet just fetched; false when the library gives no packet.
bool take_nav_packet_time(DVDContext* ctx);
