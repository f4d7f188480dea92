#include "dvdnav/NavigationEvents.h"

#include <glog/logging.h>

#include <cstring>

#include "dvdnav/DVDTime.h"
#include "dvdnav/InfoFiles.h"

namespace {

constexpr int32_t kLastKnownEvent = DVDNAV_WAIT;
constexpr int kIndefiniteStill = 255;

void stop_title(DVDContext* ctx) {
  ctx->stopped = true;
  ctx->read_state = DVD_READ_TITLE_ENDED;
}

// Counts one fetch; at a navigation packet, whether it lies further into the title.
void note_progress(DVDContext* ctx, bool navPacket) {
  if (navPacket) {
    uint32_t position = 0;
    uint32_t length = 0;
    navigation_position(ctx, &position, &length);
    if (static_cast<int32_t>(position) > ctx->furthest_position) {
      ctx->furthest_position = static_cast<int32_t>(position);
      ctx->fetches_without_progress = 0;
      return;
    }
  }
  if (++ctx->fetches_without_progress > kDvdNoProgressFetchLimit) {
    VLOG(41) << "Title " << ctx->current_title << " ends: no progress through it\n";
    ctx->read_state = DVD_READ_TITLE_ENDED;
  }
}

}  // namespace

bool navigation_position(DVDContext* ctx, uint32_t* position, uint32_t* length) {
  *position = 0;
  *length = 0;
  // Within a later angle's cell libdvdnav fails, having set the position to -1 and
  // counted the length.
  const bool known = dvdnav_get_position(ctx->nav, position, length) == DVDNAV_STATUS_OK;
  if (known && static_cast<int32_t>(*position) >= 0) return true;
  if (static_cast<int32_t>(*position) != -1 || *length == 0 || ctx->current_cell < 1) return known;
  int64_t sector = -1;
  if (ctx->cell_nav_seen) {
    if (const dsi_t* dsi = dvdnav_get_current_nav_dsi(ctx->nav)) sector = dsi->dsi_gi.nv_pck_lbn;
  }
  const int64_t placed = angle_cell_position(ctx, current_program_chain(ctx), ctx->current_cell, sector);
  if (placed < 0) return known;
  *position = static_cast<uint32_t>(placed);
  return true;
}

const char* nav_error_text(dvdnav_t* nav) { return nav ? dvdnav_err_to_string(nav) : "no navigation handle"; }

bool next_event(DVDContext* ctx, int32_t* event, int32_t* len, bool bounded) {
  if (!get_next_block_local(ctx->nav, ctx->block, event, len)) return false;
  // Where the navigation stands, before anything asks for its position.
  if (*event == DVDNAV_CELL_CHANGE) {
    dvdnav_cell_change_event_t cell;
    std::memcpy(&cell, ctx->block, sizeof cell);
    ctx->current_cell = cell.cellN;
    ctx->cell_nav_seen = false;
  } else if (*event == DVDNAV_NAV_PACKET) {
    ctx->cell_nav_seen = true;
  }
  if (bounded) {
    note_progress(ctx, *event == DVDNAV_NAV_PACKET);
    if (ctx->read_state != DVD_READ_NEED_BLOCK) return true;
  }
  switch (*event) {
    case DVDNAV_STILL_FRAME: {
      dvdnav_still_event_t still;
      std::memcpy(&still, ctx->block, sizeof still);
      if (still.length >= kIndefiniteStill)
        VLOG(41) << "Skipping indefinite length still frame\n";
      else
        VLOG(41) << "Skipping " << still.length << " seconds of still frame\n";
      dvdnav_still_skip(ctx->nav);
      break;
    }
    case DVDNAV_WAIT:
      VLOG(41) << "Skipping wait condition\n";
      dvdnav_wait_skip(ctx->nav);
      break;
    case DVDNAV_STOP:
      stop_title(ctx);
      break;
    default:
      if (*event == kRetiredEvent || *event > kLastKnownEvent) {
        VLOG(41) << "Unknown event:" << *event << "\n";
        stop_title(ctx);
      }
      break;
  }
  return true;
}

void take_cell_change(DVDContext* ctx) {
  // The record sits at the start of a byte buffer: copy it out rather than trust its alignment.
  dvdnav_cell_change_event_t cell;
  std::memcpy(&cell, ctx->block, sizeof cell);
  ctx->current_cell = cell.cellN;
  ctx->cell_nav_seen = false;
  // This libdvdnav fills the record's cell_start with the cell's first sector in the title
  // set, not with its start time. Right at the cell change the library's current time is
  // the sum of the earlier cells' playback times: the cell's start within the program chain.
  // Both are libdvdnav's conversions, which count NTSC frames at a nominal 30 a second.
  const bool ntsc =
      ctx->current_title >= 1 && ctx->current_title <= kDvdTitleTableSize && ctx->ntsc_frames[ctx->current_title - 1];
  ctx->cell_start = dvd_navigation_ticks_to_real(dvdnav_get_current_time(ctx->nav), ntsc);
  ctx->pgc_length = dvd_navigation_ticks_to_real(cell.pgc_length, ntsc);
  if (!ctx->chains.empty()) {
    // A title of several chains: the chain's times count on from where it begins in
    // the title, and the title lasts all its chains. A chain its parts do not name
    // goes on from the chain before it.
    const int32_t index = chain_index_of_pgc(ctx, current_program_chain(ctx));
    if (index >= 0) ctx->chain_index = index;
    ctx->cell_start += chain_first_tick(ctx);
    ctx->pgc_length = ctx->chains.back().first_tick + ctx->chains.back().ticks;
  }
  ctx->current_time = -1;
}

bool take_nav_packet_time(DVDContext* ctx) {
  const pci_t* pci = dvdnav_get_current_nav_pci(ctx->nav);
  if (!pci) return false;
  ctx->cell_nav_seen = true;
  ctx->current_time = dvd_time_to_ticks(pci->pci_gi.e_eltm) + ctx->cell_start;
  return true;
}
