// Prints the manual page of vazezav-probe in roff (the man macros), made at
// build time from what --help prints: the synopsis, the summary and the exit
// status from the usage text, the options from the probe's table of options.
// The page cannot drift from the help, since neither is written twice.
//
//   vazezav-probe-man-page VERSION DATE > vazezav-probe.1
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "Options.h"

namespace {

// `text` made safe inside a roff text line: a backslash is roff's escape, and a
// plain '-' is a hyphen, which some devices print as a character that a shell
// pasted into does not take for a dash.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A line of text as roff reads it: one that started with '.' or '\'' would be
// taken for a request, and leading spaces for a break.
std::string TextLine(const std::string& roff) {
  const size_t start = roff.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  const std::string line = roff.substr(start);
  return (line[0] == '.' || line[0] == '\'' ? "\\&" : "") + line;
}

// The help's lines run on into one paragraph; roff fills it to the page.
std::string Joined(const std::string& lines) {
  std::string joined;
  for (const char c : lines) joined += c == '\n' ? ' ' : c;
  return joined;
}

// One word of a synopsis or an option's form: options in bold, names of values
// (those with a capital: FILE, OUT.mkv, START%END) in italics, the brackets and
// bars of the grammar and literal words (all) as they are.
std::string Marked(const std::string& word) {
  std::string marked;
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return;
    std::string tail;
    // The comma between two spellings ("-0, --null") is no part of either.
    if (run.size() > 1 && run.back() == ',') {
      tail = ",";
      run.pop_back();
    }
    const bool option = run[0] == '-';
    const bool value = run.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
    if (option) {
      marked += "\\fB" + Escaped(run) + "\\fR";
    } else if (value) {
      marked += "\\fI" + Escaped(run) + "\\fR";
    } else {
      marked += Escaped(run);
    }
    marked += tail;
    run.clear();
  };
  for (const char c : word) {
    if (c == '[' || c == ']' || c == '|') {
      flush();
      marked += c;
    } else {
      run += c;
    }
  }
  flush();
  return marked;
}

// Words marked one by one; an option and the name of its value are kept on
// one line ("--seek\~SECONDS"), which a filled synopsis would part.
std::string MarkedWords(const std::string& text) {
  std::string marked;
  std::string previous;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string word = text.substr(start, end - start);
    const size_t option = previous.find_first_not_of("[|");
    const bool takesWord = option != std::string::npos && previous[option] == '-' && previous.back() != ']' &&
                           previous.back() != ',' && word[0] != '[' && word[0] != '-';
    if (!marked.empty()) marked += takesWord ? "\\~" : " ";
    marked += Marked(word);
    previous = word;
    at = end;
  }
  return marked;
}

// The usage text's paragraphs, as --help prints them.
std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(at, end - at);
    while (!paragraph.empty() && paragraph.back() == '\n') paragraph.pop_back();
    if (!paragraph.empty()) paragraphs.push_back(paragraph);
    at = end + 2;
  }
  return paragraphs;
}

// The synopsis paragraph as one form a line: "usage: vazezav-probe ..." and
// "       vazezav-probe ..." start one each, indented lines go on with it.
std::vector<std::string> SynopsisForms(const std::string& synopsis) {
  const std::string program = "vazezav-probe";
  std::vector<std::string> forms;
  size_t at = 0;
  while (at <= synopsis.size()) {
    size_t end = synopsis.find('\n', at);
    if (end == std::string::npos) end = synopsis.size();
    std::string line = synopsis.substr(at, end - at);
    at = end + 1;
    if (line.rfind("usage: ", 0) == 0) line.erase(0, 7);
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line.compare(0, program.size() + 1, program + " ") == 0 || line == program) {
      forms.push_back(line.substr(program.size()));
    } else if (!forms.empty()) {
      forms.back() += " " + line;
    }
  }
  return forms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vazezav-probe-man-page VERSION DATE\n";
    return 2;
  }
  const std::string version = argv[1];
  const std::string date = argv[2];

  // The help is the synopsis, a summary, the options and the exit status, in
  // that order; a help laid out otherwise must fail the build, not make a page
  // that says something else.
  const std::vector<std::string> paragraphs = Paragraphs(VazezavProbe::UsageText());
  const std::string exitPrefix = "Exit status: ";
  const std::vector<std::string> forms = paragraphs.empty() ? std::vector<std::string>() : SynopsisForms(paragraphs[0]);
  if (paragraphs.size() < 4 || forms.empty() || paragraphs.back().rfind(exitPrefix, 0) != 0) {
    std::cerr << "vazezav-probe-man-page: the probe's help is no longer synopsis, summary, options, exit status\n";
    return 1;
  }

  std::string page;
  const auto line = [&page](const std::string& roff) { page += roff + "\n"; };
  line(".\\\" Made by vazezav-probe-man-page from the probe's help and its table of options");
  line(".\\\" (tools/Options.cpp); change those, not this page.");
  line(".TH VAZEZAV\\-PROBE 1 \"" + Escaped(date) + "\" \"vazezav\\-probe " + Escaped(version) +
       "\" \"User Commands\"");
  line(".SH NAME");
  line("vazezav\\-probe \\- describe media files and DVDs through the VazezavEZ parser plug\\-in");

  line(".SH SYNOPSIS");
  for (const std::string& form : forms) {
    line(".SY vazezav\\-probe");
    line(TextLine(MarkedWords(form)));
    line(".YS");
  }

  line(".SH DESCRIPTION");
  line(".B vazezav\\-probe");
  line(TextLine(Escaped(
      "is a host program for the VazezavEZ parser plug-in, made to show what the plug-in makes of media files and "
      "DVDs: the container, each stream, durations and packet times in microseconds on one time line, as text, as "
      "JSON or as an HTML page; it also copies one input into a Matroska file. The plug-in is "
      "../lib/libVazezavEZ.so beside the program unless --plugin names another.")));
  line(".PP");
  line(TextLine(Escaped(Joined(paragraphs[1]))));
  line(".PP");
  line(TextLine(Escaped(
      "A value follows its option as the next word, after = (--seek=2) or, for the one-letter options, right "
      "after the letter (-j4, -v2); -- ends the options. Options are not abbreviated and one-letter switches are "
      "not grouped. -h or --help prints the usage and the options below.")));

  line(".SH OPTIONS");
  for (const VazezavProbe::HelpedOption& option : VazezavProbe::HelpedOptions()) {
    line(".TP");
    line(TextLine(MarkedWords(option.shown)));
    line(TextLine(Escaped(Joined(option.help))));
  }

  line(".SH \"EXIT STATUS\"");
  line(TextLine(Escaped(Joined(paragraphs.back().substr(exitPrefix.size())))));

  line(".SH \"SEE ALSO\"");
  line(".BR ffprobe (1)");

  std::cout << page;
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}
