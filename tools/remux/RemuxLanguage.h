// Stream languages as Matroska stores them: ISO 639-2 codes.
#pragma once

#include <string>

namespace VazezavProbe {

// The three-letter ISO 639-2 code of a language named by a two-letter ISO 639-1
// code (DVDs name theirs so: "en" -> "eng", "de" -> "ger", in the bibliographic
// form Matroska players expect), or a three-letter code as it is, in lower case.
// Empty for "und", an empty text and anything else: the muxer then writes "und".
std::string MatroskaLanguage(const std::string& language);

}  // namespace VazezavProbe
