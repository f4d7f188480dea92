// Zero padding behind a file's content: preallocated or unfinished recordings
// whose last gigabytes were never written. Demuxers read such a tail byte by
// byte in search of a start code, so the scans of the time line and of the
// duration would read it all, and every figure taken from the file size (bit
// rates, byte seeks) would count it. The parser finds where the content ends,
// measures with that size and stops libavformat's reads there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Errors.h"
#include "file/FileReader.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kBlockBytes = 65536;         // no stream data leaves this many zero bytes in a row
constexpr int64_t kMinPaddingBytes = 1048576;  // shorter zero tails are left alone
constexpr int64_t kReadMarginBytes = 1048576;  // libavformat may read this far past the content
constexpr int64_t kEmptySamples = 64;          // blocks looked at before a file counts as all zeros
constexpr int64_t kTailBytes = 4096;           // looked at first, before the whole last block

// The bytes of sample data the header of a PCM container declares: each audio
// stream's length in sample frames times a frame's bytes; 0 when unknown.
int64_t DeclaredDataBytes(const AVFormatContext* context) {
  int64_t most = 0;
  for (unsigned i = 0; context && i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    const AVCodecParameters* c = st->codecpar;
    if (c->codec_type != AVMEDIA_TYPE_AUDIO || c->sample_rate <= 0 || c->block_align <= 0) continue;
    int64_t frames = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
      frames = av_rescale_q(st->duration, st->time_base, AVRational{1, c->sample_rate});
    else if (st->nb_frames > 0)
      frames = st->nb_frames;  // CAF counts its sample frames, not a length
    most = std::max(most, frames * c->block_align);
  }
  return most;
}

// The bytes of sample data a Sony Wave64 file's data chunk declares; 0 for
// another file. libavformat learns them only while probing, after the padding
// guard has to know. Its chunks are named by GUIDs and sized in 64 bits, the
// 24-byte chunk header included.
int64_t Wave64DataBytes(FileReader& file) {
  static const unsigned char kRiff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                          0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  static const unsigned char kData[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                          0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  constexpr int64_t kHeaderBytes = 24, kFirstChunk = 40, kLookBytes = 65536;
  const std::vector<unsigned char>& head = file.Read(0, kLookBytes);
  if (head.size() < kFirstChunk || !std::equal(kRiff, kRiff + 16, head.begin())) return 0;
  auto size64 = [&head](size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | head[at + i];
    return value;
  };
  for (size_t at = kFirstChunk; at + kHeaderBytes <= head.size();) {
    const uint64_t size = size64(at + 16);
    if (size < kHeaderBytes || size > (uint64_t{1} << 62)) return 0;
    if (std::equal(kData, kData + 16, head.begin() + static_cast<std::ptrdiff_t>(at)))
      return static_cast<int64_t>(size) - kHeaderBytes;
    at += (size + 7) / 8 * 8;  // chunks are aligned to 8 bytes
  }
  return 0;
}

}  // namespace

void ParserFF::FindContentEnd() {
  contentEnd = -1;
  const std::string path = inputPath.utf8string();
  struct stat info {};
  // libavformat has just opened the path: a stat that fails leaves the guard
  // blind to what it reads.
  if (::stat(path.c_str(), &info) != 0) ThrowCantOpen(VZ_HERE, AVERROR(errno), path);
  // Only a regular file can be read twice; a FIFO's bytes belong to the demuxer.
  if (!S_ISREG(info.st_mode)) return;
  const int64_t size = info.st_size;
  if (size < 2 * kMinPaddingBytes) return;
  FileReader file(path);

  // The tail is zero: search for the last block that is not, assuming that a
  // zero block lies only in the padding (stream data has start codes and
  // headers at least every few kilobytes; MPEG stuffing is 0xFF).
  const int64_t lastBlock = (size - 1) / kBlockBytes;
  // Nearly every file ends in data: its last bytes tell without reading the whole block.
  const int64_t tail = std::min<int64_t>(kTailBytes, size - lastBlock * kBlockBytes);
  if (file.LastNonZero(size - tail, tail) != -1) return;
  if (file.LastNonZero(lastBlock * kBlockBytes, size - lastBlock * kBlockBytes) != -1) return;
  int64_t data = 0, zero = lastBlock;  // block `data` holds data, block `zero` none
  if (file.LastNonZero(0, kBlockBytes) < 0) {
    // Zeros at both ends: if the middle is zeros too, nothing here is media.
    // Demuxers would still hunt through all of it for a frame (an MP3 of 1 GB
    // of zeros took over a minute and 3 GB), so their reads stop early.
    for (int64_t k = 1; k < kEmptySamples; ++k)
      if (file.LastNonZero(lastBlock * k / kEmptySamples * kBlockBytes, kBlockBytes) != -1) return;
    if (auto* input = dynamic_cast<AVFormatContextInputFF*>(core.formatContext.Container().get()))
      input->SetReadLimit(kReadMarginBytes);
    return;
  }
  while (zero - data > 1) {
    const int64_t middle = data + (zero - data) / 2;
    const int64_t found = file.LastNonZero(middle * kBlockBytes, kBlockBytes);
    if (found == -2) return;
    (found >= 0 ? data : zero) = middle;
  }
  const int64_t last = file.LastNonZero(data * kBlockBytes, kBlockBytes);
  if (last < 0) return;
  const int64_t end = data * kBlockBytes + last + 1;
  if (size - end < kMinPaddingBytes) return;
  // Digital silence is zeros too: where the header's own data size reaches into
  // them (a header of a block at most before the data), they are content.
  if (traits.dataSizedByHeader && std::max(DeclaredDataBytes(Context()), Wave64DataBytes(file)) + kBlockBytes >= end)
    return;
  contentEnd = end;
  LimitReads(end + kReadMarginBytes);
}

void ParserFF::LimitReads(int64_t limit) {
  // A demuxer that already stands past the limit got there while reading the
  // header by a structure's own size (an ISO box of size 0 runs to the end of
  // the file), not by hunting for a start code: it reads by offsets and never
  // hunts. A limit behind it would only end probing before the first packet,
  // and the streams it had not measured yet would be lost.
  const AVFormatContext* context = Context();
  if (!context || !context->pb || context->pb->pos > limit) return;
  if (auto* file = dynamic_cast<AVFormatContextInputFF*>(core.formatContext.Container().get()))
    file->SetReadLimit(limit);
}

int64_t ParserFF::ContentSize() {
  const int64_t size = GetFileSize();
  return contentEnd > 0 && contentEnd < size ? contentEnd : size;
}

}  // namespace Talvek::Proc
