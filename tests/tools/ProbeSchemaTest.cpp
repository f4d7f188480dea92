// The JSON contract: one shape whatever is asked (an array for --json, a line an
// answer for --json-lines), each answer opening with its schema version and what
// it answers, and a schema that does catch an answer that strays from it (every
// other test's JSON is checked against it as it is read).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using json = nlohmann::ordered_json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using vztest::ScratchDir;

std::string Missing() { return std::string(VAZEZAV_FIXTURE_DIR) + "/none.mp4"; }

TEST(ProbeSchema, EveryFormOfRunGivesOneShape) {
  const ScratchDir out;
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool lines;
    std::vector<std::string> answers;  // what each answer is, in order
  } cases[] = {
      {"one file", {"--json", Fixture("av.mp4")}, false, {"input"}},
      {"one failing file", {"--json", Missing()}, false, {"input"}},
      {"several files",
       {"--json", "-j", "2", Fixture("av.mp4"), Missing(), Fixture("sub.mkv")},
       false,
       {"input", "input", "input"}},
      {"lines", {"--json-lines", Fixture("av.mp4"), Missing()}, true, {"input", "input"}},
      {"a title path", {"--json", "--packets", "dvd://" + Fixture("dvd-three") + ":title=2"}, false, {"input"}},
      {"a disc", {"--json", "--dvd", Fixture("dvd-three"), "--describe", "all"}, false, {"disc"}},
      {"a disc as a line", {"--json-lines", "--dvd", Fixture("dvd-three")}, true, {"disc"}},
      {"a missing disc", {"--json", "--dvd", out / "no-disc"}, false, {"disc"}},
      {"a remux", {"--json", "--remux", out / "av.mkv", Fixture("av.mp4")}, false, {"remux"}},
      {"a disc's remuxes",
       {"--json", "--dvd", Fixture("dvd-three"), "--remux-all", out / "all", "--describe", "2"},
       false,
       {"remux-all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Completed run = Probe(c.args);
    const json answers = VazezavTest::ParseProbeOutput(run.out, c.lines);
    ASSERT_TRUE(answers.is_array()) << run.out << run.err;
    ASSERT_EQ(answers.size(), c.answers.size()) << run.out;
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].begin().key(), "schema") << "the version comes first";
      EXPECT_EQ(answers[i]["schema"], 1);
      EXPECT_EQ(answers[i]["answer"], c.answers[i]);
    }
    if (!c.lines) {
      EXPECT_EQ(run.out.rfind("[\n", 0), 0u) << "an array, also of one answer:\n" << run.out;
    }
  }
}

// A checker that passed everything would prove nothing: each change here is one
// a script reading the output would trip over.
TEST(ProbeSchema, CatchesAnAnswerThatStraysFromIt) {
  const Completed run = Probe({"--json", Fixture("av.mp4")});
  ASSERT_EQ(VazezavTest::SchemaViolation(run.out), "") << run.out;
  const json answers = json::parse(run.out);
  const struct {
    const char* name;
    void (*change)(json& answers);
  } cases[] = {
      {"a bare object", [](json& a) { a = a[0]; }},
      {"no schema version", [](json& a) { a[0].erase("schema"); }},
      {"another schema version", [](json& a) { a[0]["schema"] = 2; }},
      {"an old key", [](json& a) { a[0]["streams"][0]["codec_id"] = "h264"; }},
      {"a tag as a number", [](json& a) { a[0]["streams"][0]["codec_tag"] = 0x31637661; }},
      {"a layout as its number", [](json& a) { a[0]["streams"][1]["channel_layout"] = 2; }},
      {"no language as empty text", [](json& a) { a[0]["streams"][0]["language"] = ""; }},
      {"a video stream without its size", [](json& a) { a[0]["streams"][0].erase("width"); }},
      {"a failure without its error", [](json& a) { a[0]["ok"] = false; }},
      {"an error as text", [](json& a) { a[0]["error"] = "it failed"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changed = answers;
    c.change(changed);
    EXPECT_NE(VazezavTest::SchemaViolation(changed.dump(2)), "") << changed.dump(2);
  }
}

}  // namespace
