#include "FormatContext.h"

#include <boost/filesystem/operations.hpp>

#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"

using namespace Talvek;

AVFormatContextInputFF::AVFormatContextInputFF(const ioPath& path, AVDictionary** options) {
  const std::string utf8 = path.utf8string();
  // The file's reads learn of the limit through the interrupt callback, which
  // libavformat copies into the file's protocol context when it opens it.
  context = avformat_alloc_context();
  if (context) context->interrupt_callback = AVIOInterruptCB{&AVFormatContextInputFF::PastReadLimit, this};
  const int result = avformat_open_input(&context, utf8.c_str(), nullptr, options);
  if (result < 0) {
    // libavformat frees a half-opened context and leaves the pointer null.
    context = nullptr;
    Proc::ThrowParserException(VZ_HERE,
                               "Can't open file: file is absent or you haven't access rights (" +
                                   GetErrorDescriptionFFMPEG(result) + ")",
                               Proc::ErrorEntries().Code(TRANSCODING_ERROR_CANT_OPEN).Filename(utf8));
  }
}

int AVFormatContextInputFF::PastReadLimit(void* self) {
  const auto* input = static_cast<const AVFormatContextInputFF*>(self);
  return input->readLimit >= 0 && input->context && input->context->pb && input->context->pb->pos > input->readLimit;
}

AVFormatContextInputFF::~AVFormatContextInputFF() {
  if (context) avformat_close_input(&context);
}

int64_t InputSize(AVFormatContext* context, bool isImageContainer) {
  if (!context) return 0;
  int64_t size = 0;
  if (context->pb) {
    size = avio_size(context->pb);
    if (size < 0) size = avio_seek(context->pb, 0, SEEK_CUR);
    if (size < 0) size = 0;
  }
  if (size == 0 && isImageContainer) {
    boost::system::error_code error;
    const boost::uintmax_t fileSize =
        boost::filesystem::file_size(ioPath(Proc::Compat::Filename(context)).path(), error);
    size = error ? 0 : static_cast<int64_t>(fileSize);
  }
  return size;
}
