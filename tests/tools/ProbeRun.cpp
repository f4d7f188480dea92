/*
 * Runs the probe binary, whose path is fixed at compile time, and turns files and output into
 * values that tests can compare. ProbeJson goes through Probe, which puts the program first and
 * hands over to Run. Problems are recorded as non-fatal test failures, so the caller carries on
 * with whatever is returned.
 */
#include "ProbeRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace VazezavTest {

using json = nlohmann::ordered_json;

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

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines in the middle are kept, a final newline adds
  // none, and empty text gives no lines.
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

json ProbeJson(std::vector<std::string> args, int expectedExit) {
  args.insert(args.begin(), "--json");
  const Completed run = Probe(args);
  EXPECT_EQ(run.exitCode, expectedExit) << "stderr:\n" << run.err << "stdout:\n" << run.out;
  try {
    return json::parse(run.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "):\n" << run.out << "\nstderr:\n" << run.err;
    // A null value, so callers should check its shape before relying on it.
    return json();
  }
}

}  // namespace VazezavTest
