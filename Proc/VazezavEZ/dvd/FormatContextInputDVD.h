// The format-context holder of one DVD disc: it owns the disc's navigation
// client (and with it the client's helper process) for its whole life and, for
// one title at a time, a libavformat context that reads the title as an MPEG
// program stream through the client's read and seek callbacks.
#pragma once

#include <memory>

#include "FFmpegDeleters.h"
#include "FormatContext.h"
#include "dvd/NavigationClient.h"

class AVFormatContextInputDVD : public AVFormatContextContainer {
 public:
  // `path` is "<anything>dvd://<disc>[:title=<n>[:angle=<k>]]". Throws ParserException when the
  // path or the disc cannot be used, MemoryException when an allocation fails.
  explicit AVFormatContextInputDVD(const Talvek::ioPath& path);
  ~AVFormatContextInputDVD() override;

  // Closes the open title and opens `title` (0: close only) in angle `angle`, always
  // read from its start. Throws on failure; the object stays usable.
  void OpenTitle(unsigned title, unsigned angle = 1);

  // The disc's navigation; every title opened here reads through it.
  NavigationClient* Navigation() const { return navigation.get(); }

 private:
  void CloseTitle();

  std::unique_ptr<NavigationClient> navigation;
  // The title's custom IO context, with its read buffer; libavformat never frees it.
  Talvek::Proc::IOContextPtr io;
};
