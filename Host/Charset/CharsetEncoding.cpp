#include "Charset/CharsetEncoding.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/throw_exception.hpp>
#include <fstream>
#include <iterator>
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

std::optional<std::string> ReadAll(const ioPath& path) {
  std::ifstream in = OpenText(path);
  if (!in.is_open()) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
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

// Code points of UTF-16 text; a surrogate without its partner, or a dangling
// last byte, becomes U+FFFD so that one bad unit does not lose the file.
std::wstring DecodeUtf16(const std::string& bytes, size_t start, ByteOrder order) {
  const auto unit = [&](size_t i) -> uint32_t {
    const uint32_t a = Byte(bytes, i), b = Byte(bytes, i + 1);
    return order == ByteOrder::Little ? (b << 8) | a : (a << 8) | b;
  };
  std::wstring text;
  text.reserve((bytes.size() - start) / 2);
  size_t i = start;
  while (i + 1 < bytes.size()) {
    const uint32_t first = unit(i);
    i += 2;
    if (first >= 0xD800 && first <= 0xDBFF && i + 1 < bytes.size()) {
      const uint32_t second = unit(i);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        text += static_cast<wchar_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        i += 2;
        continue;
      }
    }
    text += (first >= 0xD800 && first <= 0xDFFF) ? wchar_t{0xFFFD} : static_cast<wchar_t>(first);
  }
  if (i < bytes.size()) text += wchar_t{0xFFFD};
  return text;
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
  const auto bytes = ReadAll(source);
  if (!bytes) Fail("Cannot read UTF-16 text from ", source);
  const auto mark = OrderFromMark(*bytes);
  const ByteOrder order = mark ? *mark : OrderFromPattern(*bytes).value_or(ByteOrder::Little);
  const std::string text = Core::Utf8FromWstring(DecodeUtf16(*bytes, mark ? 2 : 0, order));

  std::ofstream out(target.path().string(), std::ios::binary | std::ios::trunc);
  if (!out) Fail("Cannot create ", target);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
