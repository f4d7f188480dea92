/*
 * Turns a language code of two or three letters, in any case, into the three-letter code written
 * to the file. Two-letter codes are looked up in one packed string, and an empty result means that
 * no language is known.
 */
#include "remux/RemuxLanguage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace VazezavProbe {

namespace {

// Every ISO 639-1 code followed by its ISO 639-2/B code, sorted (from the
// iso-codes tables), and the three withdrawn codes older discs still carry.
constexpr std::string_view kTwoToThree =
    "aaaar ababk aeave afafr akaka amamh anarg arara asasm avava ayaym azaze babak bebel bgbul bhbih "
    "bibis bmbam bnben botib brbre bsbos cacat ceche chcha cocos crcre cscze cuchu cvchv cywel dadan "
    "deger dvdiv dzdzo eeewe elgre eneng eoepo esspa etest eubaq faper ffful fifin fjfij fofao frfre "
    "fyfry gagle gdgla glglg gngrn guguj gvglv hahau heheb hihin hohmo hrhrv hthat huhun hyarm hzher "
    "iaina idind ieile igibo iiiii ikipk ioido isice itita iuiku jajpn jvjav kageo kgkon kikik kjkua "
    "kkkaz klkal kmkhm knkan kokor krkau kskas kukur kvkom kwcor kykir lalat lbltz lglug lilim lnlin "
    "lolao ltlit lulub lvlav mgmlg mhmah mimao mkmac mlmal mnmon mrmar msmay mtmlt mybur nanau nbnob "
    "ndnde nenep ngndo nldut nnnno nonor nrnbl nvnav nynya ococi ojoji omorm orori ososs papan pipli "
    "plpol pspus ptpor quque rmroh rnrun rorum rurus rwkin sasan scsrd sdsnd sesme sgsag sisin skslo "
    "slslv smsmo snsna sosom sqalb srsrp ssssw stsot susun svswe swswa tatam tetel tgtgk ththa titir "
    "tktuk tltgl tntsn toton trtur tstso tttat twtwi tytah uguig ukukr ururd uzuzb veven vivie vovol "
    "wawln wowol xhxho yiyid yoyor zazha zhchi zuzul "
    "inind iwheb jiyid";
// Each piece of the table but the last ends with a space, so this step holds across the joins.
constexpr size_t kEntry = 6;  // "en" "eng" and a space

bool AllLetters(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

}  // namespace

// Codes with anything but letters, such as "en-US", give an empty result. Three-letter codes pass
// without a lookup, except "und", which becomes empty.
std::string MatroskaLanguage(const std::string& language) {
  std::string code = language;
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!AllLetters(code)) return {};
  if (code.size() == 3) return code == "und" ? std::string() : code;
  if (code.size() != 2) return {};
  // The last entry has no space after it, so the bound asks for 5 characters, not 6. Stepping by
  // whole entries compares only their first two letters: "DE" is lowered to "de", meets "deger"
  // and gives "ger".
  for (size_t at = 0; at + 5 <= kTwoToThree.size(); at += kEntry) {
    if (kTwoToThree.substr(at, 2) == code) return std::string(kTwoToThree.substr(at + 2, 3));
  }
  return {};
}

}  // namespace VazezavProbe
