#include "Metadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <optional>

#include "Conf/Format.h"
#include "Errors.h"

namespace Talvek::Proc {
namespace {

// The conversions work in buffers of this many UTF-16 units (or bytes), terminator included.
constexpr size_t kBufferUnits = 1024;

// Windows-1252 characters for bytes 0x80..0x9F; 0 marks the five undefined bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Strict UTF-8 (no overlongs, surrogates or code points past U+10FFFF); the
// number of UTF-16 units it needs, or nothing when it is not valid.
std::optional<size_t> Utf16UnitsOfUtf8(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t units = 0;
  while (*s) {
    const unsigned char c = *s;
    int extra;
    char32_t cp;
    if (c < 0x80) {
      extra = 0, cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    for (int i = 1; i <= extra; ++i) {
      if ((s[i] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    s += extra + 1;
  }
  return units;
}

std::optional<std::wstring> DecodeCp1252(const char* text) {
  std::wstring wide;
  for (const auto* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
    char32_t cp = *s;
    if (cp >= 0x80 && cp <= 0x9F) {
      cp = kCp1252High[cp - 0x80];
      if (cp == 0) return std::nullopt;
    }
    wide.push_back(static_cast<wchar_t>(cp));
  }
  return wide;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether the current C locale's multibyte form holds every character and gives it back unchanged.
bool SurvivesLocaleRoundTrip(const std::wstring& wide) {
  char narrow[kBufferUnits];
  std::mbstate_t state{};
  const wchar_t* source = wide.c_str();
  const size_t bytes = std::wcsrtombs(narrow, &source, sizeof narrow, &state);
  if (bytes == static_cast<size_t>(-1) || source != nullptr) return false;  // failed or did not fit
  wchar_t back[kBufferUnits];
  state = std::mbstate_t{};
  const char* from = narrow;
  const size_t chars = std::mbsrtowcs(back, &from, kBufferUnits, &state);
  if (chars == static_cast<size_t>(-1) || chars != wide.size()) return false;
  return std::wmemcmp(back, wide.c_str(), wide.size()) == 0;
}

const bool kKnownTagsAtLoad = !KnownTags().empty();

}  // namespace

const std::vector<std::string>& KnownTags() {
  using Conf::IFormatCodec;
  using Conf::IFormatFile;
  static const std::vector<std::string> tags{
      IFormatCodec::TAG_NAME, IFormatCodec::TAG_CODEC_ID, IFormatCodec::TAG_FOURCC,
      IFormatCodec::TAG_BITRATE_MODE, IFormatCodec::TAG_BITRATE, IFormatCodec::TAG_LOSSLESS,
      IFormatCodec::TAG_LANGUAGE, IFormatCodec::TAG_MULTIPASS_ENCODING, IFormatCodec::TAG_THREAD_NUMBER,
      IFormatCodec::TAG_CODEC_OPTIONS_ENCODE, IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE, IFormatCodec::TAG_PRESET,
      IFormatCodec::TAG_PROFILE, IFormatCodec::TAG_QUALITY, IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
      IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT, IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID,
      IFormatCodec::TAG_GLOBAL_HEADER, IFormatCodec::TAG_MAIN_STREAM, IFormatFile::TAG_CONTAINER,
      IFormatFile::TAG_FORMAT_FILE_SIZE, IFormatFile::TAG_ALBUM, IFormatFile::TAG_ALBUM_ARTIST,
      IFormatFile::TAG_ARTIST, IFormatFile::TAG_COMMENT, IFormatFile::TAG_COMPOSER, IFormatFile::TAG_COPYRIGHT,
      IFormatFile::TAG_CREATION_TIME, IFormatFile::TAG_DATE, IFormatFile::TAG_DISC, IFormatFile::TAG_ENCODER,
      IFormatFile::TAG_ENCODED_BY, IFormatFile::TAG_ENCRYPTION, IFormatFile::TAG_FILENAME, IFormatFile::TAG_GENRE,
      IFormatFile::TAG_PERFORMER, IFormatFile::TAG_PUBLISHER, IFormatFile::TAG_SERVICE_NAME,
      IFormatFile::TAG_SERVICE_PROVIDER, IFormatFile::TAG_TITLE, IFormatFile::TAG_TRACK, IFormatFile::TAG_YEAR,
      IFormatFile::TAG_VARIANT_BITRATE};
  return tags;
}

std::string ToUtf8(const std::string& text) {
  const char* raw = text.c_str();
  // Valid UTF-8 too long for the buffer is also too long to read as Windows-1252
  // (UTF-16 never needs more units than UTF-8 bytes), so all valid text stays as it is.
  if (Utf16UnitsOfUtf8(raw)) return text;
  if (std::strlen(raw) >= kBufferUnits) return text;
  const std::optional<std::wstring> wide = DecodeCp1252(raw);
  if (!wide || !SurvivesLocaleRoundTrip(*wide)) return text;
  std::string utf8;
  for (wchar_t c : *wide) AppendUtf8(utf8, static_cast<char32_t>(c));
  if (utf8.size() >= kBufferUnits) return text;
  return utf8;
}

std::string GetMetadata(AVDictionary* dict, const char* key) {
  if (!key) ThrowParserException(VZ_HERE, "GetMetadata: key is NULL");
  const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, AV_DICT_IGNORE_SUFFIX);
  return entry && entry->value ? ToUtf8(entry->value) : std::string();
}

Core::Property GetMetadataProperty(AVDictionary* dict) {
  Core::Property tree{std::string()};
  if (!dict) return tree;
  const std::locale locale;
  const std::vector<std::string>& known = KnownTags();
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    std::string name = entry->key;
    std::string lower = name;
    for (char& c : lower) c = std::tolower(c, locale);
    if (std::find(known.begin(), known.end(), lower) != known.end()) name = lower;
    tree.SetChild(name, ToUtf8(entry->value ? entry->value : ""));
  }
  return tree;
}

}  // namespace Talvek::Proc
