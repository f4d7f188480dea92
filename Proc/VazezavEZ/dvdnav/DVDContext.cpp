#include "dvdnav/DVDContext.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "dvdnav/DVDTime.h"
#include "dvdnav/DiscPath.h"
#include "dvdnav/Dvdcss.h"
#include "dvdnav/NavigationEvents.h"
#include "dvdnav/ScrambledDiscs.h"
#include "dvdnav/TitleTable.h"

namespace {

constexpr int64_t kMeasureByteLimit = 15000000;
constexpr int kFetchAttempts = 5;
constexpr int kStreamNumbers = 255;    // stream numbers 0..254 are asked for
constexpr int32_t kRetiredEvent = 11;  // a code libdvdnav no longer sends
constexpr int32_t kLastKnownEvent = DVDNAV_WAIT;

// libdvdread finds a file inside a disc image with strtok, whose place in the path
// is one variable for the whole process: two lookups on two threads at once walk
// each other's paths, and a title then fails to open or reads the wrong file.
// Every libdvdnav call that may open a file of the disc (opening, a reset, playing
// a title, a block read that enters another title set, describing chapters)
// holds this; nothing else in the process is known to call strtok.
std::mutex& dvd_file_lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}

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

// Steps that may fail after the handle is open; the caller closes and frees on false.
bool prepare_navigation(DVDContext* ctx, int title) {
  if (!set_navigation_flags(ctx->nav)) return false;
  if (dvdnav_get_number_of_titles(ctx->nav, &ctx->title_count) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at get_number_of_titles:" << nav_error_text(ctx->nav) << "\n";
    ctx->title_count = 0;
    return false;
  }
  if (title > 0 && play_title(ctx, title) != 1) {
    VLOG(11) << "Error at play_title:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  return true;
}

void log_reading_message(void*, dvd_logger_level_t level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (level == DVD_LOGGER_LEVEL_ERROR)
    VLOG(11) << "libdvdread: " << text;
  else
    VLOG(41) << "libdvdread: " << text;
}

const dvd_logger_cb kReadingLogger = {log_reading_message};

struct IfoCloser {
  void operator()(ifo_handle_t* ifo) const { ifoClose(ifo); }
};
using Ifo = std::unique_ptr<ifo_handle_t, IfoCloser>;

struct ReaderCloser {
  void operator()(dvd_reader_t* dvd) const { DVDClose(dvd); }
};

constexpr int kTitleSetNumbers = 100;  // title sets 1..99

// The disc's information files as libdvdread reads them: the video manager's, and
// each title set's once asked for. They hold what libdvdnav does not tell (whole
// playback times, every display's subpicture stream). The file lookup lock is held
// for the object's life, since libdvdread finds files inside an image with strtok.
class InfoFiles {
 public:
  explicit InfoFiles(const char* root)
      : lookups_(dvd_file_lookup_mutex()), dvd_(DVDOpen2(nullptr, &kReadingLogger, root)) {
    if (dvd_) manager_.reset(ifoOpen(dvd_.get(), 0));
  }

  int TitleCount() const { return manager_ && manager_->tt_srpt ? manager_->tt_srpt->nr_of_srpts : 0; }
  // Title `title` (1-based) as the manager lists it; null beyond TitleCount().
  const title_info_t* Title(int title) const {
    return title >= 1 && title <= TitleCount() ? &manager_->tt_srpt->title[title - 1] : nullptr;
  }
  // The title set that holds title `title`; null when it cannot be read.
  const ifo_handle_t* TitleSetOf(int title) {
    const title_info_t* info = Title(title);
    const int set = info ? info->title_set_nr : 0;
    if (set < 1 || set >= kTitleSetNumbers) return nullptr;
    if (!tried_[set]) {
      sets_[set].reset(ifoOpen(dvd_.get(), set));
      tried_[set] = true;
    }
    return sets_[set].get();
  }

 private:
  std::lock_guard<std::mutex> lookups_;  // first in, last out: it outlives every read
  std::unique_ptr<dvd_reader_t, ReaderCloser> dvd_;
  Ifo manager_;
  Ifo sets_[kTitleSetNumbers];
  bool tried_[kTitleSetNumbers] = {};
};

// A title plays its program chains through; each lasts the playback time the chain
// records (its cells, without stills). -1 when the title set does not describe it.
int64_t title_playback_ticks(const ifo_handle_t* vts, const title_info_t& info) {
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return -1;
  if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return -1;
  const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
  const pgcit_t& chains = *vts->vts_pgcit;
  std::vector<uint16_t> counted;
  int64_t ticks = 0;
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const uint16_t pgcn = parts.ptt[p].pgcn;
    if (pgcn < 1 || pgcn > chains.nr_of_pgci_srp || !chains.pgci_srp[pgcn - 1].pgc) return -1;
    if (std::find(counted.begin(), counted.end(), pgcn) != counted.end()) continue;
    counted.push_back(pgcn);
    ticks += dvd_time_to_ticks(chains.pgci_srp[pgcn - 1].pgc->playback_time);
  }
  return ticks;
}

