/*
 * Gives the plug-in's tests their common ground: parsers opened through the plug-in's factory,
 * contexts assembled by hand, and host exceptions turned into plain values that can be compared. A
 * test either opens a fixture by path, or adds streams to a context and installs it in a parser,
 * which then owns it. Failures are caught here and their attached entries copied out, so tests
 * need no handlers of their own. Changes to the environment and the disk are undone by
 * destructors.
 */
#include "TestSupport.h"

#include <cstdlib>

#include <boost/filesystem.hpp>

namespace vztest {
namespace {
// libavformat's complaints about damaged test media would drown the test output.
const bool kQuietFFmpeg = (av_log_set_level(AV_LOG_FATAL), true);
}  // namespace

std::string Fixture(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

bool FixtureExists(const std::string& name) { return boost::filesystem::exists(Fixture(name)); }

boost::intrusive_ptr<Talvek::Proc::IParser> Open(const std::string& path) {
  return Talvek::Proc::CreateParserFF(Talvek::FileDataInput::Create(path));
}

// Handlers are tried from top to bottom, so the specific host exceptions must stay above
// Talvek::Exception, or a base class handler would hide their type. An entry the exception lacks
// leaves the default in Failure.
Failure Capture(const std::function<void()>& call) {
  Failure f;
  auto fill = [&f](const boost::exception& e) {
    if (auto* d = boost::get_error_info<Talvek::TagDescription>(e)) f.description = *d;
    if (auto* c = boost::get_error_info<Talvek::TagTranscodingErrorCode>(e)) f.code = *c;
    if (auto* n = boost::get_error_info<Talvek::TagFilename>(e)) f.filename = *n;
    if (auto* m = boost::get_error_info<Talvek::TagMuxerID>(e)) f.muxer = *m;
    if (auto* s = boost::get_error_info<Talvek::TagStreamIndex>(e)) f.streamIndex = *s;
  };
  try {
    call();
  } catch (const Talvek::Proc::ParserException& e) {
    f.thrown = true, f.type = "ParserException", fill(e);
  } catch (const Talvek::Proc::DVDReaderException& e) {
    f.thrown = true, f.type = "DVDReaderException", fill(e);
  } catch (const Talvek::Core::IOException& e) {
    f.thrown = true, f.type = "IOException", fill(e);
  } catch (const Talvek::Exception& e) {
    f.thrown = true, f.type = "Exception", fill(e);
  } catch (...) {
    f.thrown = true, f.type = "other";
  }
  return f;
}

namespace {
// Frees with avformat_free_context rather than avformat_close_input, since these contexts are
// allocated by hand and never opened.
struct OwnedContext : AVFormatContextContainer {
  explicit OwnedContext(AVFormatContext* c) { context = c; }
  ~OwnedContext() override { avformat_free_context(context); }
};
}  // namespace

boost::shared_ptr<AVFormatContextContainer> OwnContext(AVFormatContext* context) {
  return boost::shared_ptr<AVFormatContextContainer>(new OwnedContext(context));
}

// Takes ownership of the context, so the caller must not free it or install it twice. The format
// list gets one null slot per stream, keeping it as long as streamCount.
void ParserWithContext::Install(AVFormatContext* context, unsigned streams, const std::string& name) {
  formatContext = OwnContext(context);
  streamCount = streams;
  formatName = name;
  streamFormats.assign(streams, nullptr);
}

// The returned stream belongs to the context and is freed with it.
AVStream* AddStream(AVFormatContext* context, AVMediaType type, AVCodecID id) {
  AVStream* st = avformat_new_stream(context, nullptr);
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = id;
  st->time_base = AVRational{1, 90000};
  return st;
}

std::string DescriptionOf(const boost::exception_ptr& error) {
  if (!error) return "";
  try {
    // Rethrowing is how the stored error's real type is recovered. The boost handler comes first
    // because an exception may derive from both bases, and its description entry is preferred to
    // what().
    boost::rethrow_exception(error);
  } catch (const boost::exception& e) {
    const std::string* d = boost::get_error_info<Talvek::TagDescription>(e);
    return d ? *d : "<no description>";
  } catch (const std::exception& e) {
    return e.what();
  }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  // Remembers whether the variable existed, because an unset and an empty one would both leave
  // old_ empty. The value is copied before setenv, which may invalidate getenv's pointer.
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// The random name keeps tests that run at the same time out of each other's directories.
ScratchDir::ScratchDir() {
  boost::filesystem::path base = boost::filesystem::path(VAZEZAV_FIXTURE_DIR).parent_path() / "scratch";
  boost::filesystem::create_directories(base);
  path_ = (base / boost::filesystem::unique_path("t-%%%%-%%%%-%%%%")).string();
  boost::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure instead of throwing, which in a destructor would
  // end the process.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(path_, ignored);
}

// Counts direct entries only: a subdirectory is one, whatever it holds.
size_t ScratchDir::EntryCount() const {
  size_t n = 0;
  for (auto it = boost::filesystem::directory_iterator(path_); it != boost::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

}  // namespace vztest
