// Text subtitle inputs: UTF-16 files are read through a UTF-8 temporary copy,
// and a lone subtitle stream carries the file's charset to its description.
#include "Charset/CharsetEncoding.h"
#include "Core/Files.h"
#include "FFmpegCompat.h"
#include "ParserFF.h"

namespace Talvek::Proc {

ioPath ParserFF::ConvertUnicodeInput(const ioPath& path) {
  const std::string encoding = CharsetEncoding::CheckForUnicode(path);
  const bool utf16 =
      !encoding.empty() && (encoding == CharsetEncoding::UTF16_BE || encoding == CharsetEncoding::UTF16_LE);
  isTempInput = utf16;
  if (!utf16) return path;
  const ioPath copy(Core::GenerateTempFileName());
  // From here the destructor owns the copy, also when the conversion throws.
  inputPath = copy;
  CharsetEncoding::Utf8FromUtf16(path, copy);
  return copy;
}

void ParserFF::ApplySubtitleCharset(const AdditionalParams& params) {
  if (streamCount != 1) return;
  AVStream* st = Stream(0);
  const AVCodecParameters* codec = Compat::CodecContext(st);
  if (!codec || codec->codec_type != AVMEDIA_TYPE_SUBTITLE) return;
  const auto chosen = params.find(Conf::IFormatCodecSubtitle::SUBTITLE_ENCODING_PREFIX);
  const std::string charset =
      chosen != params.end() ? chosen->second : CharsetEncoding::DetectCharsetEncoding(inputPath);
  av_dict_set(&st->metadata, Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(), charset.c_str(), 0);
}

}  // namespace Talvek::Proc
