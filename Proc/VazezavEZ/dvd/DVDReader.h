// DVDReader: what a whole disc holds, for the host.
//
// The reader opens the disc once, as a title input with no title selected, and
// answers the structure queries from that input's navigation context. For a
// full description of chosen titles (ExtractTitleInfo) it moves the same input
// from title to title, builds a ParserDVD over it each time and takes one
// preview picture through the two host services it was given.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Proc/DVDReader.h"
#include "Proc/DVDTitleFacts.h"
#include "Services/PreviewServices.h"
#include "dvd/FormatContextInputDVD.h"

namespace Talvek::Proc {

class DVDReader : public virtual IDVDReader, public virtual IDVDTitleFacts {
 public:
  // Throws the title input's ParserException when the disc cannot be opened.
  DVDReader(const ioPath& discPath, boost::intrusive_ptr<ISourceFactory> sourceFactory,
            boost::intrusive_ptr<IPreviewFactory> previewFactory);
  ~DVDReader() override;
  DVDReader(const DVDReader&) = delete;
  DVDReader& operator=(const DVDReader&) = delete;

  long AddRef() override;
  long GetRefCount() const override;
  long Release() override;

  bool IsScrambled() override;
  int64_t GetTotalDuration() override;
  int GetTitleCount() override;
  int64_t GetTitleDuration(int title) override;
  int GetChapterCount(int title) override;
  ioPath GetTitlePath(unsigned title) override;
  bool ExtractTitleInfo(const std::vector<unsigned int>& titles, int positionPercent, int64_t maxPosition,
                        boost::function<void(IDVDTitleInfo&)> callback) override;
  bool GetTitleFacts(int title, DVDTitleFacts& facts) override;
  bool GetChapterStarts(int title, std::vector<int64_t>& starts) override;

  uint32_t ObjectCount() const { return objectCount; }

 private:
  const NavigationClient* Navigation() const { return discInput ? discInput->Navigation() : nullptr; }
  // The disc's navigation for a query about `title`; null without one or for a title the disc has not.
  NavigationClient* NavigationOf(int title);
  // One title's record, filled from a parser over it and a preview of its main video
  // stream; the parser, which the caller releases after the record has been handed on.
  boost::intrusive_ptr<IParser> DescribeTitle(IDVDTitleInfo& info, int positionPercent, int64_t maxPosition);

  RefCountImpl refCount;
  boost::shared_ptr<AVFormatContextInputDVD> discInput;
  ioPath discPath;
  boost::intrusive_ptr<ISourceFactory> sourceFactory;
  boost::intrusive_ptr<IPreviewFactory> previewFactory;
  uint32_t objectCount = 0;
};

}  // namespace Talvek::Proc
