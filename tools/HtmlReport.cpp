/*
 * Turns the probe's JSON answers into one self-contained HTML page, for a list of inputs
 * (FilesPage) or for a disc (DiscPage). Both join fragments from the helpers into a body, which
 * Page wraps with the style, a content policy and, for a list of inputs, the sort script. Text
 * from files goes through Cell or Escape before it meets markup; helpers that return markup must
 * not be escaped again. FileThumbnail opens an input a second time, once its answer exists, and
 * FilesPage pairs its PNG bytes with the answers by index. Pictures are embedded as base64, so the
 * page needs nothing beside it.
 */
#include "HtmlReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mathematics.h>
#include <libavutil/sha.h>
}

#include "Conf/Format.h"
#include "Describe.h"
#include "DiscDescribe.h"
#include "DiscSummary.h"
#include "HumanOutput.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "Services/FFmpegOwners.h"
#include "Services/Picture.h"
#include "Services/PreviewServices.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

// Page uses this same constant for the style element and for its hash, so an edit here needs no
// other change. The policy admits this text only: a style attribute on an element would be
// refused, so a new look needs a class here.
constexpr const char* kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 72em; padding: 0 1em; color: #1d1d1f; }
h1 { font-size: 1.5em; margin-bottom: 0.1em; }
h2 { font-size: 1.2em; margin: 1.6em 0 0.4em; }
.path { color: #666; font-family: ui-monospace, monospace; font-size: 0.9em; word-break: break-all; }
.facts { color: #333; margin: 0.3em 0 1em; }
.facts span + span::before { content: " \00b7  "; color: #999; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { text-align: left; padding: 0.3em 0.9em 0.3em 0; vertical-align: middle; }
th { font-weight: 600; border-bottom: 2px solid #ccc; }
td { border-bottom: 1px solid #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
table.titles tr.main td { background: #eef6ff; font-weight: 600; }
.badge { display: inline-block; background: #0b63ce; color: #fff; border-radius: 0.8em; padding: 0 0.6em; font-size: 0.8em; font-weight: 600; }
.error { color: #a40000; }
.hint { color: #555; }
img.preview { max-width: 32em; width: 100%; height: auto; display: block; border: 1px solid #ccc; margin: 0.5em 0; }
img.thumbnail { max-width: 100%; height: auto; display: block; border: 1px solid #ccc; margin: 0.5em 0; }
section { border-top: 1px solid #ddd; }
table.summary th button { font: inherit; color: inherit; background: none; border: 0; padding: 0; cursor: pointer; }
table.summary th[aria-sort=ascending] button::after { content: " \25b4"; }
table.summary th[aria-sort=descending] button::after { content: " \25be"; }
table.summary tr.failed td { color: #a40000; }
)";

// Sorts the summary of files by the column whose header is clicked, the other
// way on a second click; a cell's data-sort, where it has one, is its key (a
// size in bytes, not "1.4 MiB"), and an empty key (what a failed input does
// not have) stays last either way. Runs of digits compare as numbers, so that
// keys need no type. Allowed by its hash alone: no other script can run in the
// page.
constexpr const char* kSortScript = R"js(
document.querySelectorAll('table.summary th button').forEach(function (button) {
  button.addEventListener('click', function () {
    var header = button.parentNode, column = header.cellIndex;
    var ascending = header.getAttribute('aria-sort') !== 'ascending';
    var table = header.closest('table'), body = table.tBodies[0];
    table.querySelectorAll('th').forEach(function (th) { th.removeAttribute('aria-sort'); });
    header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    var key = function (row) {
      var cell = row.cells[column];
      return cell.hasAttribute('data-sort') ? cell.dataset.sort : cell.textContent;
    };
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a), y = key(b);
      if (x === '' || y === '') return (x === '') - (y === '');
      var order = x.localeCompare(y, undefined, {numeric: true});
      return ascending ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
)js";

// Thumbnails fit in a square of this side, in pixels: at a film's own size a
// PNG would take megabytes of the page for each file.
constexpr int kThumbnailSide = 320;

// Escapes both kinds of quote as well, so the result fits element text and quoted attribute values
// alike. It is not idempotent: text escaped twice would show its entities to the reader. Bytes
// that are not valid UTF-8 pass through unchanged; Cell is what repairs them.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Comparing single bytes is enough for UTF-8: the five characters are ASCII, while the bytes
    // of a longer sequence are all 0x80 or above and fall to the default.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Text of a JSON value, made valid UTF-8 first: tags from files are not always.
std::string Cell(const json& value) {
  if (value.is_string()) {
    // Dumping with the replace handler puts U+FFFD where bytes are not valid UTF-8; the default
    // handler would throw on them. Parsing the dump undoes the JSON quoting and escapes, so what
    // is left is the repaired text.
    const std::string dumped = json(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return Escape(json::parse(dumped).get<std::string>());
  }
  return Escape(Text(value));
}

// Wraps the text as a JSON string, without parsing it, so that plain strings get the same UTF-8
// repair as values from an answer.
std::string Cell(const std::string& text) { return Cell(json(text)); }

// libavutil's encoder; a picture too large for its int sizes is left out.
std::string Base64(const std::string& bytes) {
  // Keeps the encoded size within an int: at the limit, 1610612730 bytes, the output takes
  // 2147483641 with its NUL, just below INT_MAX. Without this check the casts below could turn a
  // size negative.
  if (bytes.size() > static_cast<size_t>(INT_MAX / 4 * 3 - 3)) return {};
  // Four characters for each three bytes begun, and one for the NUL: 32 bytes need 45, of which 44
  // are kept. Empty input gives an empty string.
  std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
  if (!av_base64_encode(out.data(), static_cast<int>(out.size()), reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size())))
    return {};
  out.resize(out.size() - 1);  // its terminating NUL
  return out;
}

// `png` is the raw file content, not yet encoded. `cssClass` goes in as it is, so it has to be a
// fixed name from the code; `alt` may hold anything and is escaped here. A data: source is the one
// kind of image the page's policy lets through.
std::string Image(const std::string& png, const std::string& cssClass, const std::string& alt) {
  return "<img class=\"" + cssClass + "\" alt=\"" + Escape(alt) + "\" src=\"data:image/png;base64," + Base64(png) +
         "\">";
}

// The context comes from libavutil's allocator, so it has to go back through av_free, not delete.
struct ShaFree {
  void operator()(AVSHA* sha) const { av_free(sha); }
};

// The content policy's name for exactly this text of an inline element,
// 'sha256-BASE64'; 'none' (the element is refused, the page still reads) when
// libavutil cannot hash it.
std::string HashSource(const char* text) {
  const std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
  if (!sha || av_sha_init(sha.get(), 256) < 0) return "'none'";
  // Hashes up to the terminating NUL, without it. A browser hashes the exact text between the
  // tags, so Page must not add even a newline around the style or the script.
  av_sha_update(sha.get(), reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
  // 256 bits are 32 bytes, and av_sha_final writes the whole digest, so the string has to have
  // that size beforehand.
  std::string digest(32, '\0');
  av_sha_final(sha.get(), reinterpret_cast<uint8_t*>(digest.data()));
  const std::string encoded = Base64(digest);
  return encoded.empty() ? "'none'" : "'sha256-" + encoded + "'";
}

// `script`, when given, is the text of the one script the page runs, put at the end of its body.
std::string Page(const std::string& title, const std::string& body, const char* script = nullptr) {
  // The style does not change while the program runs, so it is hashed once, on the first call. The
  // script's hash is worked out per page, as not every page has one.
  static const std::string styleSource = HashSource(kStyle);
  // Whatever is not named falls back to 'none', so the page loads nothing from elsewhere. Without
  // `script` there is no script-src either, and the same fallback then refuses scripts altogether.
  std::string policy = "default-src 'none'; img-src data:; style-src " + styleSource;
  if (script) policy += "; script-src " + HashSource(script);
  // A policy in a meta element governs only what follows it, so it comes before the style. The
  // single quotes of its sources are harmless inside the double-quoted attribute. `title` is
  // escaped here, but `body` is inserted as it is and must be finished markup. The script comes
  // last because it looks up the table's buttons as soon as it runs.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
         policy +
         "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Cell(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n" + body +
         (script ? std::string("<script>") + script + "</script>\n" : std::string()) + "</body>\n</html>\n";
}

// `error` has to be an object, as value() throws on other types; an empty one reads "unknown error
// (no code)". A code that is absent, null or 0 counts as no code.
std::string ErrorBlock(const json& error) {
  std::string out = "<p class=\"error\">" + Cell(error.value("description", json("unknown error")));
  const json code = error.value("code", json(0));
  out += code == 0 || code.is_null() ? " (no code)" : " (code " + Cell(code) + ")";
  out += "</p>\n";
  if (error.contains("hint")) out += "<p class=\"hint\">" + Cell(error["hint"]) + "</p>\n";
  return out;
}

// The facts are inserted as markup, so callers escape them first. The dot between two facts comes
// from the style sheet, not from here.
std::string Facts(const std::vector<std::string>& facts) {
  std::string out = "<p class=\"facts\">";
  for (const std::string& fact : facts) out += "<span>" + fact + "</span>";
  return out + "</p>\n";
}

// The stream's title, its flags and what else tells it apart, as the text output has them.
std::string StreamDetailsCell(const json& stream) {
  // The pieces are escaped as they are added, so the joined text is markup and goes into the table
  // without another Cell. A stream with no title, flags or details gives an empty cell.
  std::vector<std::string> pieces;
  const json title = stream.value("title", json());
  if (title.is_string() && !title.get<std::string>().empty()) {
    pieces.push_back("\xe2\x80\x9c" + Cell(title) + "\xe2\x80\x9d");
  }
  if (const std::string flags = StreamFlags(stream); !flags.empty()) pieces.push_back(Cell(flags));
  if (const std::string details = StreamDetails(stream); !details.empty()) pieces.push_back(Cell(details));
  std::string joined;
  for (const std::string& piece : pieces) joined += (joined.empty() ? "" : ", ") + piece;
  return joined;
}

// The container's artist, album, genre, track and date, where it has them.
std::string TagFacts(const json& format) {
  const std::vector<std::vector<std::string>> tags = ContainerTags(format);
  if (tags.empty()) return "";
  std::string out = "<p class=\"facts tags\">";
  // Each tag is read as a label and a value, so an entry from ContainerTags needs at least two
  // strings.
  for (const std::vector<std::string>& tag : tags) out += "<span>" + Cell(tag[0]) + ": " + Cell(tag[1]) + "</span>";
  return out + "</p>\n";
}

// Missing chapters arrive here as null, which is not an array, so the section simply has no such
// table.
std::string ChapterTable(const json& chapters) {
  if (!chapters.is_array() || chapters.empty()) return "";
  std::string out =
      "<table class=\"chapters\">\n<thead><tr><th>chapter</th><th>start</th><th>end</th><th>title</th></tr></thead>\n"
      "<tbody>\n";
  // Chapters are numbered by their place in the array, from 1; no number is read from the chapter
  // itself.
  size_t number = 0;
  for (const json& chapter : chapters) {
    out += "<tr><td class=\"num\">" + std::to_string(++number) + "</td><td class=\"num\">" +
           Cell(FormatDuration(chapter.value("start_us", json()))) + "</td><td class=\"num\">" +
           Cell(FormatDuration(chapter.value("end_us", json()))) + "</td><td>" + Cell(chapter.value("title", json())) +
           "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// Unlike ChapterTable, says so when there is nothing to list: an input without streams is worth
// telling the user.
std::string StreamTable(const json& streams) {
  if (!streams.is_array() || streams.empty()) return "<p>No streams.</p>\n";
  std::string out =
      "<table class=\"streams\">\n<thead><tr><th>#</th><th>kind</th><th>codec</th><th>parameters</th>"
      "<th>language</th><th></th><th>details</th></tr></thead>\n<tbody>\n";
  for (const json& stream : streams) {
    // index, kind, codec, parameters, "main", language
    const std::vector<std::string> cells = StreamRow(stream);
    // The badge is decided by the stream's own flag, so cells[4], the text output's word for it,
    // is not used; cells[5], the language, goes before the badge to match the header.
    const bool main = stream.value("main", false);
    out += std::string(main ? "<tr class=\"main\">" : "<tr>") + "<td class=\"num\">" + Cell(cells[0]) + "</td><td>" +
           Cell(cells[1]) + "</td><td>" + Cell(cells[2]) + "</td><td>" + Cell(cells[3]) + "</td><td>" + Cell(cells[5]) +
           "</td><td>" + (main ? "<span class=\"badge\">main</span>" : "") + "</td><td class=\"details\">" +
           StreamDetailsCell(stream) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// A `format` that is an object must hold both "name" and "title", if only as null: operator[] on a
// const JSON value does not check for a missing key. A `format` that is not an object just drops
// these two facts. `size` is null where there is no size to speak of, as for a disc's title.
std::string FormatFacts(const json& format, const json& duration, const json* size) {
  std::vector<std::string> facts;
  if (format.is_object()) {
    facts.push_back(Cell(format["name"]));
    if (format["title"].is_string() && !format["title"].get<std::string>().empty()) {
      facts.push_back("\xe2\x80\x9c" + Cell(format["title"]) + "\xe2\x80\x9d");
    }
  }
  // The duration is added whatever it is, null included, so the wording for an unknown length is
  // left to FormatSeconds.
  facts.push_back(Cell(FormatSeconds(duration)));
  if (size && size->is_number_integer()) facts.push_back(Cell(HumanSize(size->get<int64_t>())));
  return Facts(facts);
}

// "films/a.mp4" gives "a.mp4". A path that ends in a slash has no file name, so "films/" is shown
// whole rather than as an empty heading.
std::string InputName(const json& answer) {
  const std::string input = Text(answer.value("input", json("")));
  const std::string name = std::filesystem::path(input).filename().string();
  return name.empty() ? input : name;
}

// The anchor of the number-th input's section, from 1.
std::string SectionId(size_t number) { return "input-" + std::to_string(number); }

// `number` counts from 1 and has to be the one SummaryTable used for the same answer, or the link
// in its row would lead to another section. `thumbnail` holds PNG bytes; empty means no picture.
std::string FileSection(const json& answer, size_t number, const std::string& thumbnail) {
  const std::string input = Text(answer.value("input", json("")));
  const std::string name = InputName(answer);
  std::string out = "<section class=\"input\" id=\"" + SectionId(number) + "\">\n<h2>" + Cell(name) +
                    "</h2>\n<div class=\"path\">" + Cell(input) + "</div>\n";
  // A failed input ends here with its error, so the lines below may take it that the input was
  // described.
  if (!answer.value("ok", false)) return out + ErrorBlock(answer.value("error", json::object())) + "</section>\n";
  const json size = answer.value("size", json());
  out += FormatFacts(answer.value("format", json()), answer.value("duration_us", json()), &size);
  out += TagFacts(answer.value("format", json()));
  if (!thumbnail.empty()) out += Image(thumbnail, "thumbnail", "thumbnail of " + name);
  return out + StreamTable(answer.value("streams", json::array())) + ChapterTable(answer.value("chapters", json())) +
         "</section>\n";
}

// How many streams of each kind, "1 video, 2 audio, 1 subtitle": a cover
// picture counts as cover art, not as video, and a plain stream as other.
std::string StreamCounts(const json& streams) {
  // Each row holds the kind to match, then the word for one and the word for several. `counts`
  // runs parallel to the rows, and their order is the order of the output.
  static constexpr const char* kKinds[][3] = {{"video", "video", "video"},
                                              {"audio", "audio", "audio"},
                                              {"subtitle", "subtitle", "subtitles"},
                                              {"cover art", "cover art", "cover art"},
                                              {"plain", "other", "other"}};
  size_t counts[std::size(kKinds)] = {};
  // What is not an array counts as no streams. The conditional makes a temporary, which the
  // range-for keeps alive for the whole loop.
  for (const json& stream : streams.is_array() ? streams : json::array()) {
    std::string kind = Text(stream.value("kind", json()));
    const json disposition = stream.value("disposition", json());
    // Overrides the stream's own kind before counting, so a song with a cover reads "1 audio, 1
    // cover art" and no video.
    if (disposition.is_object() && disposition.value("attached_pic", false)) kind = "cover art";
    // A kind that is not in the table matches no row and is left out of the counts.
    for (size_t k = 0; k < std::size(kKinds); ++k) counts[k] += kind == kKinds[k][0] ? 1 : 0;
  }
  std::string out;
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    if (counts[k] == 0) continue;
    out += (out.empty() ? "" : ", ") + std::to_string(counts[k]) + " " + kKinds[k][counts[k] == 1 ? 1 : 2];
  }
  return out;
}

// The languages of the audio and of the subtitle streams, each named once,
// "audio eng, fre; subtitle ger"; a stream whose language is not named ("",
// "und") adds none.
std::string StreamLanguages(const json& streams) {
  std::string out;
  for (const char* kind : {"audio", "subtitle"}) {
    std::vector<std::string> languages;
    for (const json& stream : streams.is_array() ? streams : json::array()) {
      if (stream.value("kind", json()) != kind) continue;
      const std::string language = Text(stream.value("language", json()));
      if (language.empty() || language == "und") continue;
      // A linear search instead of a set keeps the order in which the streams come: eng, fre, eng
      // gives "eng, fre". The lists are short, so the cost does not matter.
      if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
    }
    // Skips the label too, so a file with subtitles only reads "subtitle ger", with no empty
    // "audio" before it.
    if (languages.empty()) continue;
    out += (out.empty() ? "" : "; ") + std::string(kind);
    for (size_t i = 0; i < languages.size(); ++i) out += (i == 0 ? " " : ", ") + languages[i];
  }
  return out;
}

// A cell that sorts by `key` (a number) rather than by what it shows; an empty key sorts last.
std::string KeyedCell(const std::string& shown, const std::string& key) {
  return "<td class=\"num\" data-sort=\"" + Escape(key) + "\">" + shown + "</td>";
}

// One row an input, in input order; each header sorts the rows by its column.
std::string SummaryTable(const std::vector<json>& answers) {
  // The script sorts by a cell's position in its row, so both kinds of row below must have these
  // eight cells in this order.
  static constexpr const char* kColumns[] = {"#",    "name",    "container", "length",
                                             "size", "streams", "languages", "chapters"};
  std::string out = "<table class=\"summary\">\n<thead><tr>";
  for (const char* column : kColumns) out += std::string("<th><button type=\"button\">") + column + "</button></th>";
  out += "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < answers.size(); ++i) {
    const json& answer = answers[i];
    const std::string number = std::to_string(i + 1);
    const bool ok = answer.value("ok", false);
    out += std::string(ok ? "<tr>" : "<tr class=\"failed\">") + KeyedCell(number, number) + "<td><a href=\"#" +
           SectionId(i + 1) + "\">" + Cell(InputName(answer)) + "</a></td>";
    if (!ok) {
      const json error = answer.value("error", json::object());
      // Empty keys keep a failed input last when sorting by length, size or chapters; the two
      // plain empty cells do the same, since the script then takes their empty text as the key.
      // Cell escapes quotes too, so the description can stand in the title attribute.
      out += "<td title=\"" + Cell(error.value("description", json(""))) + "\">failed</td>" + KeyedCell("", "") +
             KeyedCell("", "") + "<td></td><td></td>" + KeyedCell("", "") + "</tr>\n";
      continue;
    }
    const json format = answer.value("format", json());
    const json duration = answer.value("duration_us", json());
    const json size = answer.value("size", json());
    // A negative size is treated like a missing one: an empty cell with an empty key, not a number
    // that would sort first.
    const bool sized = size.is_number_integer() && size.get<int64_t>() >= 0;
    const json streams = answer.value("streams", json::array());
    const json chapters = answer.value("chapters", json::array());
    const size_t chapterCount = chapters.is_array() ? chapters.size() : 0;
    // The keys are the raw microseconds, bytes and count. By the shown text, "900 KiB" would sort
    // above "1.41 MiB", as 900 is more than 1. A described input without chapters has the key 0,
    // so it still comes before the failed ones.
    out += "<td>" + (format.is_object() ? Cell(format.value("name", json())) : std::string()) + "</td>" +
           KeyedCell(Cell(FormatSeconds(duration)), duration.is_number_integer() ? Text(duration) : "") +
           KeyedCell(sized ? Cell(HumanSize(size.get<int64_t>())) : "", sized ? Text(size) : "") + "<td>" +
           Cell(StreamCounts(streams)) + "</td><td>" + Cell(StreamLanguages(streams)) + "</td>" +
           KeyedCell(std::to_string(chapterCount), std::to_string(chapterCount)) + "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// Whether a second parser can read `input` as the first did: a regular file
// (also before a "|params:" piece) or a DVD title. A FIFO would wait for a
// writer that is gone, a device would give other bytes.
bool CanBeReadAgain(const std::string& input) {
  // Asked before stat, because a title's path names something inside a disc and need not exist as
  // a file by that name.
  if (IsTitle(input)) return true;
  struct stat info {};
  // When the whole text names something that exists, that alone decides: a regular file whose name
  // happens to hold the postfix is taken as it is, and a FIFO is refused at once. stat follows
  // links, so a link to a regular file passes.
  if (stat(input.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  // Otherwise the text is cut at the first postfix, so "a.mp4|params:x" is judged by "a.mp4". If
  // that is not there either, the answer is no.
  const size_t params = input.find(Talvek::Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS);
  return params != std::string::npos && stat(input.substr(0, params).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Judged from the answer alone, so that audio files and failed inputs are not opened a second time
// for nothing.
bool HasMainVideo(const json& answer) {
  if (!answer.value("ok", false)) return false;
  const json main = answer.value("main_stream", json());
  for (const json& stream : answer.value("streams", json::array())) {
    // The main stream is found by its "index" value, not by its position in the array. If no
    // stream has that index, there is no main video.
    if (stream.value("index", json()) == main) return stream.value("kind", json()) == "video";
  }
  return false;
}

// `picture` scaled down, its aspect kept, to fit the thumbnail's square; itself when it fits already.
boost::intrusive_ptr<Talvek::Proc::IPicture> Fitted(const boost::intrusive_ptr<Talvek::Proc::IPicture>& picture) {
  const int width = picture->GetWidth(), height = picture->GetHeight();
  // A small picture is returned as it is, never enlarged.
  if (width <= kThumbnailSide && height <= kThumbnailSide) return picture;
  const int longer = std::max(width, height);
  // The longer side becomes 320 and the other follows, so 1920x1080 gives 320x180 and 1080x1920
  // gives 180x320. A very flat picture could round to nothing: 4000x2 gives 0.16, hence the lower
  // bound of 1.
  const int fittedWidth = std::max(1, static_cast<int>(av_rescale(width, kThumbnailSide, longer)));
  const int fittedHeight = std::max(1, static_cast<int>(av_rescale(height, kThumbnailSide, longer)));
  const boost::intrusive_ptr<Talvek::Proc::Services::Picture> fitted =
      Talvek::Proc::Services::Picture::Create(fittedWidth, fittedHeight, picture->GetPosition());
  // Area averaging takes in all the source pixels that fall on a target pixel, which suits
  // shrinking. Both sides are declared RGB24, so the picture's data has to be in that format.
  const Talvek::Proc::Services::ScaleContextPtr scale(sws_getContext(width, height, AV_PIX_FMT_RGB24, fittedWidth,
                                                                     fittedHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr,
                                                                     nullptr, nullptr));
  const uint8_t* source = picture->GetData();
  // The buffers and the context are checked together before first use. A null result makes
  // FileThumbnail return no picture.
  if (!fitted || !scale || !source || !fitted->MutableData()) return nullptr;
  // RGB24 is packed into a single plane, so only the first of the four plane pointers and strides
  // is set.
  const uint8_t* const sources[4] = {source, nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {picture->GetStride(), 0, 0, 0};
  uint8_t* const targets[4] = {fitted->MutableData(), nullptr, nullptr, nullptr};
  const int targetStrides[4] = {fitted->GetStride(), 0, 0, 0};
  // sws_scale returns the number of lines written; anything but the full height would leave part
  // of the picture unfilled.
  if (sws_scale(scale.get(), sources, sourceStrides, 0, height, targets, targetStrides) != fittedHeight) return nullptr;
  return fitted;
}

// `previews` maps a title's number to PNG bytes. A title without a picture gives an empty string,
// which adds nothing to its section.
std::string PreviewOf(const std::map<int, std::string>& previews, const json& title, const char* cssClass) {
  if (!title["title"].is_number_integer()) return "";
  const auto found = previews.find(title["title"].get<int>());
  if (found == previews.end()) return "";
  return Image(found->second, cssClass, "title " + Text(title["title"]));
}

// Main title first, then in the disc's order.
std::vector<size_t> TitleOrder(const json& titles) {
  // An index not below the number of titles stands for no main title, and the disc's order is then
  // kept as it is. With four titles and main at 2, the order is 2, 0, 1, 3.
  const size_t main = MainTitleIndex(titles);
  std::vector<size_t> order;
  if (main < titles.size()) order.push_back(main);
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i != main) order.push_back(i);
  }
  return order;
}

// One row per title, the main one first and marked. The pictures are only in
// the described titles' sections, each once: thirty titles make a big enough page.
std::string TitleTableHtml(const json& disc) {
  const json& titles = disc["titles"];
  // The map holds pointers, not copies, so `disc` has to stay unchanged while the table is built.
  const std::map<int64_t, const json*> described = DescribedByTitle(disc);
  const size_t main = MainTitleIndex(titles);
  std::string out =
      "<table class=\"titles\">\n<thead><tr><th>title</th><th></th><th>duration</th><th>chapters</th>"
      "<th>angles</th><th>aspect</th><th>audio</th><th>subpictures</th><th></th></tr></thead>\n<tbody>\n";
  for (const size_t i : TitleOrder(titles)) {
    const json& title = titles[i];
    const auto found = described.find(title["title"].get<int64_t>());
    // Null for a title that is listed but was not described. Its row then has no "details" link,
    // because only DescribedSection creates the anchor that link leads to.
    const json* full = found == described.end() ? nullptr : found->second;
    out += std::string(i == main ? "<tr class=\"title main\">" : "<tr class=\"title\">") + "<td class=\"num\">" +
           Cell(title["title"]) + "</td><td>" + (i == main ? "<span class=\"badge\">main title</span>" : "") +
           "</td><td class=\"num\">" + Cell(FormatSeconds(title["duration_us"])) + "</td><td class=\"num\">" +
           Cell(title["chapters"]) + "</td><td class=\"num\">" + Cell(TitleAngles(title, full)) + "</td><td>" +
           Cell(TitleAspect(title)) + "</td><td>" + Cell(TitleStreams(title, full, "audio")) + "</td><td>" +
           Cell(TitleStreams(title, full, "subtitle")) + "</td><td>" +
           (full ? "<a href=\"#title-" + Cell(title["title"]) + "\">details</a>" : "") + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

std::string DescribedSection(const json& title, bool isMain, const std::map<int, std::string>& previews) {
  std::string out = "<section class=\"described\" id=\"title-" + Cell(title["title"]) + "\">\n<h2>Title " +
                    Cell(title["title"]) + (isMain ? " <span class=\"badge\">main title</span>" : "") +
                    "</h2>\n<div class=\"path\">" + Cell(title.value("path", json())) + "</div>\n";
  // Reading with a null default treats a missing "error" and a null one alike: both mean the title
  // was described.
  if (!title.value("error", json()).is_null()) return out + ErrorBlock(title["error"]) + "</section>\n";
  out += FormatFacts(title.value("format", json()), title.value("duration_us", json()), nullptr);
  out += PreviewOf(previews, title, "preview");
  // A failed preview costs only the picture; its message takes the place and the streams still
  // follow.
  if (!title.value("preview_error", json()).is_null()) {
    out += "<p class=\"error\">" + Cell(title["preview_error"]) + "</p>\n";
  }
  return out + StreamTable(title.value("streams", json::array())) + "</section>\n";
}

}  // namespace

std::string HumanSize(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The loop's first part divides once before any test, so unit 0 is already KiB. 1468006 bytes
  // become 1433.6, then 1.4 with the unit moved on to MiB, printed "1.40 MiB". Plain byte counts
  // below 1024 have returned before this, exact and without decimals.
  for (value /= 1024; value >= 1024 && unit + 1 < std::size(kUnits); value /= 1024) ++unit;
  char buffer[32];
  // Three significant digits: "1.41 MiB", "14.1 MiB", "141 MiB".
  std::snprintf(buffer, sizeof buffer,
                value < 10    ? "%.2f %s"
                : value < 100 ? "%.1f %s"
                              : "%.0f %s",
                value, kUnits[unit]);
  return buffer;
}

// `thumbnails` runs parallel to `answers` but may be shorter, or empty when none were made; inputs
// past its end get no picture.
std::string FilesPage(const std::vector<json>& answers, const std::vector<std::string>& thumbnails) {
  std::string body = "<h1>vazezav-probe</h1>\n";
  size_t failed = 0;
  // An answer without "ok" counts as failed, as it does in SummaryTable and FileSection, so the
  // three agree.
  for (const json& answer : answers) failed += answer.value("ok", false) ? 0 : 1;
  body += Facts({std::to_string(answers.size()) + (answers.size() == 1 ? " input" : " inputs"),
                 failed ? std::to_string(failed) + " failed" : std::string("all described")});
  if (!answers.empty()) body += SummaryTable(answers);
  for (size_t i = 0; i < answers.size(); ++i) {
    body += FileSection(answers[i], i + 1, i < thumbnails.size() ? thumbnails[i] : std::string());
  }
  // A single input gives the page its own name, passed raw because Page escapes the title. The
  // script goes in only when there is a summary table for it to sort.
  return Page(answers.size() == 1 ? Text(answers.front().value("input", json(""))) : "vazezav-probe", body,
              answers.empty() ? nullptr : kSortScript);
}

// Returns the PNG bytes of a small picture from the main video, or an empty string. Opening,
// seeking, decoding and scaling can each end in no picture, and the report is then made without
// one.
std::string FileThumbnail(Talvek::Proc::ParserFactory factory, const std::string& input, const json& answer) {
  using namespace Talvek::Proc;
  if (!HasMainVideo(answer) || !CanBeReadAgain(input)) return {};
  // A thumbnail is an extra: whatever goes wrong on the way means none, never a failed input.
  try {
    const boost::intrusive_ptr<IParser> parser = factory(Talvek::FileDataInput::Create(input));
    if (!parser) return {};
    const int main = parser->GetMainStream();
    // The second parser is asked again instead of trusting the answer's index. A negative index
    // means no main stream and has to be ruled out before the cast to unsigned.
    if (main < 0 || parser->GetStreamType(static_cast<unsigned>(main)) != Talvek::MEDIA_TYPE_VIDEO) return {};
    const boost::intrusive_ptr<IStream> stream =
        StreamReader::Create(DemuxerQueue::Create(parser))->GetStream(static_cast<unsigned>(main));
    const boost::intrusive_ptr<IPreviewSource> preview =
        CreatePreviewFactory()->CreatePreviewSource(CreateSourceFactory()->CreateSource(stream), ImplNames::DEFAULT);
    // Where a DVD title's preview is taken unless --preview-at says otherwise.
    const int percent = DiscOptions().previewPercent;
    // The position must be set before Process, which makes the picture. A negative duration is
    // raised to 0, so the preview is taken at the start. av_rescale keeps the product from
    // overflowing: at 10 percent, 60000000 would give 6000000.
    preview->SetPosition(av_rescale(std::max<int64_t>(0, preview->QueryDuration()), percent, 100), 0);
    if (!preview->Process()) return {};
    // The cast gives null if the preview is not a picture, and the next lines turn that into an
    // empty result.
    const boost::intrusive_ptr<IPicture> picture = boost::dynamic_pointer_cast<IPicture>(preview->TakePreview());
    const boost::intrusive_ptr<IPicture> fitted = picture ? Fitted(picture) : nullptr;
    return fitted ? EncodePng(*fitted) : std::string();
  } catch (...) {
    return {};
  }
}

std::string DiscPage(const json& disc, const std::map<int, std::string>& previews) {
  const std::string path = Text(disc.value("disc", json("")));
  // "/media/FILM/" has no file name, so the parent path "/media/FILM" supplies "FILM". For "/"
  // both come out empty and the path itself is the heading.
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
  if (name.empty()) name = path;
  std::string body = "<h1>" + Cell(name) + "</h1>\n<div class=\"path\">" + Cell(path) + "</div>\n";
  if (!disc.value("ok", false)) return Page(name, body + ErrorBlock(disc.value("error", json::object())));

  // Read only after the check of "ok": a disc that opened must have "titles" and
  // "total_duration_us", as operator[] on a const value does not check for a missing key.
  const json& titles = disc["titles"];
  const int64_t count = disc.value("title_count", 0);
  body += Facts({Cell(std::to_string(count) + (count == 1 ? " title" : " titles")),
                 Cell(FormatSeconds(disc["total_duration_us"])) + " in all",
                 disc.value("scrambled", false) ? "scrambled" : "not scrambled"});
  body += TitleTableHtml(disc);
  // Stands beside the title table, not in its place: the titles can be listed even when describing
  // them went wrong.
  if (disc.contains("describe_error")) body += ErrorBlock(disc["describe_error"]);
  const size_t main = MainTitleIndex(titles);
  // Null when there is no main title; a title's number never equals null, so no section is then
  // marked as main.
  const json mainNumber = main < titles.size() ? titles[main]["title"] : json();
  for (const json& title : disc.value("described", json::array())) {
    body += DescribedSection(title, title["title"] == mainNumber, previews);
  }
  return Page(name, body);
}

}  // namespace VazezavProbe
