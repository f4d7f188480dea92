/*
 * Answers questions about a disc's structure and describes chosen titles, with one disc input
 * shared by both. The structure queries read that input's navigation and do not open a title,
 * while a description moves the input to the title and builds a parser over it. Opening a title
 * closes the one before, so titles are described strictly one after another. A title that fails is
 * reported through the callback like the others, and the run goes on.
 */
#include "dvd/DVDReader.h"

#include <glog/logging.h>

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "dvd/ParserDVD.h"
#include "dvd/TitlePath.h"

namespace Talvek::Proc {

DVDReader::DVDReader(const ioPath& path, boost::intrusive_ptr<ISourceFactory> sources,
                     boost::intrusive_ptr<IPreviewFactory> previews)
    : discPath(path), sourceFactory(std::move(sources)), previewFactory(std::move(previews)) {
  // A disc path without a title marker opens the disc with no title selected.
  discInput.reset(new AVFormatContextInputDVD(ioPath(TitlePath::FormatDisc(discPath.utf8string()))));
}

// The preview factory is let go before the source factory whose sources it was given; the disc
// input, a plain member, goes after this body.
DVDReader::~DVDReader() {
  VLOG(30) << "Objects described: " << objectCount;
  previewFactory.reset();
  sourceFactory.reset();
}

long DVDReader::AddRef() { return refCount.AddRefImpl(); }
long DVDReader::GetRefCount() const { return refCount.GetRefCountImpl(); }
long DVDReader::Release() {
  // The count is kept in a local because the member is gone once the object has deleted itself.
  const long left = refCount.ReleaseImpl();
  if (left == 0) delete this;
  return left;
}

bool DVDReader::IsScrambled() { return discInput && Navigation()->Scrambled(); }

int64_t DVDReader::GetTotalDuration() { return discInput ? Navigation()->TotalDuration() : 0; }

int DVDReader::GetTitleCount() { return discInput ? Navigation()->TitleCount() : 0; }

int64_t DVDReader::GetTitleDuration(int title) { return discInput ? Navigation()->TitleDuration(title) : 0; }

int DVDReader::GetChapterCount(int title) { return discInput ? Navigation()->ChapterCount(title) : 0; }

namespace {

const char* CodecName(DvdAudioFormat format) {
  switch (format) {
    case DvdAudioFormat::Ac3:
      return "ac3";
    case DvdAudioFormat::Mpeg1:
    case DvdAudioFormat::Mpeg2:
      return "mp2";  // as libavcodec names a DVD's MPEG audio, with or without its extension
    case DvdAudioFormat::Lpcm:
      return "pcm_dvd";
    case DvdAudioFormat::Dts:
      return "dts";
    // An unknown format leaves the switch for the empty string, so the result is never null and
    // can be stored as a string.
    case DvdAudioFormat::Unknown:
      break;
  }
  return "";
}

// Two letters packed into 16 bits, the first in the high byte: 0x656E gives "en". Zero means no
// language and gives an empty string, not two NUL characters.
std::string Language(uint16_t code) {
  return code ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} : std::string();
}

}  // namespace

NavigationClient* DVDReader::NavigationOf(int title) {
  // Taken from the input itself, since Navigation() returns a pointer to const. Titles count from
  // 1, so 0 is refused below.
  NavigationClient* navigation = discInput ? discInput->Navigation() : nullptr;
  return navigation && title >= 1 && title <= GetTitleCount() ? navigation : nullptr;
}

// The facts are gathered in a local and moved out at the end, so a false return leaves the
// caller's record untouched.
bool DVDReader::GetTitleFacts(int title, DVDTitleFacts& facts) {
  NavigationClient* navigation = NavigationOf(title);
  if (!navigation) return false;
  TitleAttributes read;
  if (!navigation->Attributes(title, &read)) return false;
  DVDTitleFacts out;
  out.aspect = read.aspect == DvdAspect::Wide ? "16:9" : read.aspect == DvdAspect::Standard ? "4:3" : "";
  // A title has at least one angle, even where the navigation reports none.
  out.angles = std::max(1, static_cast<int>(navigation->AngleCount(title)));
  for (int i = 0; i < read.audioCount; ++i)
    out.audio.push_back({Language(read.audio[i].language), CodecName(read.audio[i].format), read.audio[i].channels});
  for (int i = 0; i < read.subpictureCount; ++i) out.subpictures.push_back(Language(read.subpictures[i]));
  facts = std::move(out);
  return true;
}

bool DVDReader::GetChapterStarts(int title, std::vector<int64_t>& starts) {
  NavigationClient* navigation = NavigationOf(title);
  if (!navigation) return false;
  std::vector<int64_t> read;
  if (!navigation->ChapterStarts(title, &read)) return false;
  starts = std::move(read);
  return true;
}

ioPath DVDReader::GetTitlePath(unsigned title) { return ioPath(TitlePath::Format(discPath.utf8string(), title)); }

