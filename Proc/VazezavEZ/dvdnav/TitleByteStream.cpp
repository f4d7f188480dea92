#include "dvdnav/TitleByteStream.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "dvdnav/InfoFiles.h"
#include "dvdnav/NavigationEvents.h"
#include "navproto/MpegClock.h"

namespace {

constexpr int64_t kSeekStepMicroseconds = 5000000;  // a failed sector search walks back about this much
constexpr int64_t kSmallTitleBytes = 1000000;
constexpr int64_t kEndMargin = 500000;

// Hands out what waits at the start of the block; returns the new count written.
int hand_out_pending(DVDContext* ctx, uint8_t* buffer, int size, int written) {
  const int room = size - written;
  if (ctx->pending > room) {
    std::memcpy(buffer + written, ctx->block, room);
    std::memmove(ctx->block, ctx->block + room, ctx->pending - room);
    ctx->pending -= room;
    return size;
  }
  std::memcpy(buffer + written, ctx->block, ctx->pending);
  written += ctx->pending;
  ctx->pending = 0;
  return written;
}

struct NavigationPlace {
  int32_t title = 0;
  int32_t part = 0;
  uint32_t position = 0;  // sectors
  uint32_t length = 0;
};

NavigationPlace where(DVDContext* ctx) {
  NavigationPlace place;
  dvdnav_current_title_info(ctx->nav, &place.title, &place.part);
  navigation_position(ctx, &place.position, &place.length);
  return place;
}

void end_title(DVDContext* ctx, const char* why) {
  VLOG(41) << "Title " << ctx->current_title << " ends: " << why << "\n";
  ctx->read_state = DVD_READ_TITLE_ENDED;
}

// The navigation went back within the program chain and stands at the start of a cell
// it has read before but not yet again. A sector search from there lands a unit or
// more past its target, as one right after a restart does: a seek steps in first.
void end_title_at_replay(DVDContext* ctx, const char* why) {
  ctx->furthest_position = -1;
  end_title(ctx, why);
}

void on_cell_change(DVDContext* ctx) {
  const auto [title, part, position, length] = where(ctx);
  VLOG(41) << "Cell change: Title " << title << " Chapter " << part << "\n";
  VLOG(41) << "At position " << (length ? position * 100.0 / length : 0.0) << " inside the feature\n";
  const int32_t signedPosition = static_cast<int32_t>(position);
  // The program chain's post command has run: a jump to another title, a call of a
  // menu (which may loop for ever) or a jump back to replay cells. Whatever comes
  // next is not this title's content.
  if (navigation_left_title(ctx)) return end_title(ctx, "the navigation left it");
  const int32_t pgc = current_program_chain(ctx);
  if (pgc == ctx->current_pgc) {
    if (signedPosition < ctx->last_cell_position)
      return end_title_at_replay(ctx, "the navigation went back to an earlier cell");
    // A chain of one cell that jumps back to itself comes back to the same position:
    // the cell that starts here was read already when a navigation packet at or past
    // its start was.
    if (signedPosition <= ctx->furthest_position) return end_title_at_replay(ctx, "the navigation replays a cell read");
  } else {
    // The title goes on in another program chain, whose positions count from its own start.
    if (!visit_program_chain(ctx, pgc)) return end_title(ctx, "the navigation went back to a program chain read");
    ctx->current_pgc = pgc;
    ctx->furthest_position = -1;
    ctx->fetches_without_progress = 0;
  }
  ctx->last_cell_position = signedPosition;
  take_cell_change(ctx);
  if (ctx->chains.empty()) ctx->title_size = static_cast<int64_t>(length) * kDvdBlockSize;
}

// Fetches until a block is ready, the title ends or a block cannot be read; the fetched length.
int32_t fetch_block(DVDContext* ctx) {
  int32_t len = 0;
  while (ctx->read_state == DVD_READ_NEED_BLOCK && !ctx->stopped) {
    int32_t event = 0;
    len = 0;
    if (!next_event(ctx, &event, &len, true)) {
      VLOG(41) << "Error getting next block: " << nav_error_text(ctx->nav) << "\n";
      ctx->read_state = DVD_READ_ERROR;
      break;
    }
    if (ctx->read_state != DVD_READ_NEED_BLOCK) break;
    switch (event) {
      case DVDNAV_BLOCK_OK:
        ctx->read_state = DVD_READ_BLOCK_READY;
        break;
      case DVDNAV_CELL_CHANGE:
        on_cell_change(ctx);
        break;
      case DVDNAV_NAV_PACKET:
        if (!take_nav_packet_time(ctx)) ctx->read_state = DVD_READ_TITLE_ENDED;
        break;
      case DVDNAV_HIGHLIGHT: {
        dvdnav_highlight_event_t highlight;
        std::memcpy(&highlight, ctx->block, sizeof highlight);
        VLOG(41) << "Selected button " << highlight.buttonN << "\n";
        break;
      }
      case DVDNAV_VTS_CHANGE:
        if (navigation_left_title(ctx)) end_title(ctx, "the navigation moved to another title set or a menu");
        break;
      default:
        // Stills, waits, stops and codes this libdvdnav does not send were taken by
        // next_event; the rest (stream and palette changes, ...) changes nothing read.
        break;
    }
  }
  return len;
}

bool search_sector(DVDContext* ctx, int64_t sector) {
  return dvdnav_sector_search(ctx->nav, sector, SEEK_SET) == DVDNAV_STATUS_OK;
}

void log_search_failure(DVDContext* ctx, int64_t sector) {
  VLOG(11) << "Error at sector_search(" << sector << "):" << nav_error_text(ctx->nav) << "\n";
}

// Where the navigation stands once a seek has brought it there, as a title byte; the
// reader's state restarts from there. None when it is no longer in the title.
std::optional<int64_t> landing(DVDContext* ctx);

// Moves the navigation to the start of chain `chain` (an index of ctx->chains) by
// playing its first part; the reader's state restarts there, before its first cell.
bool play_chain(DVDContext* ctx, int32_t chain) {
  const TitleChain& to = ctx->chains[static_cast<size_t>(chain)];
  dvdnav_status_t played;
  {
    std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
    played = dvdnav_part_play(ctx->nav, ctx->current_title, to.part);
  }
  if (played != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at part_play(" << to.part << "):" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  ctx->chain_index = chain;
  ctx->current_pgc = to.pgc;
  ctx->last_cell_position = -1;
  ctx->furthest_position = -1;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  return true;
}

// The start of chain `chain` of the title (-1: the title's only chain), reached by
// playing it: no search lands there in a title of several angles.
std::optional<int64_t> replay_chain_start(DVDContext* ctx, int32_t chain) {
  bool cellTaken = false;
  if (chain <= 0) {
    // Playing the title takes its first cell change.
    if (!play_title(ctx, ctx->current_title)) return std::nullopt;
    cellTaken = true;
  } else if (!play_chain(ctx, chain)) {
    return std::nullopt;
  }
  ctx->read_state = DVD_READ_NEED_BLOCK;
  ctx->pending = 0;
  ctx->last_cell_position = -1;
  ctx->furthest_position = -1;
  skip_to_cell_and_nav(ctx, !cellTaken, true);
  return landing(ctx);
}

std::optional<int64_t> seek_to(DVDContext* ctx, int64_t offset) {
  VLOG(41) << "SEEK_SET " << offset / kDvdBlockSize << "\n";
  // A negative offset names no byte of the title.
  if (offset < 0 || offset >= ctx->title_size) return std::nullopt;

  const NavigationPlace before = where(ctx);
  if (before.title != ctx->current_title || static_cast<int32_t>(before.position) < 0) {
    if (play_title(ctx, ctx->current_title))
      ctx->last_cell_position = -1;
    else
      reopen_dvd_context(ctx);
  }

  // In a title of several chains the offset names a chain and a place in it; a search
  // finds sectors of the chain being played alone, so the navigation moves to the
  // chain's first part first.
  const int32_t chain = chain_index_at_byte(ctx, offset);
  if (chain >= 0 && chain != ctx->chain_index && !play_chain(ctx, chain)) return std::nullopt;

  // A sector search right after the title was (re)started, before its first video unit
  // has been read, lands a unit or more past the target: step into the title first.
  // The block read to get there is dropped; what was pending before stays.
  if (ctx->furthest_position < 0 && ctx->read_state == DVD_READ_NEED_BLOCK) {
    uint8_t kept[kDvdBlockSize];
    std::memcpy(kept, ctx->block, sizeof kept);
    fetch_block(ctx);
    std::memcpy(ctx->block, kept, sizeof kept);
    ctx->read_state = DVD_READ_NEED_BLOCK;
  }

  // The restart may have measured another size.
  if (offset == ctx->title_size)
    offset = ctx->title_size <= kSmallTitleBytes ? ctx->title_size / 2 : ctx->title_size - kEndMargin;

  // Within the chain: its own sectors and playback.
  int64_t chainBytes = ctx->title_size;
  int64_t chainTicks = ctx->pgc_length;
  if (chain >= 0) {
    const TitleChain& in = ctx->chains[static_cast<size_t>(chain)];
    offset -= in.first_byte;
    chainBytes = in.bytes;
    chainTicks = in.ticks;
  }
  int64_t target = offset / kDvdBlockSize;
  const int32_t pgc = chain >= 0 ? ctx->chains[static_cast<size_t>(chain)].pgc : current_program_chain(ctx);
  const int64_t aimed = angle_search_position(ctx, ctx->current_title, pgc, target);
  if (aimed < 0) return replay_chain_start(ctx, chain);
  target = aimed;
  // The step is the share of the chain's bytes that kSeekStepMicroseconds of its
  // playback take.
  const int64_t chainMicroseconds = ticks_to_microseconds(chainTicks);
  int64_t step = chainMicroseconds > 0 ? av_rescale(chainBytes, kSeekStepMicroseconds, chainMicroseconds) : chainBytes;
  step /= kDvdBlockSize;
  // A step of nothing would never reach sector 0.
  if (step < 1) step = 1;

  if (!search_sector(ctx, target)) {
    for (;;) {
      log_search_failure(ctx, target);
      skip_to_cell_and_nav(ctx, false, true);
      if (search_sector(ctx, target)) break;
      log_search_failure(ctx, target);
      if (target == 0) break;
      target = target > step ? target - step : 0;
      if (search_sector(ctx, target)) break;
    }
  }

  if (ctx->read_state == DVD_READ_NEED_BLOCK) skip_to_cell_and_nav(ctx, true, true);
  return landing(ctx);
}

std::optional<int64_t> landing(DVDContext* ctx) {
  const NavigationPlace after = where(ctx);
  const int32_t landed = static_cast<int32_t>(after.position);
  if (after.title == ctx->current_title && landed >= 0) {
    ctx->last_cell_position = landed;
    ctx->furthest_position = landed;
    ctx->fetches_without_progress = 0;
    restart_program_chains(ctx);
    return static_cast<int64_t>(landed) * kDvdBlockSize + chain_first_byte(ctx);
  }
  ctx->last_cell_position = -1;
  return std::nullopt;
}

}  // namespace

TitleRead read_title_data(DVDContext* ctx, uint8_t* buffer, int size) {
  if (!ctx || !ctx->nav || ctx->stopped) return {0, ReadEnd::Stopped};
  if (!buffer || size <= 0) return {};
  int written = 0;
  for (;;) {
    if (ctx->pending > 0) {
      written = hand_out_pending(ctx, buffer, size, written);
      if (size - written < kDvdBlockSize) return {written};
    }
    const int32_t len = fetch_block(ctx);
    if (ctx->read_state != DVD_READ_BLOCK_READY) {
      if (written > 0) return {written};
      return {0, ctx->read_state == DVD_READ_ERROR ? ReadEnd::ReadFailed : ReadEnd::TitleEnded};
    }
    ctx->pending = len < 0 ? 0 : (len > kDvdBlockSize ? kDvdBlockSize : len);
    ctx->read_state = DVD_READ_NEED_BLOCK;
  }
}

std::optional<int64_t> seek_title_data(DVDContext* ctx, int64_t offset, Whence whence) {
  VLOG(41) << "Seeking: offset " << offset << ", whence" << static_cast<int>(whence) << "\n";
  if (!ctx || !ctx->nav) return std::nullopt;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  if (ctx->stopped) {
    reopen_dvd_context(ctx);
    if (ctx->stopped) return std::nullopt;
    ctx->last_cell_position = -1;
    // The re-open has put the navigation at the title's start, in the block that
    // holds byte 1: that block's start is the answer, without the step into the
    // title and the sector search that seek_to would make from there.
    if (offset == 1 && whence == Whence::Set) return 0;
  }
  switch (whence) {
    case Whence::Size:
      VLOG(41) << "SEEK_SIZE\n";
      if (ctx->title_size < 0) return std::nullopt;
      return ctx->title_size;
    case Whence::End:
      VLOG(41) << "SEEK_END\n";
      return std::nullopt;
    case Whence::Current:
      VLOG(41) << "SEEK_CUR\n";
      return std::nullopt;
    case Whence::Set:
      return seek_to(ctx, offset);
  }
  return std::nullopt;
}
