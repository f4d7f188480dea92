#include "dvdnav/NavigationEvents.h"

#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "dvdnav/DVDTime.h"

const char* nav_error_text(dvdnav_t* nav) { return nav ? dvdnav_err_to_string(nav) : "no navigation handle"; }

void take_cell_change(DVDContext* ctx) {
  // The record sits at the start of a byte buffer: copy it out rather than trust its alignment.
  dvdnav_cell_change_event_t cell;
  std::memcpy(&cell, ctx->block, sizeof cell);
  // This libdvdnav fills the record's cell_start with the cell's first sector in the title
  // set, not with its start time. Right at the cell change the library's current time is
  // the sum of the earlier cells' playback times: the cell's start within the program chain.
  ctx->cell_start = dvdnav_get_current_time(ctx->nav);
  ctx->pgc_length = ticks_to_microseconds(cell.pgc_length);
  ctx->current_time = -1;
}

bool take_nav_packet_time(DVDContext* ctx) {
  const pci_t* pci = dvdnav_get_current_nav_pci(ctx->nav);
  if (!pci) return false;
  ctx->current_time = ticks_to_microseconds(dvd_time_to_ticks(pci->pci_gi.e_eltm) + ctx->cell_start);
  return true;
}
