// Subtitle text as Matroska holds it: UTF-8.
//
// The parser hands out a text subtitle file's cues in the file's own bytes
// and names their charset in the stream's description (a host decodes them
// with it); a Matroska text track has no charset of its own, so the cues are
// converted on the way in.
#pragma once

#include <iconv.h>

#include <string>

namespace VazezavProbe {

class TextRecoder {
 public:
  // Converts from `charset`; does nothing for UTF-8, an empty name or a
  // charset iconv does not know (Usable() is false then).
  explicit TextRecoder(const std::string& charset);
  ~TextRecoder();
  TextRecoder(const TextRecoder&) = delete;
  TextRecoder& operator=(const TextRecoder&) = delete;

  bool Usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // `size` bytes of text in UTF-8; a byte the charset does not define becomes U+FFFD.
  std::string Convert(const unsigned char* text, size_t size);

 private:
  iconv_t handle_;
};

// Whether `charset` names UTF-8 (or nothing, which the parser uses for it).
bool IsUtf8(const std::string& charset);

}  // namespace VazezavProbe
