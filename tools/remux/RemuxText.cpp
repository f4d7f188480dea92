/*
 * Converts subtitle cues to UTF-8 with one iconv handle kept for the recoder's life; each Convert
 * call resets it, so cues do not affect each other.
 */
#include "remux/RemuxText.h"

#include <strings.h>

#include <cerrno>

namespace VazezavProbe {

namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

bool IsUtf8(const std::string& charset) {
  return charset.empty() || strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

// UTF-8 gets the same value iconv_open returns on failure, so one test in Usable covers both and
// Convert passes the bytes through unchanged.
TextRecoder::TextRecoder(const std::string& charset)
    : handle_(IsUtf8(charset) ? kNoHandle : iconv_open("UTF-8", charset.c_str())) {}

TextRecoder::~TextRecoder() {
  if (Usable()) iconv_close(handle_);
}

std::string TextRecoder::Convert(const unsigned char* text, size_t size) {
  std::string out;
  if (!Usable()) return std::string(reinterpret_cast<const char*>(text), size);
  iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // a cue starts in the initial state
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
  size_t left = size;
  char buffer[1024];
  while (left > 0) {
    char* to = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(handle_, &in, &left, &to, &room);
    // iconv may have converted part of the text before it stopped, so its output is kept before
    // the result is examined.
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An undefined byte, or a sequence cut off at the cue's end.
    out += kReplacement;
    // Skips one byte and tries again: 41 81 42, with 81 undefined, gives "A", U+FFFD, "B".
    ++in;
    --left;
  }
  char* to = buffer;
  size_t room = sizeof buffer;
  // Fetches a character the converter held back in case a combining mark followed.
  iconv(handle_, nullptr, nullptr, &to, &room);
  out.append(buffer, static_cast<size_t>(to - buffer));
  return out;
}

}  // namespace VazezavProbe
