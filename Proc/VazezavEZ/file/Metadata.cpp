#include "file/Metadata.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Conf/Format.h"
#include "Errors.h"

namespace Talvek::Proc {
namespace {

// The conversions work in buffers of this many UTF-16 units (or bytes), terminator included.
constexpr size_t kBufferUnits = 1024;

// One converter per pair of charsets for the whole process, opened on first use
// and never closed. glibc's iconv_open and iconv_close load and unload the
// charset's module with dlopen and dlclose: doing that for every tag was costly,
// and parsers on many threads made the loader free on one thread what it had
// just allocated on another (ThreadSanitizer reports it; the loader's own lock
// is out of its sight).
//
// glibc's converters all exist, but opening one reads the module cache and
// loads the module: out of descriptors it fails (saying EINVAL). A converter
// that does not open is therefore not remembered, or one moment at the limit
// would leave every later tag of the process unconverted, and the tag at hand
// fails its description with the reason rather than passing unconverted.
class Converters {
 public:
  // `text` converted, or nothing when `text` does not convert whole.
  std::optional<std::string> Convert(const char* from, const char* to, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    iconv_t& converter = converters_[{from, to}];
    if (!converter) {
      const iconv_t opened = iconv_open(to, from);
      if (opened == reinterpret_cast<iconv_t>(-1)) {
        const int error = errno;
        ThrowParserException(VZ_HERE, std::string("Can't convert a tag: no converter from ") + from + " to " + to +
                                          " could be opened (" + std::strerror(error) + ")");
      }
      converter = opened;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out(text.size() * 4 + 4, '\0');            // room for any input as UTF-8 or UTF-32
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = out.data();
    size_t outLeft = out.size();
    if (iconv(converter, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, iconv_t> converters_;
};

// `text` converted from charset `from` to `to` by the C library's iconv; nothing
// when a byte sequence is not valid in `from` or has no place in `to`.
std::optional<std::string> Convert(const char* from, const char* to, const std::string& text) {
  // Never destroyed: a parser may still convert while the process exits.
  static Converters* const converters = new Converters;
  return converters->Convert(from, to, text);
}

// Strict UTF-8: no overlongs, surrogates or code points past U+10FFFF.
bool IsUtf8(const std::string& text) { return Convert("UTF-8", "UTF-32LE", text).has_value(); }

// Windows-1252 as wide characters; nothing when a byte is one of the five it leaves undefined.
std::optional<std::wstring> DecodeCp1252(const std::string& text) {
  static_assert(sizeof(wchar_t) == 4, "wchar_t holds one UTF-32 code point on the host's platforms");
  const std::optional<std::string> wide = Convert("WINDOWS-1252", "WCHAR_T", text);
  if (!wide) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(wide->data()), wide->size() / sizeof(wchar_t));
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
  static const std::vector<std::string> tags{IFormatCodec::TAG_NAME,
                                             IFormatCodec::TAG_CODEC_ID,
                                             IFormatCodec::TAG_FOURCC,
                                             IFormatCodec::TAG_BITRATE_MODE,
                                             IFormatCodec::TAG_BITRATE,
                                             IFormatCodec::TAG_LOSSLESS,
                                             IFormatCodec::TAG_LANGUAGE,
                                             IFormatCodec::TAG_MULTIPASS_ENCODING,
                                             IFormatCodec::TAG_THREAD_NUMBER,
                                             IFormatCodec::TAG_CODEC_OPTIONS_ENCODE,
                                             IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE,
                                             IFormatCodec::TAG_PRESET,
                                             IFormatCodec::TAG_PROFILE,
                                             IFormatCodec::TAG_QUALITY,
                                             IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
                                             IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT,
                                             IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID,
                                             IFormatCodec::TAG_GLOBAL_HEADER,
                                             IFormatCodec::TAG_MAIN_STREAM,
                                             IFormatFile::TAG_CONTAINER,
                                             IFormatFile::TAG_FORMAT_FILE_SIZE,
                                             IFormatFile::TAG_ALBUM,
                                             IFormatFile::TAG_ALBUM_ARTIST,
                                             IFormatFile::TAG_ARTIST,
                                             IFormatFile::TAG_COMMENT,
                                             IFormatFile::TAG_COMPOSER,
                                             IFormatFile::TAG_COPYRIGHT,
                                             IFormatFile::TAG_CREATION_TIME,
                                             IFormatFile::TAG_DATE,
                                             IFormatFile::TAG_DISC,
                                             IFormatFile::TAG_ENCODER,
                                             IFormatFile::TAG_ENCODED_BY,
                                             IFormatFile::TAG_ENCRYPTION,
                                             IFormatFile::TAG_FILENAME,
                                             IFormatFile::TAG_GENRE,
                                             IFormatFile::TAG_PERFORMER,
                                             IFormatFile::TAG_PUBLISHER,
                                             IFormatFile::TAG_SERVICE_NAME,
                                             IFormatFile::TAG_SERVICE_PROVIDER,
                                             IFormatFile::TAG_TITLE,
                                             IFormatFile::TAG_TRACK,
                                             IFormatFile::TAG_YEAR,
                                             IFormatFile::TAG_VARIANT_BITRATE};
  return tags;
}

std::string ToUtf8(const std::string& text) {
  // The text up to its first zero byte, as the host's C strings hold it.
  const std::string raw(text.c_str());
  // Plain ASCII is UTF-8 as it stands; most tags are, and asking iconv costs
  // a lock, a map lookup and a conversion.
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
  if (IsUtf8(raw)) return text;
  if (raw.size() >= kBufferUnits) return text;
  const std::optional<std::wstring> wide = DecodeCp1252(raw);
  if (!wide || !SurvivesLocaleRoundTrip(*wide)) return text;
  const std::optional<std::string> utf8 = Convert("WINDOWS-1252", "UTF-8", raw);
  if (!utf8 || utf8->size() >= kBufferUnits) return text;
  return *utf8;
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
