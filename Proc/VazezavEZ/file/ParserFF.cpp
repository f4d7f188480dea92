// ParserFF's lifecycle and the queries that only read what opening left behind.
#include "file/ParserFF.h"

#include <cstring>

#include "Errors.h"
#include "FFmpegCompat.h"

namespace Talvek::Proc {

bool NameContains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

ParserFF::ParserFF() = default;

void ParserFF::ForgetReadPositions() {
  for (StreamState& s : streams) {
    s.seekTarget = 0;
    s.lastReadDts = AV_NOPTS_VALUE;
  }
}

ParserFF::~ParserFF() {
  // The context must be closed before its temporary input file is removed.
  core.formatContext.reset();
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

int64_t ParserFF::GetDuration() { return core.Duration(); }

// A converted text reports the user's file, not the UTF-8 copy libavformat reads.
int64_t ParserFF::GetFileSize() { return isTempInput ? FileSize(inputPath) : core.InputSize(); }

boost::intrusive_ptr<Conf::IFormatFile> ParserFF::GetFormat() {
  return core.DescribeContainer(inputPath, GetFileSize());
}

unsigned ParserFF::GetStreamCount() { return core.StreamCount(); }

MediaType ParserFF::GetStreamType(unsigned index) { return core.StreamType(index); }

boost::intrusive_ptr<Conf::IFormatCodec> ParserFF::GetStreamFormat(unsigned index) { return core.StreamFormat(index); }

int ParserFF::GetMainStream() { return core.MainStream(); }

Core::Property ParserFF::GetSourceInfo() {
  return Core::Property("Source", dataInput ? dataInput->GetPath().utf8string() : std::string());
}

}  // namespace Talvek::Proc
