// glibc hands the free memory at the top of its heap back to the system once
// there is more of it than twice the largest block it has served by mmap and
// freed again (and serves by mmap whatever is larger than that block). Opening
// a file makes and frees about 2 MB of decoder state while libavformat probes
// it, just above that mark after the first input, so a probe describing inputs
// one after another gave the memory back and faulted in some 500 fresh pages
// for every input: a third of the time it took over a hundred MP4 files. Fixing
// the two marks at the largest values glibc's own adjustment would reach keeps
// that memory for the next input; the peak stays what it was.
#include "HeapTuning.h"

#include <cstdlib>  // for __GLIBC__
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace VazezavProbe {

void KeepFreedMemoryBetweenInputs() {
#if defined(__GLIBC__)
  constexpr int kMmapThreshold = 32 * 1024 * 1024;  // glibc's DEFAULT_MMAP_THRESHOLD_MAX on 64-bit
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
#endif
}

}  // namespace VazezavProbe