// Every title's playback time in 90 kHz ticks, -1 where unknown. libdvdnav's own
// description of a title leaves out cells of a chapter made of several, so such a
// title comes out short; the information files hold the real figure.
std::vector<int64_t> read_playback_ticks(const char* root, int count) {
  std::vector<int64_t> ticks(count, -1);
  InfoFiles files(root);
  const int listed = std::min(count, files.TitleCount());
  for (int t = 1; t <= listed; ++t) ticks[t - 1] = title_playback_ticks(files.TitleSetOf(t), *files.Title(t));
  return ticks;
}

void describe_titles(DVDContext* ctx) {
  const int described = std::min(ctx->title_count, kDvdTitleTableSize);
  const std::vector<int64_t> playback = read_playback_ticks(ctx->root_path, described);
  for (int t = 1; t <= described; ++t) {
    TitleDescription description;
    description.partsKnown = dvdnav_get_number_of_parts(ctx->nav, t, &description.parts) == DVDNAV_STATUS_OK;
    if (description.partsKnown && description.parts < kDvdMaxPartCount) {
      uint64_t* times = nullptr;
      description.described = true;
      std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
      description.chapters = dvdnav_describe_title_chapters(ctx->nav, t, &times, &description.durationTicks);
      free(times);
      if (playback[t - 1] > 0) description.durationTicks = static_cast<uint64_t>(playback[t - 1]);
    }
    if (!apply_title_description(description, title_entry(ctx, t), &ctx->total_duration))
      VLOG(10) << "Error at open:" << nav_error_text(ctx->nav) << "\n";
  }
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
    if (play_title(ctx, t) == 1 && entry->duration != 0) {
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

}  // namespace

DVDContext* open_dvd_context(const char* path, int title) {
  std::lock_guard<std::recursive_mutex> lock(dvd_context_mutex());
  const DiscPaths paths = dvd_disc_paths(path);
  const bool queryScrambled = dvd_disc_reads_scrambled(ProcessDvdcss(), paths.root, paths.given);

  auto* ctx = static_cast<DVDContext*>(av_malloc(sizeof(DVDContext)));
  if (!ctx) {
    VLOG(11) << "Can't allocated memory for DVDContext\n";
    return nullptr;
  }
  std::memset(ctx, 0, sizeof *ctx);
  ctx->nav = nullptr;
  ctx->title_size = -1;
  ctx->furthest_position = -1;

  ctx->nav = open_navigation(paths);
  if (!ctx->nav || !prepare_navigation(ctx, title)) {
    if (ctx->nav) dvdnav_close(ctx->nav);
    av_free(ctx);
    return nullptr;
  }

  const size_t rootLength = std::min(paths.root.size(), sizeof ctx->root_path - 1);
  std::memcpy(ctx->root_path, paths.root.data(), rootLength);
  ctx->root_path[rootLength] = '\0';
  ctx->last_cell_position = -1;
  ctx->pending = 0;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  ctx->current_title = 0;
  ctx->cell_start = 0;
  ctx->pgc_length = 0;
  ctx->current_time = -1;
  ctx->stopped = false;
  ctx->scrambled = false;
  ctx->css_scrambled = false;
  ctx->total_duration = 0;

  describe_titles(ctx);
  ctx->css_scrambled = queryScrambled;
  ctx->scrambled = remember_scrambling(dvd_disc_identity(paths.given, ctx), queryScrambled);
  if (durations_untrusted(ctx)) measure_titles(ctx, title);
  return ctx;
}

int play_title(DVDContext* ctx, int title) {
  if (!ctx || !ctx->nav || title < 1 || title > ctx->title_count) return 0;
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
    return 0;
  }
  if (dvdnav_title_play(ctx->nav, title) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at title_play:" << nav_error_text(ctx->nav) << "\n";
    return 0;
  }
  lookups.unlock();

  bool sizeKnown = false;
  bool cellSeen = false;
  int64_t bytes = 0;
  while ((!sizeKnown || !cellSeen) && bytes <= kMeasureByteLimit) {
    int32_t playing = 0;
    int32_t part = 0;
    dvdnav_current_title_info(ctx->nav, &playing, &part);
    if (playing != ctx->current_title) return 0;
    if (!sizeKnown) {
      uint32_t position = 0;
      uint32_t length = 0;
      if (dvdnav_get_position(ctx->nav, &position, &length) == DVDNAV_STATUS_OK && length >= position) {
        ctx->title_size = static_cast<int64_t>(length) * kDvdBlockSize;
        sizeKnown = true;
        continue;
      }
    }
    int32_t event = 0;
    int32_t len = 0;
    if (get_next_block_local(ctx->nav, ctx->block, &event, &len) != DVDNAV_STATUS_OK) {
      VLOG(11) << "Error getting next block: " << nav_error_text(ctx->nav) << "\n";
      return 0;
    }
    bytes += len;
    if (event == DVDNAV_CELL_CHANGE) {
      take_cell_change(ctx);
      if (entry) entry->duration = ctx->pgc_length;
      cellSeen = true;
    } else if (event == DVDNAV_STOP) {
      break;
    }
  }
  restart_program_chains(ctx);
  return sizeKnown && cellSeen ? 1 : 0;
}

