// The DVD navigation context: one libdvdnav handle on one disc and what the
// title input, the title parser and the DVD reader need to know about the disc
// and the title being played.
//
// A plain record with free functions, status codes and verbose log lines:
// nothing here throws, so the libavformat callbacks built on it can run it
// straight from C code.
#pragma once

#include <dvdnav/dvdnav.h>

#include <cstdint>

#include "dvdnav/NavigationTypes.h"

// Allocated with av_malloc and freed with av_free (close_dvd_context).
struct DVDContext {
  dvdnav_t* nav;
  char root_path[kDvdPathLength + 1];  // the disc root as opened, for re-opening
  int32_t read_state;                  // a DVDReadState
  bool stopped;                        // end of the program chain or an event that cannot be used
  int32_t last_cell_position;          // sector of the last accepted cell change; -1 unknown
  int64_t total_duration;              // microseconds
  int32_t title_count;
  TitleEntry titles[kDvdTitleTableSize];  // entry t-1 describes title t
  bool scrambled;                         // libdvdcss said so, or the disc was found scrambled before in this process
  bool css_scrambled;                     // what libdvdcss said of this disc when it was opened
  int32_t current_title;                  // 0 none
  int64_t title_size;                     // bytes; -1 unknown
  int64_t cell_start;                     // 90 kHz ticks within the program chain
  int64_t pgc_length;                     // microseconds
  int64_t current_time;                   // microseconds within the program chain; -1 unknown
  int32_t pending;                        // bytes waiting at the start of block
  uint8_t block[kDvdBlockSize];
  // The bound on reading that gets nowhere (TitleByteStream.cpp): the furthest sector of
  // the title a navigation packet was seen at since the title (re)started (-1 again once
  // it ended going back within its chain), and the blocks and events fetched since that
  // position last grew.
  int32_t furthest_position;
  int32_t fetches_without_progress;
  // The program chain (number in the title set) being read, and those of the title read
  // since it (re)started: a title may run through several chains, but coming back to
  // one already read is a loop. Positions count within the current chain.
  int32_t current_pgc;
  uint64_t visited_pgcs[kDvdProgramChainBits / 64];
  // The subpicture control words of a 16:9 title's program chain, as its title set's
  // information file holds them: libdvdnav names only the widescreen stream of each
  // logical stream. Read once per chain: those of chain subp_controls_pgc of title
  // subp_controls_title (0: none read yet); subp_controls_known when the file told them.
  int32_t subp_controls_title;
  int32_t subp_controls_pgc;
  bool subp_controls_known;
  uint32_t subp_controls[32];
};

// Null on failure. `title` 0 plays nothing; otherwise that title is played and measured.
DVDContext* open_dvd_context(const char* path, int title);
// 1 when the title is playing and was measured, 0 on failure.
int play_title(DVDContext* ctx, int title);
// Plays `title` from its start for a new reader: play_title, and the block reader's state
// (read_state, pending, stopped, last cell and progress) as if nothing had been read.
// 1 on success, 0 on failure.
int restart_title(DVDContext* ctx, int title);
// True when the navigation no longer plays the current title: another title, a menu
// or no title at all.
bool navigation_left_title(DVDContext* ctx);
// The program chain the navigation stands in (0 when unknown), and the visited set
// restarted with it alone.
int32_t current_program_chain(DVDContext* ctx);
void restart_program_chains(DVDContext* ctx);
// Marks `pgc` visited; false when it had been visited already.
bool visit_program_chain(DVDContext* ctx, int32_t pgc);
// Closes and re-opens the navigation on root_path and replays the current title.
bool reopen_dvd_context(DVDContext* ctx);
// 0 when freed (and *ctx cleared) or null already; -1 when the handle would not close.
int close_dvd_context(DVDContext** ctx);

// Fetches the next block or event into `dest` (kDvdBlockSize bytes); the status of the last attempt.
dvdnav_status_t get_next_block_local(dvdnav_t* nav, uint8_t* dest, int32_t* event, int32_t* len);
// Advances to the next cell change and/or navigation packet; 1 when reading can go on.
int skip_to_cell_and_nav(DVDContext* ctx, bool wait_cell_change, bool wait_nav_packet);

int32_t get_title_count(const DVDContext* ctx);
int32_t get_chapter_count(const DVDContext* ctx, int title);
int64_t get_total_duration(const DVDContext* ctx);
// A negative title gives the current program chain's length.
int64_t get_title_duration(const DVDContext* ctx, int title);
int count_audio_streams(const DVDContext* ctx);
int count_subtitle_streams(const DVDContext* ctx);
// The language of logical audio stream `audio_stream` (0..7, as the title set lists
// them): writes a two-letter code and a terminating 0 into `language`; 0, or -1 on
// failure or when the program chain does not enable the stream.
int get_audio_language(const DVDContext* ctx, char language[3], int audio_stream);
// What the current program chain and title set say about the title's streams, and
// the disc's title; false when there is no navigation to ask. The audio table is keyed
// by the MPEG stream that carries each logical stream (DvdAudioKey).
// The context keeps the control words it reads for that (see subp_controls).
bool describe_streams(DVDContext* ctx, StreamTables* tables);
