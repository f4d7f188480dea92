// What the navigation context takes from the events that libdvdnav writes
// into the context's block, shared by the context and the title byte stream.
#pragma once

#include <cstdint>

#include "MpegClock.h"
#include "dvdnav/DVDContext.h"

// libdvdnav's error text, safe on a null handle.
const char* nav_error_text(dvdnav_t* nav);

// Takes the cell's start (90 kHz ticks) and pgc_length at the cell change whose record is in
// ctx->block, and forgets current_time.
void take_cell_change(DVDContext* ctx);

// Sets current_time from the navigation packet just fetched; false when the library gives no packet.
bool take_nav_packet_time(DVDContext* ctx);
