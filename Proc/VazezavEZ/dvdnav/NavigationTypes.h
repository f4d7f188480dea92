// What the navigation layer and its users share without libdvdnav: the sizes
// and limits of a disc, a title's entry, the block reader's states and the
// tables a title's streams are labelled from. Both sides of the helper
// process boundary include this.
#pragma once

#include <cstdint>

constexpr int kDvdBlockSize = 2048;        // one DVD sector; navigation positions count these
constexpr int kDvdPathLength = 2048;       // the longest disc path kept; longer ones are cut
constexpr int kDvdTitleTableSize = 99;     // titles 1 to 99
constexpr int32_t kDvdMaxPartCount = 100;  // a title with this many parts or more is not described
// Blocks and events fetched with no navigation packet further into the title before
// reading gives up. A video unit (one navigation packet) holds at most about a second,
// some 620 blocks at the disc's highest rate: this is over 25 s of the densest title.
constexpr int32_t kDvdNoProgressFetchLimit = 16384;
constexpr int kDvdProgramChainBits = 1024;  // a title set numbers its program chains from 1 to at most 999

struct TitleEntry {
  int64_t duration;       // microseconds; 0 unknown
  int32_t chapter_count;  // 0 unknown
};

enum DVDReadState : int32_t {
  DVD_READ_NEED_BLOCK = 0,
  DVD_READ_BLOCK_READY = 1,
  DVD_READ_TITLE_ENDED = 2,
  DVD_READ_ERROR = 3,
};

constexpr int kDvdAudioNumbers = 256;      // the audio table's keys (DvdAudioKey)
constexpr int kDvdSubpictureNumbers = 64;  // subpicture stream numbers 0..63 are asked for
constexpr int kDvdDiscTitleLength = 255;   // the longest disc title kept

// A disc numbers its audio streams per coding: AC-3 stream n rides in private
// substream 0x80 + n, DTS in 0x88 + n, LPCM in 0xA0 + n and MPEG audio in stream
// 0x1C0 + n, so the first stream of each coding is number 0. The audio table is
// keyed by that id's low byte, which names the coding and the number at once.
// The key of libavformat's id of a DVD audio stream; -1 for an id no key stands for.
constexpr int DvdAudioKey(int streamId) {
  if (streamId >= 0x1C0 && streamId <= 0x1C7) return streamId & 0xFF;
  if (streamId >= 0x80 && streamId <= 0xAF) return streamId;
  return -1;
}

// What the current title's program chain and title set say about its streams.
struct StreamTables {
  // Keyed by DvdAudioKey: the logical stream carried in that MPEG stream, and its attributes.
  struct Audio {
    int8_t logical = -1;  // the logical stream (0..7) it carries; -1: none the program chain enables
    bool attributesKnown = false;
    uint8_t channels = 0;         // as the disc codes them: channels less one
    uint8_t sampleFrequency = 0;  // 0 means 48 kHz, 1 96 kHz
    uint16_t language = 0;        // two letters, the first in the high byte; 0 unknown
  };
  struct Subpicture {
    int8_t logical = -1;  // the logical stream this number stands for; -1 none
    uint16_t language = 0;
    // Bit n: subpicture stream n carries this logical stream for another display (a
    // 16:9 title's letterbox and pan-scan variants), besides the stream `logical` names.
    uint32_t otherVariants = 0;
  };
  int32_t audioCount = -1;  // numbers that name a stream; -1 unknown
  int32_t subpictureCount = -1;
  Audio audio[kDvdAudioNumbers];
  Subpicture subpictures[kDvdSubpictureNumbers];
  bool discTitleKnown = false;
  char discTitle[kDvdDiscTitleLength + 1] = {};
};
