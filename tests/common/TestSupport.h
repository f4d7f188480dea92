// Helpers shared by the plug-in's tests: fixture paths, parsers opened the way
// the host opens them, and readers of the host exceptions' entries.
#pragma once

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <functional>
#include <string>

#include "Core/Exceptions.h"
#include "Export.h"
#include "Failure.h"
#include "Fixtures.h"
#include "Proc/DataInput.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"
#include "file/ParserFF.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vztest {

std::string Fixture(const std::string& name);

// Fails the current test when the fixture script did not make `name`, and skips
// it when `name` is a fixture the script makes only where a tool allows it.
#define VZ_REQUIRE_FIXTURE(name)                                                                 \
  do {                                                                                           \
    const std::string vzRequiredFixture_ = (name);                                               \
    if (!vztest::FixtureExists(vzRequiredFixture_)) {                                            \
      if (vztest::FixtureIsOptional(vzRequiredFixture_))                                         \
        GTEST_SKIP() << "optional fixture not made here: " << vzRequiredFixture_;                \
      FAIL() << vztest::Fixture(vzRequiredFixture_) << " is missing: run scripts/make-fixtures"; \
    }                                                                                            \
  } while (0)

bool FixtureExists(const std::string& name);

boost::intrusive_ptr<Talvek::Proc::IParser> Open(const std::string& path);

// The description carried by a stored exception ("" for none).
std::string DescriptionOf(const boost::exception_ptr& error);

// A parser over a context the test builds itself, with the probing steps and
// per-stream tables within reach.
class ParserWithContext : public Talvek::Proc::ParserFF {
 public:
  // Takes `context` over; it is freed with the parser.
  void Install(AVFormatContext* context, unsigned streams, const std::string& name = "test");
  using ParserFF::core;
  using ParserFF::ScanDuration;
  using ParserFF::traits;
  void RecoverBitrates() { Talvek::Proc::RecoverBitrates(core, ContentSize()); }
  size_t SegmentCount() const { return timeline ? timeline->Segments().size() : 0; }
  const std::vector<Talvek::Proc::TimelineSegment>& Segments() const { return timeline->Segments(); }
  // A file size of the test's choosing (negative: the real one).
  int64_t fakeSize = -1;
  int64_t GetFileSize() override { return fakeSize >= 0 ? fakeSize : ParserFF::GetFileSize(); }
};

// A container that owns a context a test built (freed with it).
boost::shared_ptr<AVFormatContextContainer> OwnContext(AVFormatContext* context);

// A new stream of `type` in `context` with the codec fields a test cares about.
AVStream* AddStream(AVFormatContext* context, AVMediaType type, AVCodecID id);

}  // namespace vztest
