// The byte stream of the title being played: what the helper hands the plug-in
// in its Blocks replies (NavigationServer.cpp), block by block, and where a seek
// of the plug-in's input moves the navigation. The navigation packets and the
// events between the blocks are taken here and never handed out. Plain functions
// over the helper's DVDContext that never throw.
#pragma once

#include <cstdint>
#include <optional>

#include "dvdnav/DVDContext.h"

// What a read gave: bytes written, or none and why nothing more comes.
struct TitleRead {
  int bytes = 0;
  ReadEnd end = ReadEnd::More;  // More whenever bytes were written
};

// Up to `size` bytes of the title's program stream: whole blocks while a block still
// fits, else the part of one that does (the rest is handed out first next time).
TitleRead read_title_data(DVDContext* ctx, uint8_t* buffer, int size);

// Whence::Set to a byte offset (the answer is where the navigation landed, a
// multiple of the block size) or Whence::Size (the title's size); none for anything
// else, for an unknown size or on failure. A navigation that stopped is opened
// afresh first, at the title's start.
std::optional<int64_t> seek_title_data(DVDContext* ctx, int64_t offset, Whence whence);
