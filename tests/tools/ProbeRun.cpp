/*
 * Runs the probe as a child process and turns what it prints into JSON that a test can index.
 * ProbeAnswer goes through ProbeJson to Probe, and the captured stdout then passes through
 * ParseProbeOutput, which has SchemaViolation check it before parsing. Problems are recorded as
 * non-fatal test failures, so these functions still return, with a null JSON where there is no
 * usable answer.
 */
#include "ProbeRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace VazezavTest {

using json = nlohmann::ordered_json;

// The list is taken by value so that the program's path can go in front; callers pass only the
// arguments after it.
Completed Probe(std::vector<std::string> args, const RunOptions& options) {
  args.insert(args.begin(), VAZEZAV_PROBE_PATH);
  return VazezavTest::Run(args, options);
}

std::string ProbePath() { return VAZEZAV_PROBE_PATH; }

std::string Fixture(const std::string& name) {
  const std::string path = std::string(VAZEZAV_FIXTURE_DIR) + "/" + name;
  if (!std::filesystem::exists(path))
    ADD_FAILURE() << path << " is missing: run scripts/make-fixtures and make-dvd-fixtures";
  return path;
}

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final newline adds no empty last line, but blank lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;
}

std::string SchemaViolation(const std::string& out, bool lines) {
  std::vector<std::string> argv = {VAZEZAV_PYTHON3, VAZEZAV_SCHEMA_CHECK, VAZEZAV_OUTPUT_SCHEMA};
  if (lines) argv.push_back("--lines");
  RunOptions options;
  options.input = out;
  const Completed check = Run(argv, options);
  if (check.exitCode == 0) return "";
  // An empty string means the output conforms, so a checker that fails without a message still has
  // to yield some text.
  return check.err.empty() ? "the schema check exited with " + std::to_string(check.exitCode) : check.err;
}

json ParseProbeOutput(const std::string& out, bool lines) {
  // Parsing goes on after a violation, so the caller still gets the values to compare.
  if (const std::string violation = SchemaViolation(out, lines); !violation.empty())
    ADD_FAILURE() << violation << "output:\n" << out;
  try {
    if (!lines) return json::parse(out);
    json answers = json::array();
    for (const std::string& line : SplitLines(out))
      if (!line.empty()) answers.push_back(json::parse(line));
    return answers;
  } catch (const json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "):\n" << out;
    return json();
  }
}

json OnlyAnswer(const std::string& out) {
  json answers = ParseProbeOutput(out);
  // The type is tested first because size() of an object counts its keys, and one with a single
  // key would pass as one answer.
  if (!answers.is_array() || answers.size() != 1) {
    ADD_FAILURE() << "not an array of one answer:\n" << out;
    return json();
  }
  return answers[0];
}

json ProbeJson(std::vector<std::string> args, int expectedExit) {
  args.insert(args.begin(), "--json");
  const Completed run = Probe(args);
  EXPECT_EQ(run.exitCode, expectedExit) << "stderr:\n" << run.err << "stdout:\n" << run.out;
  json answers = ParseProbeOutput(run.out);
  // The parse failure shows only stdout, so the probe's stderr is added here.
  if (answers.is_null()) ADD_FAILURE() << "stderr:\n" << run.err;
  return answers;
}

json ProbeAnswer(std::vector<std::string> args, int expectedExit) {
  json answers = ProbeJson(std::move(args), expectedExit);
  if (!answers.is_array() || answers.size() != 1) {
    ADD_FAILURE() << "not an array of one answer:\n" << answers.dump(2);
    return json();
  }
  return answers[0];
}

}  // namespace VazezavTest
