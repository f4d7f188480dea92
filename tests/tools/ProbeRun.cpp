#include "ProbeRun.h"

#include <gtest/gtest.h>

namespace VazezavTest {

using json = nlohmann::ordered_json;

Completed Probe(std::vector<std::string> args) {
  args.insert(args.begin(), VAZEZAV_PROBE_PATH);
  return VazezavTest::Run(args);
}

json ProbeJson(std::vector<std::string> args, int expectedExit) {
  args.insert(args.begin(), "--json");
  const Completed run = Probe(args);
  EXPECT_EQ(run.exitCode, expectedExit) << "stderr:\n" << run.err << "stdout:\n" << run.out;
  try {
    return json::parse(run.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "):\n" << run.out << "\nstderr:\n" << run.err;
    return json();
  }
}

}  // namespace VazezavTest
