// What a title's streams and playback times are, as the disc's information
// files and the current program chain tell them: libdvdnav's own answers leave
// out cells of a chapter made of several and name only the widescreen
// subpicture stream of each logical stream, so the title table's lengths and
// the stream tables are read here from the files themselves, with libdvdread; so
// are the chapters' starts (libdvdnav's miss the same cells) and the program
// chain's colour table, which libdvdnav does not tell.
//
// A context reads each file once, when first asked for it, and keeps it.
//
// Also the lock that every libdvdnav or libdvdread call that may open a file of
// the disc holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "dvdnav/DVDContext.h"

// libdvdread finds a file inside a disc image with strtok, whose place in the path
// is one variable for the whole process: two lookups on two threads at once walk
// each other's paths, and a title then fails to open or reads the wrong file.
// Every libdvdnav call that may open a file of the disc (opening, a reset, playing
// a title, a block read that enters another title set, describing chapters)
// holds this; nothing else in the process is known to call strtok.
std::mutex& dvd_file_lookup_mutex();

// What the information files tell of a title. Its playback time in 90 kHz ticks, -1
// where the files do not tell it: every cell of every chapter, stills not counted.
// ntscFrames when its first program chain's time counts NTSC frames, as libdvdnav's
// own times for it then do. And what libdvdnav's description of it
// (dvdnav_describe_title_chapters) makes of the same files: the parts it times, 0
// where it gives up on the title, and its length in libdvdnav's ticks (DVDTime.h),
// which leaves out every cell but the first of a last chapter made of several.
struct TitlePlayback {
  int64_t ticks = -1;
  bool ntscFrames = false;
  uint32_t describedParts = 0;
  uint64_t describedTicks = 0;
};
// The first `count` titles' playback, from the context's information files.
std::vector<TitlePlayback> read_title_playback(DVDContext* ctx, int count);
// Where each chapter (part) of title `title` (1-based) starts, in 90 kHz ticks from the
// start of its first, as playback goes through the title's cells; false when the files
// do not describe every part or the title has none or more than kDvdMostChapters.
bool read_chapter_starts(DVDContext* ctx, int title, std::vector<int64_t>* starts);

// The program chains title `title` plays when it runs through more than one, in the
// order its parts name them, laid end to end (TitleChain); empty for a title of one
// chain or one the files do not describe whole.
std::vector<TitleChain> read_title_chains(DVDContext* ctx, int title);

// The sector to search for so that the navigation lands on the video unit that holds
// `position` (sectors, as libdvdnav counts them in program chain `pgc` of title
// `title`). libdvdnav passes over the unit a search lands in whenever the title has
// more than one angle (that unit may be another angle's), so the search aims at the
// sector before the unit; -1 when that unit is the chain's first, which only playing
// the chain from its start reaches. `position` itself for a title of one angle or
// one the files do not describe.
int64_t angle_search_position(DVDContext* ctx, int title, int32_t pgc, int64_t position);
// The position (sectors, as libdvdnav counts them in chain `pgc` of the current
// title) of `sector` of cell `cell` (1-based) when that cell is a later one of an
// angle block, which libdvdnav does not count: where the block's first cell lies
// plus the sector's offset in its own cell, no further than the first cell's last
// sector; `sector` -1 is the cell's first. -1 when the cell is none such.
int64_t angle_cell_position(DVDContext* ctx, int32_t pgc, int32_t cell, int64_t sector);
// How many angles the manager's title table gives title `title` (1 when it does not say).
int title_angle_count(DVDContext* ctx, int title);
// What the information files say of title `title` without playing it: its title set's
// picture shape, and the audio and subpicture streams its first program chain offers
// (each with the title set's language and coding for it), as players list them; false
// when the files do not describe the title.
bool read_title_attributes(DVDContext* ctx, int title, TitleAttributes* attributes);

// Numbers 0..254 that name an audio (subpicture) stream of the current program
// chain; -1 without a navigation.
int count_audio_streams(const DVDContext* ctx);
int count_subtitle_streams(const DVDContext* ctx);
// What the current program chain and title set say about the title's streams (with the
// chain's colour table), and the disc's title; false when there is no navigation to ask.
// The audio table is keyed by the MPEG stream that carries each logical stream
// (DvdAudioKey). The context keeps what it reads of the chain's file for that (see
// chain_info_known).
bool describe_streams(DVDContext* ctx, StreamTables* tables);
