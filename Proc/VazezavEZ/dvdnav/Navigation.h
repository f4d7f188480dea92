// The plug-in's navigation context: one disc, navigated by a helper process of
// its own (HelperProcess.h) that runs the navigation layer (DVDContext.h).
//
// The same plain functions and status codes as the in-process layer, over a
// typed handle: a disc or block the libraries choke on kills the helper, never
// the host, and the call then fails the way the layer's calls fail. Blocks come
// from the helper in batches, each with the navigation time it was read at, and
// are handed out one read at a time. What the helper says is checked before it is
// used. The process-wide list of scrambled discs is kept here, in the host's
// process. Nothing here throws; one thread at a time per handle.
#pragma once

#include <cstdint>
#include <string>

#include "dvdnav/NavigationTypes.h"

struct DVDNavigation;

// Null when no helper could be started or the disc does not open; a helper that
// could not be started leaves its cause in *why (a system error, say). `title` 0
// plays nothing; otherwise that title is played and measured.
DVDNavigation* open_navigation(const char* path, int title, std::string* why = nullptr);
// Stops the helper and frees the handle; *nav is cleared. Null is fine.
void close_navigation(DVDNavigation** nav);

// Plays `title` from its start for a new reader; 1 on success, 0 on failure. A
// helper lost under an earlier title is replaced by a new one first.
int restart_navigation_title(DVDNavigation* nav, int title);

// The title's byte stream as libavformat's read and seek callbacks (the opaque
// pointer is the DVDNavigation): up to `size` bytes, AVERROR_EOF or -1 at the end
// of the title (-1 once the navigation stopped), AVERROR(EIO) when the helper was
// lost (it failed, or read on far past the title's size without a move); SEEK_SET
// to a byte offset or AVSEEK_SIZE, -1 for anything else or on failure.
int read_navigation_data(void* opaque, uint8_t* buffer, int size);
int64_t seek_navigation_data(void* opaque, int64_t offset, int whence);

// False when the helper failed or holds no libdvdnav handle.
bool navigation_usable(const DVDNavigation* nav);
// The helper was lost: it died, was killed, stopped answering in time or said what
// does not hold up. Reading and seeking fail until a restart brings a new one.
bool navigation_lost(const DVDNavigation* nav);
// Why, in words; empty when it was not lost.
std::string navigation_lost_reason(const DVDNavigation* nav);
const char* navigation_root_path(const DVDNavigation* nav);
bool navigation_scrambled(const DVDNavigation* nav);
int32_t navigation_current_title(const DVDNavigation* nav);
// The helper's navigation reached a stop (the end of the program chain, say).
bool navigation_stopped(const DVDNavigation* nav);
// Microseconds within the program chain of the block last handed out; -1 unknown.
int64_t navigation_current_time(const DVDNavigation* nav);

// As get_title_count, get_chapter_count, get_total_duration and get_title_duration.
int32_t navigation_title_count(const DVDNavigation* nav);
int32_t navigation_chapter_count(const DVDNavigation* nav, int title);
int64_t navigation_total_duration(const DVDNavigation* nav);
int64_t navigation_title_duration(const DVDNavigation* nav, int title);

// The current title's stream tables and the disc's title; false when unknown.
bool navigation_stream_tables(DVDNavigation* nav, StreamTables* tables);
