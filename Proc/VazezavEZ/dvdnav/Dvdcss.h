// libdvdcss, loaded at run time and used only to learn whether a disc is
// scrambled. The library is not always installed; without it no disc reads as
// scrambled.
//
// The process loads the file named by the environment variable
// VAZEZAV_DVDCSS_LIBRARY when it is set, else libdvdcss.so.2 from the loader's
// search path. libdvdread looks for libdvdcss by its own soname only, so the
// variable never changes how discs are read.
#pragma once

#include <string>

class DvdcssLibrary {
 public:
  // Loads `file`; a library that cannot be loaded or lacks a needed symbol is treated as absent.
  explicit DvdcssLibrary(const char* file);
  ~DvdcssLibrary();
  DvdcssLibrary(const DvdcssLibrary&) = delete;
  DvdcssLibrary& operator=(const DvdcssLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }

  enum class Answer { NoHandle, NotScrambled, Scrambled };
  Answer Query(const std::string& target) const;

 private:
  using Open = void* (*)(const char*);
  using IsScrambled = int (*)(void*);
  using Close = int (*)(void*);

  void* handle_ = nullptr;
  Open open_ = nullptr;
  IsScrambled isScrambled_ = nullptr;
  Close close_ = nullptr;
};

constexpr char kDvdcssLibraryVariable[] = "VAZEZAV_DVDCSS_LIBRARY";

// The process's library, loaded on first use and kept until exit.
const DvdcssLibrary& ProcessDvdcss();

// The scrambling query of a disc: its root first, the path as given when the root gives no handle.
bool dvd_disc_reads_scrambled(const DvdcssLibrary& library, const std::string& root, const std::string& given);
