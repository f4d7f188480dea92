// What the two sides of the navigation helper boundary both speak, without
// libdvdnav: the sizes of a disc and its title table, how a read of a title
// ends, what a seek of it asks, and the tables a title's streams are labelled
// from. The plug-in (dvd/) and the helper (dvdnav/) include this.
#pragma once

#include <cstdint>

constexpr int kDvdBlockSize = 2048;     // one DVD sector; navigation positions count these
constexpr int kDvdPathLength = 2048;    // the longest disc path kept; longer ones are cut
constexpr int kDvdTitleTableSize = 99;  // titles 1 to 99

struct TitleEntry {
  int64_t duration;       // microseconds; 0 unknown
  int32_t chapter_count;  // 0 unknown
  int32_t angle_count;    // of its angle blocks, as the disc's title table gives it; 0 unknown
};

// Why a read of the title's blocks gave nothing more.
enum class ReadEnd : int32_t {
  More = 0,        // nothing ended: the read was served
  TitleEnded = 1,  // the title's own content is over (its chain ended, or the navigation left it or got nowhere)
  ReadFailed = 2,  // libdvdnav could not fetch a block
  Stopped = 3,     // the navigation stopped, or there is none: nothing comes before a seek
};

// What a seek of the title's byte stream asks: a move to an offset, counted as
// lseek counts it, or the title's size.
enum class Whence : int32_t {
  Set = 0,
  Current = 1,
  End = 2,
  Size = 3,
};

constexpr int kDvdStreamNumbers = 255;     // audio and subpicture stream numbers 0..254 are counted
constexpr int kDvdAudioNumbers = 256;      // the audio table's keys (DvdAudioKey)
constexpr int kDvdSubpictureNumbers = 64;  // subpicture stream numbers 0..63 are asked for
constexpr int kDvdDiscTitleLength = 255;   // the longest disc title kept
constexpr int kDvdPaletteSize = 16;        // colours in a program chain's table
constexpr int kDvdMostChapters = 99;       // a described title's parts are 1 to 99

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

// Whether a stream's language code (two letters, the first in the high byte) names
// a language: a disc without one leaves filler bytes there (often 0xFFFF).
constexpr bool IsDvdLanguageCode(uint16_t code) {
  const auto letter = [](unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return letter(code >> 8) && letter(code & 0xFF);
}

// What the information files say of a title without playing it, as a listing of
// the disc shows it: the title set's picture shape and the streams the title's
// first program chain offers (in logical order), each with its language.
constexpr int kDvdAudioStreams = 8;                                      // logical audio streams 0..7
constexpr int kDvdSubpictureStreams = 32;                                // logical subpicture streams 0..31
enum class DvdAspect : uint8_t { Unknown = 0, Standard = 1, Wide = 2 };  // 4:3, 16:9
enum class DvdAudioFormat : uint8_t { Unknown = 0, Ac3 = 1, Mpeg1 = 2, Mpeg2 = 3, Lpcm = 4, Dts = 5 };
struct TitleAttributes {
  struct Audio {
    uint16_t language = 0;  // two letters, the first in the high byte; 0 unknown
    DvdAudioFormat format = DvdAudioFormat::Unknown;
    uint8_t channels = 0;  // 0 unknown
  };
  DvdAspect aspect = DvdAspect::Unknown;
  uint8_t audioCount = 0;  // 0..kDvdAudioStreams
  Audio audio[kDvdAudioStreams];
  uint8_t subpictureCount = 0;  // 0..kDvdSubpictureStreams
  uint16_t subpictures[kDvdSubpictureStreams] = {};
};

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
  int32_t audioCount = -1;  // of kDvdStreamNumbers, those that name a stream; -1 unknown
  int32_t subpictureCount = -1;
  Audio audio[kDvdAudioNumbers];
  Subpicture subpictures[kDvdSubpictureNumbers];
  // The program chain's colour table, which its subpictures pick their four colours
  // from: entries of 0x00YYCrCb (luma, then the red and the blue difference), as the
  // disc stores them.
  bool paletteKnown = false;
  uint32_t palette[kDvdPaletteSize] = {};
  bool discTitleKnown = false;
  char discTitle[kDvdDiscTitleLength + 1] = {};
};
