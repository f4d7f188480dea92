// An interrupted probe leaves no temporary files behind.
//
// Every signal that ends the probe - SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ, SIGABRT, a fault: any whose action is still the default one, ending
// the process - first removes the temporary files still listed, the host
// library's (UTF-8 copies of UTF-16 inputs) and the probe's own files under a
// temporary name (a remux's partial file, a page or a picture before it is
// renamed into place). Then the process ends as it would have without the
// handler, by the same signal. An ignored signal ends nothing and is left
// alone (nohup's SIGHUP); so is one a sanitizer already handles.
//
// The probe lists such a file with a ListedTempFile. The names are kept in a
// fixed table that the handler reads without a lock, and a file is made and
// listed with the signals held (FatalSignalsHeld), so that no signal finds the
// file made but not listed yet, or listed under a name no longer its own.
#pragma once

#include <csignal>
#include <string>

namespace VazezavProbe {

// Installs the handler. Call once, before any thread starts.
void RemoveTempFilesOnSignal();

// Holds back, on this thread, the signals the handler takes that come from
// outside (not the faults an instruction raises); they are delivered when the
// object goes. A handler that runs on another thread meanwhile waits for it.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// While listed, `path` is removed by a signal that ends the probe; otherwise
// its owner removes or renames the file itself. A relative path is taken from
// the current folder, which the probe never changes. A path longer than
// PATH_MAX, or more files at once than the table holds, go unlisted.
class ListedTempFile {
 public:
  ListedTempFile() = default;
  explicit ListedTempFile(const std::string& path) { List(path); }
  ~ListedTempFile() { Unlist(); }
  ListedTempFile(const ListedTempFile&) = delete;
  ListedTempFile& operator=(const ListedTempFile&) = delete;

  void List(const std::string& path);
  // No longer removed at a signal: the file is gone, or has its final name.
  void Unlist();

 private:
  int slot_ = -1;
};

}  // namespace VazezavProbe