int restart_title(DVDContext* ctx, int title) {
  if (!ctx) return 0;
  // A navigation that stopped is opened afresh before the title is played again.
  if (play_title(ctx, title) != 1 && !(reopen_dvd_context(ctx) && play_title(ctx, title) == 1)) return 0;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  ctx->pending = 0;
  ctx->stopped = false;
  ctx->last_cell_position = -1;
  return 1;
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
}

bool visit_program_chain(DVDContext* ctx, int32_t pgc) {
  if (pgc < 0 || pgc >= kDvdProgramChainBits) return true;  // outside what a disc numbers: not tracked
  uint64_t& word = ctx->visited_pgcs[pgc / 64];
  const uint64_t bit = uint64_t{1} << (pgc % 64);
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

bool reopen_dvd_context(DVDContext* ctx) {
  std::lock_guard<std::recursive_mutex> lock(dvd_context_mutex());
  if (!ctx) return false;
  if (ctx->nav && dvdnav_close(ctx->nav) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at close:" << nav_error_text(ctx->nav) << "\n";
    return false;
  }
  ctx->nav = nullptr;
  dvdnav_t* nav = nullptr;
  if (open_nav(&nav, ctx->root_path) != DVDNAV_STATUS_OK) {
    log_open_failure(nav);
    return false;
  }
  ctx->nav = nav;
  if (!set_navigation_flags(ctx->nav)) return false;
  if (ctx->current_title < 1) {
    ctx->stopped = true;
  } else {
    if (play_title(ctx, ctx->current_title) != 1) return false;
    ctx->stopped = false;
  }
  ctx->pending = 0;
  ctx->read_state = DVD_READ_NEED_BLOCK;
  return true;
}

int close_dvd_context(DVDContext** ctx) {
  if (!ctx) return 0;
  if (*ctx) {
    if ((*ctx)->nav && dvdnav_close((*ctx)->nav) != DVDNAV_STATUS_OK) {
      VLOG(11) << "Error at close:" << nav_error_text((*ctx)->nav) << "\n";
      return -1;
    }
    av_free(*ctx);
  }
  *ctx = nullptr;
  return 0;
}

dvdnav_status_t get_next_block_local(dvdnav_t* nav, uint8_t* dest, int32_t* event, int32_t* len) {
  dvdnav_status_t status = DVDNAV_STATUS_ERR;
  if (!nav || !dest || !event || !len) return status;
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    uint8_t* block = dest;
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
    return status;
  }
  return status;
}

