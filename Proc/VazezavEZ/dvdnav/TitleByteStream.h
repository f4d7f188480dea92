// The byte stream through which libavformat reads a DVD title: the read and
// seek callbacks of the title's custom IO context. The opaque pointer is the
// title's DVDContext. Both are plain functions that never throw.
#pragma once

#include <cstdint>

// Up to `size` bytes of the title's program stream; 0 at its end, -1 when the
// navigation is missing or has stopped.
int read_title_data(void* opaque, uint8_t* buffer, int size);

// SEEK_SET to a byte offset (the answer is where the navigation landed, a
// multiple of the block size) or AVSEEK_SIZE; -1 for anything else or on failure.
int64_t seek_title_data(void* opaque, int64_t offset, int whence);
