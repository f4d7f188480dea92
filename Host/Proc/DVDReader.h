// The interface a plug-in implements to describe a whole DVD, and the record it
// reports each described title with.
#pragma once

#include <boost/exception_ptr.hpp>
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Conf/Format.h"
#include "Core/RefCount.h"
#include "Core/ioPath.h"

namespace Talvek::Proc {

struct IDVDTitleInfo {
  explicit IDVDTitleInfo(boost::exception_ptr error = boost::exception_ptr()) : error(error) {}

  unsigned title = 0;
  ioPath path;
  int64_t duration = 0;
  boost::intrusive_ptr<Conf::IFormatFile> format;
  std::vector<boost::intrusive_ptr<Conf::IFormatCodec>> streams;
  boost::intrusive_ptr<IRefCountable> preview;
  boost::exception_ptr error;
  bool isLast = true;
};

class IDVDReader : public virtual IRefCountable {
 public:
  // Markers of a DVD title path: DVD_PATH_PREFIX + disc + DVD_TITLE_PREFIX + number.
  static const std::string DVD_PATH_PREFIX;
  static const std::string DVD_TITLE_PREFIX;

  virtual bool IsScrambled() = 0;
  virtual int64_t GetTotalDuration() = 0;  // microseconds
  virtual int GetTitleCount() = 0;
  virtual int64_t GetTitleDuration(int title) = 0;  // microseconds
  virtual int GetChapterCount(int title) = 0;
  virtual ioPath GetTitlePath(unsigned title) = 0;
  virtual bool ExtractTitleInfo(const std::vector<unsigned int>& titles, int positionPercent, int64_t maxPosition,
                                boost::function<void(IDVDTitleInfo&)> callback) = 0;
};

}  // namespace Talvek::Proc
