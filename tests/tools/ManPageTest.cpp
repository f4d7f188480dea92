// The probe's manual page, made at build time from its help and its table of
// options: every option of the table is listed with its help, in the help's
// order; the roff holds nothing a formatter would take for a request or an
// unknown escape; and groff, where it is installed, reads it without a warning
// and prints the synopsis, the options and the exit status word for word as
// --help does.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Options.h"
#include "Subprocess.h"

namespace {

using VazezavTest::Completed;

std::string Page() {
  std::ifstream in(VAZEZAV_MAN_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A text line of the page as it reads: fonts dropped, escapes resolved.
std::string Unescaped(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\&)"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\~)"), " ");
  return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

// Runs of spaces and newlines as one space: a formatter fills lines its own way.
std::string Words(const std::string& text) {
  std::string words;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (words.empty() || words.back() == ' ')) continue;
    words += space ? ' ' : c;
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// What --help says of an option, on one line.
std::string HelpOf(const VazezavProbe::HelpedOption& option) { return Words(option.help); }

// The paragraphs of --help.
std::vector<std::string> HelpParagraphs() {
  std::vector<std::string> paragraphs;
  const std::string usage = VazezavProbe::UsageText();
  for (size_t at = 0; at < usage.size();) {
    size_t end = usage.find("\n\n", at);
    if (end == std::string::npos) end = usage.size();
    paragraphs.push_back(usage.substr(at, end - at));
    at = end + 2;
  }
  return paragraphs;
}

TEST(ManPage, ListsEveryOptionOfTheTableWithItsHelpInTheHelpsOrder) {
  const std::vector<std::string> lines = Lines(Page());
  ASSERT_FALSE(lines.empty()) << "no page at " << VAZEZAV_MAN_PAGE;
  struct Entry {
    std::string shown;
    std::string help;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    Entry entry{Unescaped(lines[i + 1]), ""};
    for (size_t j = i + 2; j < lines.size() && lines[j][0] != '.'; ++j) entry.help += " " + Unescaped(lines[j]);
    entry.help = Words(entry.help);
    entries.push_back(entry);
  }
  const std::vector<VazezavProbe::HelpedOption> options = VazezavProbe::HelpedOptions();
  ASSERT_EQ(entries.size(), options.size()) << "the page's options are not the table's";
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(entries[i].shown, options[i].shown) << "option " << i;
    EXPECT_EQ(entries[i].help, HelpOf(options[i])) << options[i].shown;
  }
}

TEST(ManPage, HoldsOnlyTextLinesKnownMacrosAndKnownEscapes) {
  const std::string page = Page();
  ASSERT_FALSE(page.empty()) << "no page at " << VAZEZAV_MAN_PAGE;
  // A line starting with '.' or '\'' is a request to roff: only these may.
  const std::regex macro(R"(^\.(\\".*|(TH|SH|SY|YS|TP|PP|B|BR)( .*)?)$)");
  // \e, \-, \&, \~ (a space no line ends at), a change of font; a comment's \"
  // only in a comment line.
  const std::regex escape(R"(\\(e|-|&|~|f[BIR]))");
  for (const std::string& line : Lines(page)) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      EXPECT_TRUE(std::regex_match(line, macro)) << "a request no page should hold: " << line;
      if (line.rfind(".\\\"", 0) == 0) continue;
    } else {
      EXPECT_FALSE(line.empty()) << "an empty line is a blank line in roff";
      EXPECT_NE(line[0], ' ') << "a leading space breaks the line: " << line;
    }
    EXPECT_EQ(std::regex_replace(line, escape, "").find('\\'), std::string::npos) << "an unknown escape: " << line;
    // Every hyphen is \-, which prints as the '-' a shell takes.
    EXPECT_EQ(std::regex_replace(line, std::regex(R"(\\-)"), "").find('-'), std::string::npos) << line;
  }
}

bool Installed(const std::string& program) {
  return VazezavTest::Run({"sh", "-c", "command -v \"$1\"", "sh", program}).exitCode == 0;
}

TEST(ManPage, RendersWithGroffAsTheHelpSaysIt) {
  if (!Installed("groff")) GTEST_SKIP() << "groff is not installed (scripts/setup --test installs it)";
  const Completed warnings = VazezavTest::Run({"groff", "-man", "-ww", "-z", VAZEZAV_MAN_PAGE});
  EXPECT_EQ(warnings.exitCode, 0);
  EXPECT_EQ(warnings.err, "");
  // Plain ASCII, no overstriking, lines too long to be broken or hyphenated.
  const Completed rendered = VazezavTest::Run({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=5000n", VAZEZAV_MAN_PAGE});
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  const std::string text = Words(rendered.out);

  const std::vector<std::string> help = HelpParagraphs();
  ASSERT_GE(help.size(), 4u);
  std::string synopsis = help.front();
  ASSERT_EQ(synopsis.rfind("usage: ", 0), 0u) << synopsis;
  synopsis.erase(0, 7);
  std::string exitStatus = help.back();
  while (!exitStatus.empty() && exitStatus.back() == '\n') exitStatus.pop_back();
  const std::string exitPrefix = "Exit status: ";
  ASSERT_EQ(exitStatus.rfind(exitPrefix, 0), 0u) << exitStatus;
  exitStatus.erase(0, exitPrefix.size());

  const std::string expected[] = {
      "NAME vazezav-probe - ",
      "SYNOPSIS " + Words(synopsis) + " DESCRIPTION ",
      Words(help[1]),
      "EXIT STATUS " + Words(exitStatus) + " SEE ALSO ffprobe(1)",
  };
  for (const std::string& words : expected) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
  for (const VazezavProbe::HelpedOption& option : VazezavProbe::HelpedOptions()) {
    const std::string words = Words(option.shown) + " " + HelpOf(option);
    EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
  }
}

}  // namespace
