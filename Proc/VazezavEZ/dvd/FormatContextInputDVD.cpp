#include "dvd/FormatContextInputDVD.h"

#include <boost/filesystem/path.hpp>
#include <climits>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "Core/Files.h"
#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "dvd/TitlePath.h"

using namespace Talvek;

namespace {

// One block: the packets' times are rebuilt from the navigation time of the block
// being read, so libavformat must not read ahead of the packet it hands out. With
// a buffer of many blocks the navigation runs that far ahead and a frame read
// after a seek is stamped later than the same frame read from the start.
constexpr int kReadBufferSize = kDvdBlockSize;

// The name libavformat records for the title: the disc root in generic form, UTF-8.
std::string RecordedName(const char* root) {
  try {
    return Core::Utf8FromWstring(boost::filesystem::path(root).generic_wstring());
  } catch (const std::exception&) {
    return root;  // bytes the locale cannot convert: the name is only recorded, keep them
  }
}

}  // namespace

AVFormatContextInputDVD::AVFormatContextInputDVD(const ioPath& path) {
  context = nullptr;
  const std::string narrow = path.path().string();
  if (narrow.find('?') != std::string::npos)
    Proc::ThrowParserException(VZ_HERE, "Can't open path with utf8",
                               Proc::ErrorEntries().Filename(path.utf8string()).Code(TRANSCODING_ERROR_NARROW_PATH));

  Proc::TitlePath parsed;
  if (!Proc::TitlePath::Parse(narrow, &parsed, kDvdPathLength) || !parsed.angleValid)
    Proc::ThrowParserException(VZ_HERE, "Incorrect format of path", Proc::ErrorEntries().Filename(path.utf8string()));
  const int title = static_cast<int>(parsed.title);

  // A disc that does not open is "Can't open DVD"; one that could not even be tried
  // (no descriptor or process to be had for its helper) says why.
  std::string why;
  navigation = NavigationClient::Open(parsed.disc.c_str(), title, &why);
  if (!navigation)
    Proc::ThrowParserException(VZ_HERE, why.empty() ? "Can't open DVD" : "Can't open DVD (" + why + ")",
                               Proc::ErrorEntries().Filename(path.utf8string()).Code(TRANSCODING_ERROR_CANT_OPEN));

  OpenTitle(static_cast<unsigned>(title), parsed.angle);
}

AVFormatContextInputDVD::~AVFormatContextInputDVD() { CloseTitle(); }

void AVFormatContextInputDVD::CloseTitle() {
  if (context) Proc::InputContextDeleter{}(context);
  context = nullptr;
  io.reset();
}

void AVFormatContextInputDVD::OpenTitle(unsigned title, unsigned angle) {
  CloseTitle();
  if (title == 0) return;

  NavigationClient* dvd = navigation.get();
  const std::string root = dvd->RootPath();
  // Always from the title's start, also when it is current already: an earlier reader
  // of it (a preview, a finished parser) leaves the navigation wherever it stopped.
  // An angle the title does not have fails the title: it has no such pictures.
  if (title > static_cast<unsigned>(INT_MAX) || !dvd->RestartTitle(static_cast<int>(title), static_cast<int>(angle)))
    Proc::ThrowParserException(
        VZ_HERE, "Can't open title",
        Proc::ErrorEntries().Filename(root).Stream(static_cast<int>(title)).Code(TRANSCODING_ERROR_CANT_OPEN));

  Proc::FormatContextPtr format(avformat_alloc_context());
  if (!format) Proc::ThrowMemoryException(VZ_HERE, "Unable to allocate memory for context", sizeof(AVFormatContext));

  Proc::BufferPtr buffer(static_cast<uint8_t*>(av_malloc(kReadBufferSize)));
  if (!buffer) Proc::ThrowMemoryException(VZ_HERE, "Unable to allocate memory for read buffer", kReadBufferSize);

  Proc::IOContextPtr titleIo(avio_alloc_context(buffer.get(), kReadBufferSize, 0, dvd, &NavigationClient::Read, nullptr,
                                                &NavigationClient::Seek));
  if (!titleIo)
    Proc::ThrowMemoryException(VZ_HERE, "Unable to allocate memory for IOContext struct", sizeof(AVIOContext));
  buffer.release();  // the IO context holds it now
  format->pb = titleIo.get();

  const AVInputFormat* mpeg = av_find_input_format("mpeg");
  const std::string name = RecordedName(root.c_str());
  // avformat_open_input frees the context itself when it fails.
  AVFormatContext* opened = format.release();
  const int result = avformat_open_input(&opened, name.c_str(), mpeg, nullptr);
  if (result < 0)
    Proc::ThrowParserException(
        VZ_HERE,
        "Can't open dvd: path is absent or you haven't access rights (" + GetErrorDescriptionFFMPEG(result) + ")",
        Proc::ErrorEntries().Stream(static_cast<int>(title)).Filename(root).Code(TRANSCODING_ERROR_CANT_OPEN));
  context = opened;
  io = std::move(titleIo);
}
