#include "Charset/CharsetEncoding.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/throw_exception.hpp>
#include <fstream>
#include <memory>
#include <optional>
#include <type_traits>

#include "Core/Exceptions.h"
#include "Core/Files.h"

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

// Code points of UTF-16 text, fed piece by piece so that a file of any size
// converts in bounded memory; a surrogate pair or a byte split between two
// pieces is carried over. A surrogate without its partner, or a dangling last
// byte, becomes U+FFFD so that one bad unit does not lose the file.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(ByteOrder order) : order_(order) {}

  void Feed(const std::string& bytes, size_t start, std::wstring& out) {
    for (size_t i = start; i < bytes.size(); ++i) {
      if (carried_ < 0) {
        carried_ = Byte(bytes, i);
        continue;
      }
      const uint32_t a = static_cast<uint32_t>(carried_), b = Byte(bytes, i);
      carried_ = -1;
      Unit(order_ == ByteOrder::Little ? (b << 8) | a : (a << 8) | b, out);
    }
  }

  void Finish(std::wstring& out) {
    if (high_ != 0) out += wchar_t{0xFFFD};
    if (carried_ >= 0) out += wchar_t{0xFFFD};
    high_ = 0;
    carried_ = -1;
  }

 private:
  void Unit(uint32_t unit, std::wstring& out) {
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
        return;
      }
      out += wchar_t{0xFFFD};
      high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
      return;
    }
    out += (unit >= 0xDC00 && unit <= 0xDFFF) ? wchar_t{0xFFFD} : static_cast<wchar_t>(unit);
  }

  ByteOrder order_;
  int carried_ = -1;   // the first byte of a unit whose second is still to come
  uint32_t high_ = 0;  // a high surrogate waiting for its low half
};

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

  std::string chunk(kConversionChunk, '\0');
  std::wstring text;
  std::optional<Utf16Decoder> decoder;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.bad()) Fail("Cannot read UTF-16 text from ", source);
    chunk.resize(static_cast<size_t>(in.gcount()));
    text.clear();
    size_t start = 0;
    if (!decoder) {
      // The first piece holds the mark, or enough text for the zero-byte pattern.
      const auto mark = OrderFromMark(chunk);
      start = mark ? 2 : 0;
      decoder.emplace(mark ? *mark : OrderFromPattern(chunk).value_or(ByteOrder::Little));
    }
    decoder->Feed(chunk, start, text);
    const bool last = chunk.size() < kConversionChunk;
    if (last) decoder->Finish(text);
    const std::string utf8 = Core::Utf8FromWstring(text);
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    if (!out) Fail("Cannot write UTF-8 text to ", target);
    if (last) break;
    chunk.resize(kConversionChunk);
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
