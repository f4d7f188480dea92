// ParserFF's lifecycle and the queries that only read what opening left behind.
#include "ParserFF.h"

#include <algorithm>
#include <cstring>

#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"

namespace Talvek::Proc {

bool NameContains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

bool IsAttachedPicture(const AVStream* st) { return st && (st->disposition & AV_DISPOSITION_ATTACHED_PIC); }

int BestStream(AVFormatContext* context, AVMediaType type) {
  if (!context) return -1;
  // A transport stream may carry several services: the main sound and
  // subtitles are those of the main picture's own program, where it has any.
  const int related = type == AVMEDIA_TYPE_VIDEO ? -1 : BestStream(context, AVMEDIA_TYPE_VIDEO);
  const int best = av_find_best_stream(context, type, -1, related, nullptr, 0);
  if (best < 0 || !IsAttachedPicture(context->streams[best])) return best;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == type && !IsAttachedPicture(st)) return static_cast<int>(i);
  }
  return -1;
}

PacketPtr ScratchPacket() {
  PacketPtr packet = NewPacket();
  if (!packet) ThrowMemoryException(VZ_HERE, "Can't allocate a packet", static_cast<int>(sizeof(AVPacket)));
  return packet;
}

ParserFF::ParserFF() = default;

void ParserFF::ForgetReadPositions() {
  for (StreamState& s : streams) {
    s.seekTarget = 0;
    s.lastReadDts = AV_NOPTS_VALUE;
  }
}

ParserFF::~ParserFF() {
  // The context must be closed before its temporary input file is removed.
  formatContext.reset();
  dataInput.reset();
  textCopy.reset();
}

long ParserFF::AddRef() { return refCount.AddRefImpl(); }
long ParserFF::GetRefCount() const { return refCount.GetRefCountImpl(); }
long ParserFF::Release() {
  const long left = refCount.ReleaseImpl();
  if (left == 0) delete this;
  return left;
}

bool ParserFF::ReadsFile() const {
  return dynamic_cast<const AVFormatContextInputFF*>(formatContext.Container().get()) != nullptr;
}

AVStream* ParserFF::Stream(unsigned index) const {
  AVFormatContext* context = Context();
  if (!context || index >= streamCount || index >= context->nb_streams) return nullptr;
  return context->streams[index];
}

int64_t ParserFF::GetDuration() {
  AVFormatContext* context = Context();
  return context ? context->duration : 0;
}

// A converted text reports the user's file, not the UTF-8 copy libavformat reads.
int64_t ParserFF::GetFileSize() { return isTempInput ? FileSize(inputPath) : InputSize(Context(), traits.image); }

unsigned ParserFF::GetStreamCount() { return Context() ? streamCount : 0; }

MediaType ParserFF::GetStreamType(unsigned index) {
  const AVStream* st = Stream(index);
  return MediaTypeOf(st ? st->codecpar : nullptr);
}

MediaType MediaTypeOf(const AVCodecParameters* codec) {
  if (!codec) return MEDIA_TYPE_OTHER;
  switch (codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return MEDIA_TYPE_VIDEO;
    case AVMEDIA_TYPE_AUDIO:
      return MEDIA_TYPE_AUDIO;
    case AVMEDIA_TYPE_SUBTITLE:
      return IsTextSubtitle(codec->codec_id) ? MEDIA_TYPE_SUBTITLE_TEXT : MEDIA_TYPE_SUBTITLE_BITMAP;
    default:
      return MEDIA_TYPE_OTHER;
  }
}

int ParserFF::GetMainStream() {
  AVFormatContext* context = Context();
  if (!context || context->nb_streams == 0) return -1;
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    const int best = BestStream(context, type);
    if (best >= 0) return best;
  }
  return 0;
}

Core::Property ParserFF::GetSourceInfo() {
  return Core::Property("Source", dataInput ? dataInput->GetPath().utf8string() : std::string());
}

}  // namespace Talvek::Proc