int skip_to_cell_and_nav(DVDContext* ctx, bool wait_cell_change, bool wait_nav_packet) {
  if (!ctx || ctx->read_state != DVD_READ_NEED_BLOCK) return 0;
  while (!ctx->stopped && (wait_cell_change || wait_nav_packet)) {
    int32_t event = 0;
    int32_t len = 0;
    if (get_next_block_local(ctx->nav, ctx->block, &event, &len) != DVDNAV_STATUS_OK) {
      VLOG(11) << "Error at get_next_block_local:" << nav_error_text(ctx->nav) << "\n";
      return 0;
    }
    switch (event) {
      case DVDNAV_STILL_FRAME:
        dvdnav_still_skip(ctx->nav);
        break;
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
      case DVDNAV_STOP:
      case kRetiredEvent:
        ctx->stopped = true;
        ctx->read_state = DVD_READ_TITLE_ENDED;
        break;
      case DVDNAV_WAIT:
        dvdnav_wait_skip(ctx->nav);
        break;
      default:
        if (event > kLastKnownEvent) {
          ctx->stopped = true;
          ctx->read_state = DVD_READ_TITLE_ENDED;
        }
        break;
    }
    if (ctx->read_state != DVD_READ_NEED_BLOCK) break;
  }
  return ctx->read_state == DVD_READ_NEED_BLOCK && !ctx->stopped ? 1 : 0;
}

int32_t get_title_count(const DVDContext* ctx) { return ctx ? ctx->title_count : -1; }

int32_t get_chapter_count(const DVDContext* ctx, int title) {
  if (!ctx || title < 1 || title > ctx->title_count) return -1;
  const TitleEntry* entry = title_entry(ctx, title);
  return entry ? entry->chapter_count : 0;
}

int64_t get_total_duration(const DVDContext* ctx) { return ctx ? ctx->total_duration : 0; }

int64_t get_title_duration(const DVDContext* ctx, int title) {
  if (!ctx) return -1;
  if (title < 0) return ctx->pgc_length;
  if (title == 0 || title > ctx->title_count) return -1;
  const TitleEntry* entry = title_entry(ctx, title);
  return entry ? entry->duration : 0;
}

int count_audio_streams(const DVDContext* ctx) {
  if (!ctx || !ctx->nav) return -1;
  int count = 0;
  for (int n = 0; n < kStreamNumbers; ++n)
    if (dvdnav_get_audio_logical_stream(ctx->nav, static_cast<uint8_t>(n)) >= 0) ++count;
  return count;
}

int count_subtitle_streams(const DVDContext* ctx) {
  if (!ctx || !ctx->nav) return -1;
  int count = 0;
  for (int n = 0; n < kStreamNumbers; ++n)
    if (dvdnav_get_spu_logical_stream(ctx->nav, static_cast<uint8_t>(n)) >= 0) ++count;
  return count;
}

namespace {

// A title set describes at most eight logical audio streams.
constexpr int kLogicalAudioStreams = 8;

// The audio table's key (DvdAudioKey) of the MPEG stream that carries logical stream
// `stream` of the current program chain, with that stream's attributes; -1 when the
// chain does not enable it or its coding is none libavformat demuxes. The chain's
// control word names the stream's number within its coding, the title set's
// attributes the coding: dvdnav_get_audio_logical_stream reads the control word
// (it takes the logical stream and gives that number, whatever its name says).
int audio_key_of_logical_stream(dvdnav_t* nav, int stream, audio_attr_t* attributes) {
  std::memset(attributes, 0, sizeof *attributes);
  const int8_t number = dvdnav_get_audio_logical_stream(nav, static_cast<uint8_t>(stream));
  if (number < 0 || number > 7) return -1;
  if (dvdnav_get_audio_attr(nav, static_cast<uint8_t>(stream), attributes) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at get_audio_attr:" << nav_error_text(nav) << "\n";
    return -1;
  }
  switch (attributes->audio_format) {
    case 0:  // AC-3
      return 0x80 + number;
    case 2:  // MPEG-1 audio
    case 3:  // MPEG-2 audio with its extension
      return 0xC0 + number;
    case 4:  // LPCM
      return 0xA0 + number;
    case 6:  // DTS
      return 0x88 + number;
    default:
      return -1;
  }
}

}  // namespace

int get_audio_language(const DVDContext* ctx, char language[3], int audio_stream) {
  if (!ctx || !ctx->nav || !language || audio_stream < 0 || audio_stream >= kLogicalAudioStreams) return -1;
  audio_attr_t attributes;
  // A stream the program chain does not carry has no record to read.
  if (audio_key_of_logical_stream(ctx->nav, audio_stream, &attributes) < 0) return -1;
  language[0] = static_cast<char>(attributes.lang_code >> 8);
  language[1] = static_cast<char>(attributes.lang_code & 0xff);
  language[2] = '\0';
  return 0;
}

