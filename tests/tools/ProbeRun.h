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

// The probe's JSON output (with --json put first); a wrong exit status, a
// parse failure or output that breaks the probe's JSON Schema is a test failure
// that shows the raw output.
nlohmann::ordered_json ProbeJson(std::vector<std::string> args, int expectedExit);
// The same for a run that answers once: that answer (the array's only element).
nlohmann::ordered_json ProbeAnswer(std::vector<std::string> args, int expectedExit);

// What the probe printed with --json (one array) or, with `lines`, with
// --json-lines (one answer a line), checked against the probe's JSON Schema and
// parsed: the array, or each line's answer in an array. A violation or a parse
// failure is a test failure.
nlohmann::ordered_json ParseProbeOutput(const std::string& out, bool lines = false);

// The one answer of a run that answers once (a single input, a disc, a remux):
// the array's only element, checked as above.
nlohmann::ordered_json OnlyAnswer(const std::string& out);

// Empty when `out` conforms to the probe's JSON Schema, else the violation.
std::string SchemaViolation(const std::string& out, bool lines = false);

}  // namespace VazezavTest
