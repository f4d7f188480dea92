// How vazezav-probe hands out its answers: each as soon as it and the earlier
// ones are done, as JSON lines when asked, with a progress line only on a
// terminal, and from standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::FileContents;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using VazezavTest::ProbeJson;
using VazezavTest::RunOptions;
using VazezavTest::SplitLines;
using vztest::ScratchDir;

// --- answers as they come -----------------------------------------------------------

// A FIFO nobody writes blocks whoever opens it; the answers before it must not wait.
TEST(ProbeStreaming, AnswersBeforeAStuckInputAreOutWhileItIsStuck) {
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ScratchDir dir;
    const std::string fifo = dir / "stuck.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> inputs = {Fixture("av.mp4"), Fixture("sub.mkv"), fifo, Fixture("av.webm")};
    std::vector<std::string> args = {VazezavTest::ProbePath(), "--json-lines", "-j", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    VazezavTest::Running probe(args);

    // The JSON array comes element by element as well.
    std::vector<std::string> arrayArgs = args;
    arrayArgs[1] = "--json";
    VazezavTest::Running array(arrayArgs);
    std::string arrayText;
    while (arrayText.find("\"input\": \"" + inputs[1] + "\"") == std::string::npos) {
      const std::optional<std::string> line = array.ReadLine();
      ASSERT_TRUE(line) << "the array stopped at:\n" << arrayText;
      arrayText += *line + "\n";
    }
    EXPECT_EQ(arrayText.rfind(
                  "[\n  {\n    \"schema\": 1,\n    \"answer\": \"input\",\n    \"input\": \"" + inputs[0] + "\"", 0),
              0u)
        << arrayText;
    EXPECT_FALSE(array.Exited());

    for (size_t i = 0; i < 2; ++i) {
      const std::optional<std::string> line = probe.ReadLine();
      ASSERT_TRUE(line) << "no answer for " << inputs[i] << " while a later input is stuck";
      const json answer = VazezavTest::ParseProbeOutput(*line, true).at(0);
      EXPECT_EQ(answer["input"], inputs[i]);
      EXPECT_EQ(answer["ok"], true);
    }
    EXPECT_FALSE(probe.Exited());

    // A writer comes and goes without a byte, as often as the FIFO is opened:
    // the FIFO's input fails, and the last one follows.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        close(fd);
      }
    });
    const Completed rest = probe.Finish();
    const Completed arrayRest = array.Finish();
    stop = true;
    const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer's last open return
    writer.join();
    close(release);
    EXPECT_EQ(rest.exitCode, 1) << rest.err;
    const std::vector<std::string> lines = SplitLines(rest.out);
    ASSERT_EQ(lines.size(), 2u) << rest.out;
    const json answers = VazezavTest::ParseProbeOutput(rest.out, true);
    EXPECT_EQ(answers[0]["input"], fifo);
    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[1]["input"], inputs[3]);
    EXPECT_EQ(answers[1]["ok"], true);
    const json whole = VazezavTest::ParseProbeOutput(arrayText + arrayRest.out);
    ASSERT_EQ(whole.size(), inputs.size()) << whole.dump(2);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(whole[i]["input"], inputs[i]);
  }
}

TEST(ProbeStreaming, JsonLinesHoldTheSameAnswersAsTheJsonArray) {
  const std::vector<std::string> inputs = {Fixture("sub.mkv"), std::string(VAZEZAV_FIXTURE_DIR) + "/none.mp4",
                                           Fixture("av.mp4")};
  std::vector<std::string> lineArgs = {"--json-lines", "-j", "2"};
  lineArgs.insert(lineArgs.end(), inputs.begin(), inputs.end());
  const Completed lines = Probe(lineArgs);
  EXPECT_EQ(lines.exitCode, 1);
  const json array = ProbeJson(inputs, 1);
  const std::vector<std::string> split = SplitLines(lines.out);
  ASSERT_EQ(split.size(), inputs.size()) << lines.out;
  ASSERT_TRUE(array.is_array());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(json(VazezavTest::ParseProbeOutput(split[i], true).at(0)), array[i]) << split[i];
  }

  // One disc is one line too.
  const Completed disc = Probe({"--json-lines", "--dvd", Fixture("dvd-three")});
  EXPECT_EQ(disc.exitCode, 0) << disc.err;
  ASSERT_EQ(SplitLines(disc.out).size(), 1u) << disc.out;
  EXPECT_EQ(VazezavTest::ParseProbeOutput(disc.out, true).at(0)["title_count"], 3);
}

// --- progress ---------------------------------------------------------------------------

