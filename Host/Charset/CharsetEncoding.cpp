#include "Charset/CharsetEncoding.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/throw_exception.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "Core/Exceptions.h"

namespace Talvek::CharsetEncoding {

namespace {

enum class ByteOrder { Little, Big };

// Enough text for a confident guess; subtitle files rarely change character set midway.
constexpr size_t kDetectionLimit = 4 * 1024 * 1024;
constexpr size_t kPatternLimit = 512;
// Bytes converted at a time: the conversion's memory does not grow with the file.
constexpr size_t kConversionChunk = 64 * 1024;

[[noreturn]] void Fail(const std::string& description, const ioPath& path) {
  boost::throw_exception(Core::IOException() << TagDescription(description + path.utf8string())
                                             << TagFilename(path.utf8string()) << TagCallStack(GetCallStack()));
}

// A directory opens as a stream that reads as empty; it must not pass for an empty text.
std::ifstream OpenText(const ioPath& path) {
  boost::system::error_code error;
  if (boost::filesystem::is_directory(path.path(), error)) return std::ifstream();
  return std::ifstream(path.path().string(), std::ios::binary);
}

// Up to `limit` bytes from the start of the file; nothing when it cannot be opened or read.
std::optional<std::string> ReadPrefix(const ioPath& path, size_t limit) {
  std::ifstream in = OpenText(path);
  if (!in.is_open()) return std::nullopt;
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

uint8_t Byte(const std::string& bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

std::optional<ByteOrder> OrderFromMark(const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  if (Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xFE) return ByteOrder::Little;
  if (Byte(bytes, 0) == 0xFE && Byte(bytes, 1) == 0xFF) return ByteOrder::Big;
  return std::nullopt;
}

// Text without a mark that is mostly Latin script shows UTF-16 by its zero high
// bytes: in little-endian order they sit at odd offsets, in big-endian at even.
std::optional<ByteOrder> OrderFromPattern(const std::string& bytes) {
  const size_t length = std::min(bytes.size(), kPatternLimit) & ~size_t{1};
  if (length < 4) return std::nullopt;
  size_t little = 0, big = 0;
  for (size_t i = 0; i < length; i += 2) {
    const bool evenZero = Byte(bytes, i) == 0, oddZero = Byte(bytes, i + 1) == 0;
    if (!evenZero && oddZero) ++little;
    if (evenZero && !oddZero) ++big;
  }
  const size_t pairs = length / 2;
  if (little * 2 > pairs) return ByteOrder::Little;
  if (big * 2 > pairs) return ByteOrder::Big;
  return std::nullopt;
}

// U+FFFD in UTF-8, for a lone surrogate or a dangling last byte: one bad unit
// does not lose the file.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr size_t kReplacementSize = sizeof(kReplacement) - 1;

// One converter per byte order for the whole process, opened on first use and
// never closed. glibc's iconv_open and iconv_close load and unload the charset's
// module with dlopen and dlclose: conversions on many threads made the loader
// free on one thread what it had just allocated on another (ThreadSanitizer
// reports it; the loader's own lock is out of its sight).
class Utf16Converters {
 public:
  // Appends the UTF-8 form of `size` bytes of UTF-16 to `out`; the bytes used,
  // or nothing when the C library has no such converter. What is left (at most
  // three bytes) is the start of a code point that the next piece completes.
  std::optional<size_t> Convert(ByteOrder order, const char* bytes, size_t size, std::string& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    iconv_t& converter = order == ByteOrder::Little ? little_ : big_;
    if (!converter) converter = iconv_open("UTF-8", order == ByteOrder::Little ? "UTF-16LE" : "UTF-16BE");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    // Two bytes make at most three of UTF-8 (U+FFFD included), four make four:
    // the output never runs out of room.
    const size_t start = out.size();
    out.resize(start + size / 2 * 3);
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char* at = out.data() + start;
    size_t outLeft = out.size() - start;
    while (inLeft >= 2 && iconv(converter, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) break;  // EINVAL: an incomplete code point at the end
      std::memcpy(at, kReplacement, kReplacementSize);
      at += kReplacementSize;
      outLeft -= kReplacementSize;
      in += 2;
      inLeft -= 2;
    }
    out.resize(out.size() - outLeft);
    return size - inLeft;
  }

 private:
  std::mutex mutex_;
  iconv_t little_ = nullptr;
  iconv_t big_ = nullptr;
};

// Never destroyed: a parser may still convert while the process exits.
Utf16Converters& Converters() {
  static Utf16Converters* const converters = new Utf16Converters;
  return *converters;
}

struct DetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

}  // namespace

std::string CheckForUnicode(const ioPath& path) {
  const auto bytes = ReadPrefix(path, kPatternLimit);
  if (!bytes) return std::string();
  if (bytes->size() >= 3 && Byte(*bytes, 0) == 0xEF && Byte(*bytes, 1) == 0xBB && Byte(*bytes, 2) == 0xBF) {
    return UTF8;
  }
  auto order = OrderFromMark(*bytes);
  if (!order) order = OrderFromPattern(*bytes);
  if (!order) return std::string();
  return *order == ByteOrder::Little ? UTF16_LE : UTF16_BE;
}

void Utf8FromUtf16(const ioPath& source, const ioPath& target) {
  std::ifstream in = OpenText(source);
  if (!in.is_open()) Fail("Cannot read UTF-16 text from ", source);
  std::ofstream out(target.path().string(), std::ios::binary | std::ios::trunc);
  if (!out) Fail("Cannot create ", target);

  // Read after what the previous piece left unconverted.
  std::string piece;
  std::string utf8;
  std::optional<ByteOrder> order;
  for (;;) {
    const size_t carried = piece.size();
    piece.resize(carried + kConversionChunk);
    in.read(piece.data() + carried, static_cast<std::streamsize>(kConversionChunk));
    if (in.bad()) Fail("Cannot read UTF-16 text from ", source);
    const size_t read = static_cast<size_t>(in.gcount());
    piece.resize(carried + read);
    size_t start = 0;
    if (!order) {
      // The first piece holds the mark, or enough text for the zero-byte pattern.
      const auto mark = OrderFromMark(piece);
      start = mark ? 2 : 0;
      order = mark ? *mark : OrderFromPattern(piece).value_or(ByteOrder::Little);
    }
    utf8.clear();
    const auto used = Converters().Convert(*order, piece.data() + start, piece.size() - start, utf8);
    if (!used) Fail("Cannot convert UTF-16 text from ", source);
    piece.erase(0, start + *used);
    const bool last = read < kConversionChunk;
    if (last) {
      // A high surrogate without its partner, and a byte without the other half of its unit.
      for (size_t i = 0; i < piece.size(); i += 2) utf8.append(kReplacement, kReplacementSize);
    }
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    if (!out) Fail("Cannot write UTF-8 text to ", target);
    if (last) break;
  }
  out.close();
  if (!out) Fail("Cannot write UTF-8 text to ", target);
}

std::string DetectCharsetEncoding(const ioPath& path) {
  const auto bytes = ReadPrefix(path, kDetectionLimit);
  if (!bytes || bytes->empty()) return std::string();
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
  if (!detector) return std::string();
  if (uchardet_handle_data(detector.get(), bytes->data(), bytes->size()) != 0) return std::string();
  uchardet_data_end(detector.get());
  const char* charset = uchardet_get_charset(detector.get());
  return charset ? std::string(charset) : std::string();
}

}  // namespace Talvek::CharsetEncoding