namespace {

constexpr int kLogicalSubpictureStreams = 32;
constexpr uint8_t kWideAspect = 3;  // dvdnav_get_video_aspect's 16:9

// The subpicture control words of program chain `pgcn` in title `title`'s title set;
// false when the information files do not tell them.
bool read_subpicture_controls(const char* root, int title, int pgcn, uint32_t controls[kLogicalSubpictureStreams]) {
  InfoFiles files(root);
  const ifo_handle_t* vts = files.TitleSetOf(title);
  if (!vts || !vts->vts_pgcit || pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) return false;
  const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  if (!pgc) return false;
  static_assert(sizeof pgc->subp_control == kLogicalSubpictureStreams * sizeof(uint32_t));
  std::memcpy(controls, pgc->subp_control, sizeof pgc->subp_control);
  return true;
}

// The current chain's control words when the title is 16:9 and its files tell them;
// null otherwise. A 4:3 title has one stream per logical stream.
const uint32_t* wide_subpicture_controls(DVDContext* ctx) {
  if (dvdnav_get_video_aspect(ctx->nav) != kWideAspect) return nullptr;
  int32_t title = 0, pgcn = 0, program = 0;
  if (dvdnav_current_title_program(ctx->nav, &title, &pgcn, &program) != DVDNAV_STATUS_OK || title < 1) return nullptr;
  if (title != ctx->subp_controls_title || pgcn != ctx->subp_controls_pgc) {
    ctx->subp_controls_title = title;
    ctx->subp_controls_pgc = pgcn;
    ctx->subp_controls_known = read_subpicture_controls(ctx->root_path, title, pgcn, ctx->subp_controls);
  }
  return ctx->subp_controls_known ? ctx->subp_controls : nullptr;
}

// The streams that carry a logical stream for a 16:9 title's other displays (letterbox
// and pan-scan), given its control word and the widescreen stream libdvdnav named. A
// word whose widescreen stream is not that one tells nothing: the file and the
// navigation disagree.
uint32_t other_variants(uint32_t control, int widescreen) {
  if (!(control & 0x80000000u) || static_cast<int>((control >> 16) & 0x1F) != widescreen) return 0;
  const uint32_t variants = (uint32_t{1} << ((control >> 8) & 0x1F)) | (uint32_t{1} << (control & 0x1F));
  return variants & ~(uint32_t{1} << widescreen);
}

}  // namespace

bool describe_streams(DVDContext* ctx, StreamTables* tables) {
  if (!ctx || !ctx->nav || !tables) return false;
  *tables = StreamTables{};
  tables->audioCount = count_audio_streams(ctx);
  tables->subpictureCount = count_subtitle_streams(ctx);
  for (int stream = 0; stream < kLogicalAudioStreams; ++stream) {
    audio_attr_t attributes;
    const int key = audio_key_of_logical_stream(ctx->nav, stream, &attributes);
    // Two logical streams in one MPEG stream play the same sound: the first names it.
    if (key < 0 || tables->audio[key].logical >= 0) continue;
    StreamTables::Audio& audio = tables->audio[key];
    audio.logical = static_cast<int8_t>(stream);
    audio.attributesKnown = true;
    audio.channels = attributes.channels;
    audio.sampleFrequency = attributes.sample_frequency;
    audio.language = attributes.lang_code;
  }
  const uint32_t* controls = wide_subpicture_controls(ctx);
  for (int j = 0; j < kDvdSubpictureNumbers; ++j) {
    StreamTables::Subpicture& subpicture = tables->subpictures[j];
    subpicture.logical = dvdnav_get_spu_logical_stream(ctx->nav, static_cast<uint8_t>(j));
    subpicture.language = dvdnav_spu_stream_to_lang(ctx->nav, static_cast<uint8_t>(j));
    if (controls && j < kLogicalSubpictureStreams && subpicture.logical >= 0)
      subpicture.otherVariants = other_variants(controls[j], subpicture.logical);
  }
  const char* title = nullptr;
  tables->discTitleKnown = dvdnav_get_title_string(ctx->nav, &title) == DVDNAV_STATUS_OK && title;
  if (tables->discTitleKnown) std::snprintf(tables->discTitle, sizeof tables->discTitle, "%s", title);
  return true;
}
