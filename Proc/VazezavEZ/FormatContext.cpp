#include "FormatContext.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"

using namespace Talvek;

AVFormatContextInputFF::AVFormatContextInputFF(const ioPath& path, AVDictionary** options) {
  const std::string utf8 = path.utf8string();
  AVDictionary* ownOptions = nullptr;
  AVDictionary** opening = options ? options : &ownOptions;
  av_dict_set(opening, "protocol_whitelist", "file", 0);
  const std::string url = Proc::Compat::kFileProtocol + utf8;
  // The file's reads learn of the limit through the interrupt callback, which
  // libavformat copies into the file's protocol context when it opens it.
  context = avformat_alloc_context();
  // avformat_open_input would allocate a context of its own, without the
  // callback: the zero-padding guard's limit would then stop nothing.
  if (!context) {
    av_dict_free(&ownOptions);
    ThrowCantOpen(VZ_HERE, AVERROR(ENOMEM), utf8);
  }
  context->interrupt_callback = AVIOInterruptCB{&AVFormatContextInputFF::PastReadLimit, this};
  const int result = avformat_open_input(&context, url.c_str(), nullptr, opening);
  av_dict_free(&ownOptions);
  if (result < 0) {
    // libavformat frees a half-opened context and leaves the pointer null.
    context = nullptr;
    ThrowCantOpen(VZ_HERE, result, utf8);
  }
}

std::string CantOpenDescription(int error) {
  const char* cause = "no format could read it";
  switch (error) {
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
    case AVERROR(EISDIR):
    case AVERROR(ELOOP):
    case AVERROR(ENAMETOOLONG):
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(ENXIO):
    case AVERROR(ENODEV):
      cause = "file is absent or you haven't access rights";
      break;
    case AVERROR(EMFILE):
    case AVERROR(ENFILE):
    case AVERROR(ENOMEM):
      cause = "out of system resources";
      break;
    case AVERROR(EIO):
    case AVERROR(ESTALE):
    case AVERROR(ETIMEDOUT):
      cause = "reading it failed";
      break;
    default:
      // What is left comes from the demuxers, which refuse what they cannot
      // parse with AVERROR_INVALIDDATA, AVERROR_EOF, EINVAL or ENOSYS.
      break;
  }
  return std::string("Can't open file: ") + cause + " (" + GetErrorDescriptionFFMPEG(error) + ")";
}

void ThrowCantOpen(const boost::source_location& where, int error, const std::string& filename) {
  Proc::ThrowParserException(where, CantOpenDescription(error),
                             Proc::ErrorEntries().Code(TRANSCODING_ERROR_CANT_OPEN).Filename(filename));
}

int AVFormatContextInputFF::PastReadLimit(void* self) {
  const auto* input = static_cast<const AVFormatContextInputFF*>(self);
  // The limit itself is allowed: with 1000, position 1000 reads on and 1001 interrupts. pb is
  // still null while the file is being opened.
  return input->readLimit >= 0 && input->context && input->context->pb && input->context->pb->pos > input->readLimit;
}

AVFormatContextInputFF::~AVFormatContextInputFF() {
  if (context) Proc::InputContextDeleter{}(context);
}

int64_t InputSize(AVFormatContext* context, bool isImageContainer) {
  if (!context) return 0;
  int64_t size = 0;
  if (context->pb) {
    size = avio_size(context->pb);
    // Without a known size, the current position stands in for it.
    if (size < 0) size = avio_seek(context->pb, 0, SEEK_CUR);
    if (size < 0) size = 0;
  }
  if (size == 0 && isImageContainer) size = FileSize(ioPath(Proc::Compat::Filename(context)));
  return size;
}

int64_t FileSize(const ioPath& path) {
  boost::system::error_code error;
  const boost::uintmax_t size = boost::filesystem::file_size(path.path(), error);
  // On failure file_size returns the largest uintmax_t, which the cast would turn into -1.
  return error ? 0 : static_cast<int64_t>(size);
}
