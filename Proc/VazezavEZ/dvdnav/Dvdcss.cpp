/*
 * Loads libdvdcss at run time and asks it whether a disc is scrambled; without a usable library,
 * queries answer NoHandle.
 */
#include "dvdnav/Dvdcss.h"

#include <dlfcn.h>

#include <cstdlib>

DvdcssLibrary::DvdcssLibrary(const char* file) {
  if (!file || !*file) return;
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
  open_ = reinterpret_cast<Open>(dlsym(handle_, "dvdcss_open"));
  isScrambled_ = reinterpret_cast<IsScrambled>(dlsym(handle_, "dvdcss_is_scrambled"));
  close_ = reinterpret_cast<Close>(dlsym(handle_, "dvdcss_close"));
  // All three or nothing: Query tests handle_ alone before calling through the pointers.
  if (!open_ || !isScrambled_ || !close_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

DvdcssLibrary::~DvdcssLibrary() {
  if (handle_) dlclose(handle_);
}

DvdcssLibrary::Answer DvdcssLibrary::Query(const std::string& target) const {
  if (!handle_) return Answer::NoHandle;
  void* css = open_(target.c_str());
  // A target that would not open answers like a missing library, which lets the caller try another
  // path.
  if (!css) return Answer::NoHandle;
  const bool scrambled = isScrambled_(css) > 0;
  close_(css);
  return scrambled ? Answer::Scrambled : Answer::NotScrambled;
}

const DvdcssLibrary& ProcessDvdcss() {
  // Loaded on the first call, so later changes to the variable have no effect.
  static const DvdcssLibrary library([] {
    const char* file = std::getenv(kDvdcssLibraryVariable);
    return file && *file ? file : "libdvdcss.so.2";
  }());
  return library;
}

bool dvd_disc_reads_scrambled(const DvdcssLibrary& library, const std::string& root, const std::string& given) {
  DvdcssLibrary::Answer answer = library.Query(root);
  // NotScrambled for the root is final. Two NoHandle answers give false, so false can also mean
  // unknown.
  if (answer == DvdcssLibrary::Answer::NoHandle) answer = library.Query(given);
  return answer == DvdcssLibrary::Answer::Scrambled;
}
