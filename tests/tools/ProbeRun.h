// Running the real vazezav-probe from a test.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace VazezavTest {

// vazezav-probe with these arguments.
Completed Probe(std::vector<std::string> args, const RunOptions& options = {});

// The probe's own path, for tests that start it themselves.
std::string ProbePath();

// Each line of a text, without its newline.
std::vector<std::string> SplitLines(const std::string& text);

// A test medium's path; a missing one is a test failure that says how to make it.
std::string Fixture(const std::string& name);

// A file's bytes ("" when it cannot be read).
std::string FileContents(const std::string& path);

// The probe's JSON output (with --json put first); a wrong exit status or a
// parse failure is a test failure that shows the raw output.
nlohmann::ordered_json ProbeJson(std::vector<std::string> args, int expectedExit);

}  // namespace VazezavTest
