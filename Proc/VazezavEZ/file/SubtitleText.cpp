// Text subtitle inputs: UTF-16 text files are read through a UTF-8 temporary
// copy, and a lone subtitle stream carries the file's charset to its description.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "Charset/CharsetEncoding.h"
#include "Errors.h"
#include "FFmpegCompat.h"
#include "file/ParserFF.h"
#include "file/TextCopy.h"

namespace Talvek::Proc {
namespace {

// A subtitle text beyond this is no subtitle file, and its copy would cost as much again.
constexpr int64_t kMaxUtf16TextBytes = 64 * 1024 * 1024;
// Enough of the start to tell text from a media file's header and payload.
constexpr size_t kTextSniffBytes = 4096;

// Names under which text subtitles travel; only these may be UTF-16 without a mark.
const char* const kSubtitleExtensions[] = {".srt", ".ass", ".ssa", ".vtt", ".sub", ".smi", ".sami", ".txt",
                                           ".mpl", ".pjs", ".rt",  ".stl", ".jss", ".lrc", ".sbv",  ".aqt"};

bool HasSubtitleExtension(const ioPath& path) {
  const std::string extension = boost::algorithm::to_lower_copy(path.path().extension().string());
  return std::find(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions), extension) !=
         std::end(kSubtitleExtensions);
}

// The file's size when it is a regular file. Anything else (a FIFO, a device)
// is read once, by libavformat: a sniff would take bytes no one gets back.
std::optional<int64_t> RegularFileSize(const ioPath& path) {
  struct stat info {};
  if (::stat(path.utf8string().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

// The first `limit` bytes. A file that cannot be read is refused with the
// reason: a start read as empty would pass UTF-16 text off as bytes.
std::string ReadStart(const ioPath& path, size_t limit) {
  const std::string name = path.utf8string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowCantOpen(VZ_HERE, AVERROR(errno), name);
  std::string bytes(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ThrowCantOpen(VZ_HERE, AVERROR(error), name);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// The host's charset services answer "nothing to tell" also when they cannot
// open the file, as at a descriptor limit; taken at its word, that answer
// would read UTF-16 text as bytes or lose a subtitle's charset. So an empty
// answer stands only for a file that opens: one that does not is refused with
// the reason, and one that does is asked again, since another parser's thread
// may have held the last descriptor for a moment. `filename` names the
// user's file, which `path` may be the copy of.
template <class Ask>
std::string AskAboutText(const ioPath& path, const std::string& filename, Ask ask) {
  std::string answer = ask(path);
  if (!answer.empty()) return answer;
  const int fd = ::open(path.utf8string().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowCantOpen(VZ_HERE, AVERROR(errno), filename);
  ::close(fd);
  return ask(path);
}

enum class Utf16Order { Little, Big };

std::optional<Utf16Order> OrderFromMark(const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto a = static_cast<uint8_t>(bytes[0]), b = static_cast<uint8_t>(bytes[1]);
  if (a == 0xFF && b == 0xFE) return Utf16Order::Little;
  if (a == 0xFE && b == 0xFF) return Utf16Order::Big;
  return std::nullopt;
}

// Text reads as characters: no NUL or other control code but white space, no
// surrogate without its partner, no noncharacter. A media header, compressed
// payload or PCM samples (quiet audio is mostly small values, i.e. zero bytes)
// fail within a few units. A pair cut by the end of `bytes` is given the benefit.
bool ReadsAsUtf16Text(const std::string& bytes, size_t start, Utf16Order order) {
  const auto unit = [&](size_t i) -> uint32_t {
    const uint32_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return order == Utf16Order::Little ? (b << 8) | a : (a << 8) | b;
  };
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    const uint32_t u = unit(i);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f') return false;
    if (u >= 0x7F && u <= 0x9F) return false;
    if (u == 0xFFFE || u == 0xFFFF) return false;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return true;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
    }
  }
  return true;
}

}  // namespace

ioPath ParserFF::ConvertUnicodeInput(const ioPath& path) {
  isTempInput = false;
  textCopy.reset();
  const std::optional<int64_t> size = RegularFileSize(path);
  if (!size) return path;

  // Only text is converted: a byte-order mark, or a subtitle's name for the
  // host's guess from the zero bytes of Latin text; then the start must read as
  // characters. A media file that merely starts with FF FE, or 16-bit samples
  // that look like Latin text to a zero-byte count, are opened as they are.
  const std::string start = ReadStart(path, kTextSniffBytes);
  const std::optional<Utf16Order> mark = OrderFromMark(start);
  if (!mark && !HasSubtitleExtension(path)) return path;
  const std::string encoding = AskAboutText(path, path.utf8string(), CharsetEncoding::CheckForUnicode);
  std::optional<Utf16Order> order;
  if (!encoding.empty() && encoding == CharsetEncoding::UTF16_LE) order = Utf16Order::Little;
  if (!encoding.empty() && encoding == CharsetEncoding::UTF16_BE) order = Utf16Order::Big;
  if (!order || !ReadsAsUtf16Text(start, mark ? 2 : 0, *order)) return path;

  if (*size > kMaxUtf16TextBytes)
    ThrowParserException(VZ_HERE,
                         "Can't open file: UTF-16 text of " + std::to_string(*size) +
                             " bytes, more than the 64 MB a subtitle file may hold",
                         ErrorEntries().Code(TRANSCODING_ERROR_CANT_OPEN).Filename(path.utf8string()));

  isTempInput = true;
  // The owner exists before the conversion, so a failed conversion leaves nothing.
  textCopy = std::make_unique<TextCopy>(path.utf8string());
  CharsetEncoding::Utf8FromUtf16(path, textCopy->Path());
  return textCopy->Path();
}

void ParserFF::ApplySubtitleCharset(const AdditionalParams& params) {
  if (core.streamCount != 1) return;
  AVStream* st = core.Stream(0);
  const AVCodecParameters* codec = st ? st->codecpar : nullptr;
  if (!codec || codec->codec_type != AVMEDIA_TYPE_SUBTITLE) return;
  const auto chosen = params.find(Conf::IFormatCodecSubtitle::SUBTITLE_ENCODING_PREFIX);
  // A FIFO has been read by libavformat and would block a second reader: its
  // charset stays unknown unless the user named it.
  const ioPath text = textCopy ? textCopy->Path() : inputPath;
  std::string charset;
  if (chosen != params.end())
    charset = chosen->second;
  else if (RegularFileSize(text))
    charset = AskAboutText(text, inputPath.utf8string(), CharsetEncoding::DetectCharsetEncoding);
  av_dict_set(&st->metadata, Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(), charset.c_str(), 0);
}

}  // namespace Talvek::Proc
