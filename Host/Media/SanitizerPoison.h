// ASAN_POISON_MEMORY_REGION / ASAN_UNPOISON_MEMORY_REGION: memory kept for reuse
// is poisoned while it waits, so that AddressSanitizer still reports a use after
// release. Without AddressSanitizer both do nothing.
#pragma once

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif

#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
