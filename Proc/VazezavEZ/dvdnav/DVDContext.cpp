#include "dvdnav/DVDContext.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dvdnav/DVDTime.h"
#include "dvdnav/Dvdcss.h"
#include "dvdnav/InfoFiles.h"
#include "dvdnav/NavigationEvents.h"
#include "dvdnav/TitleTable.h"
#include "navproto/DiscPath.h"
#include "navproto/MpegClock.h"

namespace {

constexpr int64_t kMeasureByteLimit = 15000000;
constexpr int kFetchAttempts = 5;

bool set_navigation_flags(dvdnav_t* nav) {
  // No read-ahead: libdvdnav sizes its cache from the VOBU length of a NAV packet and does not check
  // the allocation, so one damaged packet makes it read the disc through a null pointer.
  if (dvdnav_set_readahead_flag(nav, 0) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at set_readahead_flag:" << nav_error_text(nav) << "\n";
    return false;
  }
  if (dvdnav_set_PGC_positioning_flag(nav, 1) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at set_PGC_positioning_flag:" << nav_error_text(nav) << "\n";
    return false;
  }
  return true;
}

// The last error libdvdnav reported on this thread: a failed dvdnav_open2 leaves no
// handle to ask dvdnav_err_to_string, and tells its reason only to the logger.
thread_local std::string last_navigation_error;

// libdvdnav and libdvdread write their messages to the process's standard output
// unless given a logger; in a host that output belongs to the host.

void log_navigation_message(void*, dvdnav_logger_level_t level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (level == DVDNAV_LOGGER_LEVEL_ERROR) {
    VLOG(11) << "libdvdnav: " << text;
    last_navigation_error = text;
    while (!last_navigation_error.empty() && last_navigation_error.back() == '\n') last_navigation_error.pop_back();
  } else {
    VLOG(41) << "libdvdnav: " << text;
  }
}

const dvdnav_logger_cb kNavigationLogger = {log_navigation_message};

dvdnav_status_t open_nav(dvdnav_t** nav, const char* path) {
  last_navigation_error.clear();
  std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
  return dvdnav_open2(nav, nullptr, &kNavigationLogger, path);
}

// libdvdnav's own reason: the handle's error text when a failed open left one (it is
// closed here), otherwise what the library logged while failing.
void log_open_failure(dvdnav_t* nav) {
  const std::string reason =
      nav || last_navigation_error.empty() ? std::string(nav_error_text(nav)) : last_navigation_error;
  VLOG(11) << "Error at open:" << reason << "\n";
  if (nav) dvdnav_close(nav);
}

dvdnav_t* open_navigation(const DiscPaths& paths) {
  dvdnav_t* nav = nullptr;
  if (open_nav(&nav, paths.root.c_str()) == DVDNAV_STATUS_OK) return nav;
  log_open_failure(nav);
  nav = nullptr;
  if (open_nav(&nav, paths.given.c_str()) == DVDNAV_STATUS_OK) return nav;
  log_open_failure(nav);
  return nullptr;
}

// Steps that may fail after the handle is open; the caller drops the context on false.
bool prepare_navigation(DVDContext* ctx, int title) {
  if (!set_navigation_flags(ctx->nav)) return false;
  if (dvdnav_get_number_of_titles(ctx->nav, &ctx->title_count) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at get_number_of_titles:" << nav_error_text(ctx->nav) << "\n";
    ctx->title_count = 0;
    return false;
  }
  if (title > 0 && !play_title(ctx, title)) {
    VLOG(11) << "Error at play_title:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  return true;
}

// The titles as the information files describe them, each file read once: libdvdnav's
// own description reads the title set's file afresh for every title. Where the files
// do not tell a title's playback, libdvdnav's length stands, rescaled to real time.
//
// libdvdnav's description also starts a navigation that has played nothing (the
// disc's first-play commands run), and what the navigation tells before a title is
// played comes from that start: the first title described is still described by
// libdvdnav when `started` is false, for that alone.
//
// True when the files timed every title.
bool describe_titles(DVDContext* ctx, bool started) {
  bool everyTimed = true;
  const int described = std::min(ctx->title_count, kDvdTitleTableSize);
  const std::vector<TitlePlayback> playback = read_title_playback(ctx, described);
  for (int t = 1; t <= described; ++t) {
    const TitlePlayback& files = playback[t - 1];
    ctx->ntsc_frames[t - 1] = files.ntscFrames;
    TitleDescription description;
    description.partsKnown = dvdnav_get_number_of_parts(ctx->nav, t, &description.parts) == DVDNAV_STATUS_OK;
    if (description.partsKnown && description.parts < kDvdMaxPartCount) {
      if (!started) {
        uint64_t* times = nullptr;
        uint64_t ticks = 0;
        std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
        dvdnav_describe_title_chapters(ctx->nav, t, &times, &ticks);
        free(times);
        started = true;
      }
      description.described = true;
      description.chapters = files.describedParts;
      if (files.ticks > 0) {
        description.durationTicks = static_cast<uint64_t>(files.ticks);
      } else {
        everyTimed = false;
        description.durationTicks = static_cast<uint64_t>(
            dvd_navigation_ticks_to_real(static_cast<int64_t>(files.describedTicks), files.ntscFrames));
      }
    }
    if (!apply_title_description(description, title_entry(ctx, t), &ctx->total_duration)) {
      VLOG(10) << "Error at open:" << nav_error_text(ctx->nav) << "\n";
      everyTimed = false;
    }
  }
  return everyTimed;
}

bool durations_untrusted(const DVDContext* ctx) {
  if (ctx->title_count <= 1) return true;
  const int described = std::min(ctx->title_count, kDvdTitleTableSize);
  for (int t = 2; t <= described; ++t)
    if (ctx->titles[t - 1].duration != ctx->titles[0].duration) return false;
  return true;
}

void measure_titles(DVDContext* ctx, int title) {
  ctx->total_duration = 0;
  const int first = title != 0 ? title : 1;
  const int last = title != 0 ? title : ctx->title_count;
  for (int t = first; t <= last; ++t) {
    TitleEntry* entry = title_entry(ctx, t);
    if (!entry) continue;
    *entry = TitleEntry{};
    if (play_title(ctx, t) && entry->duration != 0) {
      // The measured length replaces the described one; the chapters stay the disc's.
      int32_t parts = 0;
      const bool partsKnown = dvdnav_get_number_of_parts(ctx->nav, t, &parts) == DVDNAV_STATUS_OK;
      entry->chapter_count = partsKnown && parts >= 1 && parts < kDvdMaxPartCount ? parts : 1;
      ctx->total_duration += entry->duration;
    } else {
      *entry = TitleEntry{};  // a failed measurement must not leave half an entry behind
    }
  }
}

// Opening plays a title only to measure it: none is current until a reader
// restarts one, while the size measured stays.
void forget_current_title(DVDContext* ctx) {
  ctx->current_title = 0;
  ctx->cell_start = 0;
  ctx->pgc_length = 0;
  ctx->current_time = -1;
}

}  // namespace

DVDContext::~DVDContext() {
  if (nav && dvdnav_close(nav) != DVDNAV_STATUS_OK) VLOG(11) << "Error at close:" << nav_error_text(nav) << "\n";
}

std::unique_ptr<DVDContext> open_dvd_context(const char* path, int title) {
  const DiscPaths paths = dvd_disc_paths(path);
  const bool queryScrambled = dvd_disc_reads_scrambled(ProcessDvdcss(), paths.root, paths.given);

  std::unique_ptr<DVDContext> ctx(new (std::nothrow) DVDContext);
  if (!ctx) {
    VLOG(11) << "Can't allocate memory for DVDContext\n";
    return nullptr;
  }
  ctx->nav = open_navigation(paths);
  // Before a title is played: playing one reads the information files from the root.
  ctx->root_path = paths.root;
  if (!ctx->nav || !prepare_navigation(ctx.get(), title)) return nullptr;
  forget_current_title(ctx.get());

  const bool everyTimed = describe_titles(ctx.get(), title > 0);
  ctx->css_scrambled = queryScrambled;
  // Playing a title measures the playback time its program chains record, which the
  // files gave already wherever they timed every title: only libdvdnav's own
  // description is measured again where it cannot be trusted.
  if (!everyTimed && durations_untrusted(ctx.get())) measure_titles(ctx.get(), title);
  for (int t = 1; t <= std::min(ctx->title_count, kDvdTitleTableSize); ++t)
    ctx->titles[t - 1].angle_count = title_angle_count(ctx.get(), t);
  return ctx;
}

bool play_title(DVDContext* ctx, int title) {
  if (!ctx || !ctx->nav || title < 1 || title > ctx->title_count) return false;
  ctx->current_title = title;
  ctx->title_size = 0;
  ctx->furthest_position = -1;
  ctx->fetches_without_progress = 0;
  TitleEntry* entry = title_entry(ctx, title);
  if (entry) entry->duration = 0;
  ctx->pgc_length = 0;

  std::unique_lock<std::mutex> lookups(dvd_file_lookup_mutex());
  if (dvdnav_reset(ctx->nav) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at reset:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  if (dvdnav_title_play(ctx->nav, title) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at title_play:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  // libdvdnav refuses an angle the title does not have.
  if (ctx->angle != 1 && dvdnav_angle_change(ctx->nav, ctx->angle) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at angle_change(" << ctx->angle << "):" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  lookups.unlock();
  ctx->chains = read_title_chains(ctx, title);
  ctx->chain_index = ctx->chains.empty() ? -1 : 0;

  bool sizeKnown = false;
  bool cellSeen = false;
  int64_t bytes = 0;
  while ((!sizeKnown || !cellSeen) && bytes <= kMeasureByteLimit) {
    int32_t playing = 0;
    int32_t part = 0;
    dvdnav_current_title_info(ctx->nav, &playing, &part);
    if (playing != ctx->current_title) return false;
    if (!sizeKnown) {
      uint32_t position = 0;
      uint32_t length = 0;
      if (navigation_position(ctx, &position, &length) && length >= position) {
        ctx->title_size = ctx->chains.empty() ? static_cast<int64_t>(length) * kDvdBlockSize
                                              : ctx->chains.back().first_byte + ctx->chains.back().bytes;
        sizeKnown = true;
        continue;
      }
    }
    int32_t event = 0;
    int32_t len = 0;
    if (!get_next_block_local(ctx->nav, ctx->block, &event, &len)) {
      VLOG(11) << "Error getting next block: " << nav_error_text(ctx->nav) << "\n";
      return false;
    }
    bytes += len;
    if (event == DVDNAV_CELL_CHANGE) {
      take_cell_change(ctx);
      if (entry) entry->duration = ticks_to_microseconds(ctx->pgc_length);
      cellSeen = true;
    } else if (event == DVDNAV_STOP) {
      break;
    }
  }
  restart_program_chains(ctx);
  return sizeKnown && cellSeen;
}

bool restart_title(DVDContext* ctx, int title) {
  if (!ctx) return false;
  // A navigation that stopped is opened afresh before the title is played again.
  if (!play_title(ctx, title) && !(reopen_dvd_context(ctx) && play_title(ctx, title))) return false;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  ctx->pending = 0;
  ctx->stopped = false;
  ctx->last_cell_position = -1;
  return true;
}

bool navigation_left_title(DVDContext* ctx) {
  int32_t title = 0;
  int32_t part = 0;
  if (!ctx || !ctx->nav) return true;
  // In a menu libdvdnav reports title 0, but the domain is the sure sign.
  if (!dvdnav_is_domain_vts(ctx->nav)) return true;
  return dvdnav_current_title_info(ctx->nav, &title, &part) != DVDNAV_STATUS_OK || title != ctx->current_title;
}

int32_t current_program_chain(DVDContext* ctx) {
  int32_t title = 0;
  int32_t pgc = 0;
  int32_t program = 0;
  if (!ctx || !ctx->nav || dvdnav_current_title_program(ctx->nav, &title, &pgc, &program) != DVDNAV_STATUS_OK) return 0;
  return pgc;
}

void restart_program_chains(DVDContext* ctx) {
  std::memset(ctx->visited_pgcs, 0, sizeof ctx->visited_pgcs);
  ctx->current_pgc = current_program_chain(ctx);
  visit_program_chain(ctx, ctx->current_pgc);
  // A title plays its chains in the order its parts name them: after a seek into a
  // later one, coming back to an earlier one is a loop, as if it had been read.
  const int32_t current = chain_index_of_pgc(ctx, ctx->current_pgc);
  for (int32_t i = 0; i < current; ++i) visit_program_chain(ctx, ctx->chains[static_cast<size_t>(i)].pgc);
}

bool visit_program_chain(DVDContext* ctx, int32_t pgc) {
  if (pgc < 0 || pgc >= kDvdProgramChainBits) return true;  // outside what a disc numbers: not tracked
  uint64_t& word = ctx->visited_pgcs[pgc / 64];
  const uint64_t bit = uint64_t{1} << (pgc % 64);
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

int32_t chain_index_of_pgc(const DVDContext* ctx, int32_t pgc) {
  for (size_t i = 0; i < ctx->chains.size(); ++i)
    if (ctx->chains[i].pgc == pgc) return static_cast<int32_t>(i);
  return -1;
}

int32_t chain_index_at_byte(const DVDContext* ctx, int64_t offset) {
  int32_t found = ctx->chains.empty() ? -1 : 0;
  for (size_t i = 1; i < ctx->chains.size(); ++i)
    if (ctx->chains[i].first_byte <= offset) found = static_cast<int32_t>(i);
  return found;
}

int64_t chain_first_byte(const DVDContext* ctx) {
  return ctx->chain_index >= 0 && static_cast<size_t>(ctx->chain_index) < ctx->chains.size()
             ? ctx->chains[static_cast<size_t>(ctx->chain_index)].first_byte
             : 0;
}

int64_t chain_first_tick(const DVDContext* ctx) {
  return ctx->chain_index >= 0 && static_cast<size_t>(ctx->chain_index) < ctx->chains.size()
             ? ctx->chains[static_cast<size_t>(ctx->chain_index)].first_tick
             : 0;
}

bool reopen_dvd_context(DVDContext* ctx) {
  if (!ctx) return false;
  if (ctx->nav && dvdnav_close(ctx->nav) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at close:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  ctx->nav = nullptr;
  dvdnav_t* nav = nullptr;
  if (open_nav(&nav, ctx->root_path.c_str()) != DVDNAV_STATUS_OK) {
    log_open_failure(nav);
    return false;
  }
  ctx->nav = nav;
  if (!set_navigation_flags(ctx->nav)) return false;
  if (ctx->current_title < 1) {
    ctx->stopped = true;
  } else {
    if (!play_title(ctx, ctx->current_title)) return false;
    ctx->stopped = false;
  }
  ctx->pending = 0;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  return true;
}

bool get_next_block_local(dvdnav_t* nav, uint8_t* dest, int32_t* event, int32_t* len) {
  if (!nav || !dest || !event || !len) return false;
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    uint8_t* block = dest;
    dvdnav_status_t status;
    {
      std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
      status = dvdnav_get_next_cache_block(nav, &block, event, len);
    }
    if (status != DVDNAV_STATUS_OK) continue;
    // A block from the read-ahead cache is copied out so that every caller finds it in `dest`.
    if (block != dest) {
      std::memcpy(dest, block, kDvdBlockSize);
      dvdnav_free_cache_block(nav, block);
    }
    return true;
  }
  return false;
}

bool skip_to_cell_and_nav(DVDContext* ctx, bool wait_cell_change, bool wait_nav_packet) {
  if (!ctx || ctx->read_state != DVD_READ_NEED_BLOCK) return false;
  while (!ctx->stopped && (wait_cell_change || wait_nav_packet)) {
    int32_t event = 0;
    int32_t len = 0;
    if (!next_event(ctx, &event, &len, false)) {
      VLOG(11) << "Error at get_next_block_local:" << nav_error_text(ctx->nav) << "\n";
      return false;
    }
    switch (event) {
      case DVDNAV_CELL_CHANGE:
        if (navigation_left_title(ctx)) {
          // What follows is another title's or a menu's: the title has ended.
          ctx->read_state = DVD_READ_TITLE_ENDED;
          break;
        }
        take_cell_change(ctx);
        wait_cell_change = false;
        break;
      case DVDNAV_NAV_PACKET:
        if (take_nav_packet_time(ctx))
          wait_nav_packet = false;
        else
          ctx->read_state = DVD_READ_TITLE_ENDED;
        break;
      default:
        break;  // blocks are passed over; next_event took the rest
    }
    if (ctx->read_state != DVD_READ_NEED_BLOCK) break;
  }
  return ctx->read_state == DVD_READ_NEED_BLOCK && !ctx->stopped;
}