TEST(ProbeProgress, ShownOnATerminalOnlyAndNotWhenQuiet) {
  const std::string av = Fixture("av.mp4"), vob = Fixture("ps_a.vob");
  const struct {
    std::vector<std::string> args;
    bool terminal;
    std::vector<std::string> shown;  // empty: stderr must stay empty
  } cases[] = {
      {{av, vob}, true, {"1/2 done", vob}},
      {{"--packets", vob}, true, {"%"}},
      {{"--dvd", Fixture("dvd-three"), "--describe", "all"}, true, {"describing titles", "2/3 (66%)"}},
      {{av, vob}, false, {}},
      {{"--packets", vob}, false, {}},
      {{"--quiet", "--packets", av, vob}, true, {}},
      {{"-q", "--dvd", Fixture("dvd-three"), "--describe", "all"}, true, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + (c.terminal ? "(terminal)" : "(pipe)"));
    RunOptions options;
    options.stderrTerminal = c.terminal;
    const Completed run = Probe(c.args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "progress leaked into stdout";
    if (c.shown.empty()) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    for (const auto& text : c.shown) EXPECT_NE(run.err.find(text), std::string::npos) << text << " not in " << run.err;
    // The line is erased at the end: the terminal is left as it was found.
    const std::string erase = "\r\033[K";
    ASSERT_GE(run.err.size(), erase.size());
    EXPECT_EQ(run.err.substr(run.err.size() - erase.size()), erase) << run.err;
  }
}

// --- standard input ------------------------------------------------------------------------

TEST(ProbeStandardInput, DescribesWhatIsPipedInAsTheFileItself) {
  for (const char* name : {"av.mp4", "sub.mkv", "av.ts"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    RunOptions piped;
    piped.input = FileContents(path);
    const Completed run = Probe({"--json", "--packets", "-"}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json fromPipe = VazezavTest::OnlyAnswer(run.out);
    const json fromFile = ProbeAnswer({"--packets", path}, 0);
    EXPECT_EQ(fromPipe["input"], "-");
    EXPECT_EQ(fromPipe["size"], fromFile["size"]);
    EXPECT_EQ(fromPipe["streams"], fromFile["streams"]);
    EXPECT_EQ(fromPipe["packets"], fromFile["packets"]);
  }

  RunOptions nothing;
  nothing.input = "";
  const Completed empty = Probe({"-"}, nothing);
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.err.find("-: error: "), std::string::npos) << empty.err;
  EXPECT_NE(empty.err.find("the file is empty"), std::string::npos) << empty.err;

  const Completed twice = Probe({"-", "-"});
  EXPECT_EQ(twice.exitCode, 2) << "standard input cannot be read twice";
}

// Standard input that never ends is not copied until the temporary folder's
// disk is full: a device is read as a device, and a pipe that goes on past the
// bound is described as a stream, from its first bytes on.
TEST(ProbeStandardInput, AnEndlessInputIsDescribedAsAStream) {
  const json file = ProbeAnswer({Fixture("av.ts")}, 0);
  const struct {
    const char* name;
    std::string feed;  // the shell's words before the probe
    const char* redirect;
    bool ok;
  } cases[] = {
      {"device", "", "< /dev/zero", false},
      {"pipe", "cat /dev/zero |", "", false},
      {"pipe of media and then zeros", "cat \"$2\" /dev/zero |", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir tmp;
    // A copy of it all would fail at 1.5 GiB (512-byte blocks) instead of filling the disk.
    const std::string script = "ulimit -f 3145728; " + c.feed + " TMPDIR=\"$1\" \"$0\" --json - " + c.redirect;
    const Completed run =
        VazezavTest::Run({"sh", "-c", script, VazezavTest::ProbePath(), tmp.Path(), Fixture("av.ts")});
    EXPECT_EQ(run.exitCode, c.ok ? 0 : 1) << run.err;
    const json answer = VazezavTest::OnlyAnswer(run.out);
    EXPECT_EQ(answer["ok"], c.ok) << answer.dump(2);
    EXPECT_EQ(tmp.Names(), std::set<std::string>{});
    if (!c.ok) {
      EXPECT_EQ(answer["error"]["code"], 28) << "the plug-in's verdict on the bytes: " << answer.dump(2);
      continue;
    }
    ASSERT_EQ(answer["streams"].size(), file["streams"].size()) << answer.dump(2);
    for (size_t i = 0; i < file["streams"].size(); ++i) {
      EXPECT_EQ(answer["streams"][i]["kind"], file["streams"][i]["kind"]);
      EXPECT_EQ(answer["streams"][i]["codec_name"], file["streams"][i]["codec_name"]);
    }
  }
}

}  // namespace

namespace {

// A pipe tells no length: the summary says so instead of showing a length of nothing.
TEST(ProbePipes, AnUntoldLengthIsShownAsUnknown) {
  const ScratchDir dir;
  const std::string fifo = dir / "live.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = FileContents(Fixture("av.ts"));
  // A reader that stops early must cost the writer an EPIPE, not this process a SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  const Completed run = Probe({fifo});
  writer.join();
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("duration   unknown"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0:00:00.000"), std::string::npos) << run.out;
}

}  // namespace