boost::intrusive_ptr<IParser> DVDReader::DescribeTitle(IDVDTitleInfo& info, int positionPercent, int64_t maxPosition) {
  if (info.title == 0 || info.title > static_cast<unsigned>(GetTitleCount()))
    ThrowDVDReaderException(VZ_HERE, "Invalid title number");
  info.path = GetTitlePath(info.title);
  // This must come before the parser is built, since it replaces the input's format context. Title
  // 0, refused above, would only close the current title.
  discInput->OpenTitle(info.title);
  boost::intrusive_ptr<IParser> parser = CreateParserDVD(discInput);

  info.duration = parser->GetDuration();
  info.format = parser->GetFormat();
  int main = -1;
  for (unsigned s = 0; s < parser->GetStreamCount(); ++s) {
    boost::intrusive_ptr<Conf::IFormatCodec> stream = parser->GetStreamFormat(s);
    // A null format is stored too, which keeps positions in the list equal to the parser's stream
    // indexes.
    info.streams.push_back(stream);
    if (!stream || parser->GetStreamType(s) != MEDIA_TYPE_VIDEO) continue;
    const Core::Property property = stream->GetProperty();
    if (property.ChildExists(Conf::IFormatCodec::TAG_MAIN_STREAM) &&
        property[Conf::IFormatCodec::TAG_MAIN_STREAM].GetBool())
      main = static_cast<int>(s);
  }
  // Without a main video stream the record is still a success, only with no preview, and it is not
  // counted in objectCount.
  if (main < 0) return parser;

  boost::intrusive_ptr<IDemuxer> demuxer = DemuxerQueue::Create(parser);
  boost::intrusive_ptr<IStreamReader> reader = StreamReader::Create(demuxer);
  boost::intrusive_ptr<IStream> stream = reader->GetStream(static_cast<unsigned>(main));
  boost::intrusive_ptr<ISource> source = sourceFactory->CreateSource(stream);
  boost::intrusive_ptr<IPreviewSource> preview = previewFactory->CreatePreviewSource(source, ImplNames::DEFAULT);
  // Widened to 64 bits before multiplying; the division truncates, so 10 percent of 605 is 60.
  // INT64_MIN as the maximum means no limit; otherwise a position of 500 with a maximum of 300
  // becomes 300.
  int64_t position = int64_t{positionPercent} * preview->QueryDuration() / 100;
  if (maxPosition != INT64_MIN && position > maxPosition) position = maxPosition;
  preview->SetPosition(position, 0);
  preview->Process();
  info.preview = preview->TakePreview();
  ++objectCount;
  return parser;
}

// Returns true even if titles failed, and for an empty list without any callback. Failures show
// only in the records handed to the callback.
bool DVDReader::ExtractTitleInfo(const std::vector<unsigned int>& titles, int positionPercent, int64_t maxPosition,
                                 boost::function<void(IDVDTitleInfo&)> callback) {
  if (!discInput) ThrowDVDReaderException(VZ_HERE, "DVD is not opened");
  if (callback.empty()) ThrowDVDReaderException(VZ_HERE, "Callback is required opened");

  // Longest first; equal titles stay in the caller's order, and an invalid number
  // (duration -1) sinks to the end. Each duration is asked for once.
  const NavigationClient* dvd = Navigation();
  std::vector<std::pair<int64_t, unsigned>> byDuration;
  for (const unsigned title : titles) byDuration.emplace_back(dvd->TitleDuration(static_cast<int>(title)), title);
  // With durations 50, 90 and 50 for titles 1, 2 and 3, the order becomes 2, 1, 3.
  std::stable_sort(byDuration.begin(), byDuration.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<unsigned int> sorted;
  for (const auto& entry : byDuration) sorted.push_back(entry.second);

  for (size_t i = 0; i < sorted.size(); ++i) {
    // Taken from the position in the sorted list, so the final record carries the mark whether its
    // title succeeded or failed.
    const bool last = i + 1 == sorted.size();
    try {
      IDVDTitleInfo info;
      info.title = sorted[i];
      info.isLast = last;
      // The title's parser outlives the callback, which may still use what it described.
      boost::intrusive_ptr<IParser> parser = DescribeTitle(info, positionPercent, maxPosition);
      callback(info);
      // Released before the next pass, whose OpenTitle closes the context this parser was built
      // over.
      parser.reset();
    } catch (...) {
      LOG(ERROR) << boost::current_exception_diagnostic_information();
      // The callback runs inside the try as well, so an exception from it also leads here and its
      // title is reported again as failed. An exception from the call below is not caught and ends
      // the run.
      IDVDTitleInfo failed(boost::current_exception());
      failed.title = sorted[i];
      failed.path = GetTitlePath(sorted[i]);
      failed.isLast = last;
      callback(failed);
    }
  }
  return true;
}

boost::intrusive_ptr<IDVDReader> CreateDVDReader(const ioPath& discPath,
                                                 boost::intrusive_ptr<ISourceFactory> sourceFactory,
                                                 boost::intrusive_ptr<IPreviewFactory> previewFactory) {
  return boost::intrusive_ptr<IDVDReader>(new DVDReader(discPath, sourceFactory, previewFactory));
}

}  // namespace Talvek::Proc
