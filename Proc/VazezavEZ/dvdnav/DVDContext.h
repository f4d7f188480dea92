// The navigation context of the helper: one libdvdnav handle on one disc and
// what the plug-in asks of the disc and the title being played.
//
// A plain record with free functions, status codes and verbose log lines:
// nothing here throws. The helper's server (NavigationServer.h) holds one; the
// title byte stream (TitleByteStream.h) reads from it, the information files
// (InfoFiles.h) describe its streams.
#pragma once

#include <dvdnav/dvdnav.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "navproto/NavigationTypes.h"

constexpr int32_t kDvdMaxPartCount = 100;  // a title with this many parts or more is not described
// Blocks and events fetched with no navigation packet further into the title before
// reading gives up. A video unit (one navigation packet) holds at most about a second,
// some 620 blocks at the disc's highest rate: this is over 25 s of the densest title.
constexpr int32_t kDvdNoProgressFetchLimit = 16384;
constexpr int kDvdProgramChainBits = 1024;  // a title set numbers its program chains from 1 to at most 999

class InfoFiles;  // InfoFiles.h
struct InfoFilesCloser {
  void operator()(InfoFiles* files) const;
};

// Where the title byte stream stands with the block in DVDContext::block.
enum DVDReadState : int32_t {
  DVD_READ_NEED_BLOCK = 0,
  DVD_READ_BLOCK_READY = 1,
  DVD_READ_TITLE_ENDED = 2,
  DVD_READ_ERROR = 3,
};

// A program chain of a title that runs through several (its first chain links on to
// the next), and where it lies on the title's one line of bytes and of time.
struct TitleChain {
  int32_t pgc = 0;         // its number in the title set
  int32_t part = 0;        // the first of the title's parts it plays (1-based)
  int64_t first_byte = 0;  // where the chain's bytes begin among the title's
  int64_t bytes = 0;       // its sectors' span, as libdvdnav's positions count it
  int64_t first_tick = 0;  // where its playback begins in the title, 90 kHz ticks
  int64_t ticks = 0;       // its playback time
};

struct DVDContext {
  DVDContext() = default;
  ~DVDContext();  // closes the handle
  DVDContext(const DVDContext&) = delete;
  DVDContext& operator=(const DVDContext&) = delete;

  dvdnav_t* nav = nullptr;
  std::string root_path;                     // the disc root as opened, for re-opening
  int32_t read_state = DVD_READ_NEED_BLOCK;  // a DVDReadState
  bool stopped = false;                      // end of the program chain or an event that cannot be used
  int32_t last_cell_position = -1;           // sector of the last accepted cell change; -1 unknown
  int64_t total_duration = 0;                // microseconds
  int32_t title_count = 0;
  TitleEntry titles[kDvdTitleTableSize] = {};  // entry t-1 describes title t
  bool css_scrambled = false;                  // what libdvdcss said of this disc when it was opened
  int32_t current_title = 0;                   // 0 none
  int32_t angle = 1;                           // of the title's angle blocks that playing it reads
  // The cell of the program chain being read (1-based, 0 unknown), and whether a
  // navigation packet of it came since it began: libdvdnav gives no position within
  // the cells of another angle than the first, which are placed from these.
  int32_t current_cell = 0;
  bool cell_nav_seen = false;
  int64_t title_size = -1;    // bytes; -1 unknown
  int64_t cell_start = 0;     // 90 kHz ticks within the title
  int64_t pgc_length = 0;     // 90 kHz ticks: the title's chains
  int64_t current_time = -1;  // 90 kHz ticks within the title; -1 unknown
  // The chains of the current title when it runs through several, in the order its
  // parts name them, and the one being read (an index; -1 for a chain they do not
  // name). Positions and times reported are then the title's: the chain's own plus
  // where it begins. Empty for a title of one chain, whose positions are the title's.
  std::vector<TitleChain> chains;
  int32_t chain_index = -1;
  int32_t pending = 0;  // bytes waiting at the start of block
  // Whether title t's times count NTSC frames (entry t-1), which libdvdnav's own
  // times for it then count at a nominal 30 a second (DVDTime.h).
  bool ntsc_frames[kDvdTitleTableSize] = {};
  uint8_t block[kDvdBlockSize] = {};
  // The bound on reading that gets nowhere (NavigationEvents.cpp): the furthest sector of
  // the title a navigation packet was seen at since the title (re)started (-1 again once
  // it ended going back within its chain), and the blocks and events fetched since that
  // position last grew.
  int32_t furthest_position = -1;
  int32_t fetches_without_progress = 0;
  // The program chain (number in the title set) being read, and those of the title read
  // since it (re)started: a title may run through several chains, but coming back to
  // one already read is a loop. Positions count within the current chain.
  int32_t current_pgc = 0;
  uint64_t visited_pgcs[kDvdProgramChainBits / 64] = {};
  // What the title set's information file holds of the program chain being read and
  // libdvdnav does not tell: its subpicture control words (libdvdnav names only the
  // widescreen stream of each logical stream of a 16:9 title) and its colour table.
  // Read once per chain: those of chain chain_info_pgc of title chain_info_title (0:
  // none read yet); chain_info_known when the file told them.
  int32_t chain_info_title = 0;
  int32_t chain_info_pgc = 0;
  bool chain_info_known = false;
  uint32_t subp_controls[32] = {};
  uint32_t palette[kDvdPaletteSize] = {};  // 0x00YYCrCb
  // The disc's information files (InfoFiles.h), each read at most once for the
  // context's life: libdvdread reads a title set's file in pieces, the more the more
  // titles it holds. Null until first asked for.
  std::unique_ptr<InfoFiles, InfoFilesCloser> info_files;
};

// Null on failure. `title` 0 plays nothing; otherwise that title is played and measured.
std::unique_ptr<DVDContext> open_dvd_context(const char* path, int title);
// True when the title is playing and was measured.
bool play_title(DVDContext* ctx, int title);
// Plays `title` from its start for a new reader: play_title, and the block reader's state
// (read_state, pending, stopped, last cell and progress) as if nothing had been read.
bool restart_title(DVDContext* ctx, int title);
// True when the navigation no longer plays the current title: another title, a menu
// or no title at all.
bool navigation_left_title(DVDContext* ctx);
// The program chain the navigation stands in (0 when unknown), and the visited set
// restarted with it alone.
int32_t current_program_chain(DVDContext* ctx);
void restart_program_chains(DVDContext* ctx);
// Marks `pgc` visited; false when it had been visited already.
bool visit_program_chain(DVDContext* ctx, int32_t pgc);
// The chain of `chains` that program chain `pgc` is (-1 when none), and the one
// that holds title byte `offset` (the last that begins at or before it).
int32_t chain_index_of_pgc(const DVDContext* ctx, int32_t pgc);
int32_t chain_index_at_byte(const DVDContext* ctx, int64_t offset);
// Where the chain being read begins among the title's bytes and in its time (0 for a
// title of one chain).
int64_t chain_first_byte(const DVDContext* ctx);
int64_t chain_first_tick(const DVDContext* ctx);
// Closes and re-opens the navigation on root_path and replays the current title.
bool reopen_dvd_context(DVDContext* ctx);

// Fetches the next block or event into `dest` (kDvdBlockSize bytes); false when
// the last of a few attempts failed too.
bool get_next_block_local(dvdnav_t* nav, uint8_t* dest, int32_t* event, int32_t* len);
// Advances to the next cell change and/or navigation packet; true when reading can go on.
bool skip_to_cell_and_nav(DVDContext* ctx, bool wait_cell_change, bool wait_nav_packet);
