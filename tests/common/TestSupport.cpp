/*
 * Gives tests their fixture paths, parsers over real files or hand-built libavformat contexts, and
 * the text inside stored exceptions. For a hand-built context, a test adds streams with AddStream
 * and passes it to Install, which wraps it through OwnContext, so the container's destructor frees
 * the context and its streams.
 */
#include "TestSupport.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <filesystem>

#include "FFmpegCompat.h"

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

namespace {
struct OwnedContext : AVFormatContextContainer {
  explicit OwnedContext(AVFormatContext* c) { context = c; }
  ~OwnedContext() override { avformat_free_context(context); }
};
}  // namespace

boost::shared_ptr<AVFormatContextContainer> OwnContext(AVFormatContext* context) {
  return boost::shared_ptr<AVFormatContextContainer>(new OwnedContext(context));
}

void ParserWithContext::Install(AVFormatContext* context, unsigned streams, const std::string& name) {
  // Ownership passes to the core first. The traits are derived only when the context names an
  // input format; otherwise they stay as they were, and stillImages follows them either way.
  core.Start(OwnContext(context));
  // The file's own name is the one the context was given.
  if (context && context->iformat)
    traits = Talvek::Proc::TraitsOf(context->iformat->name, context->iformat->long_name, context->iformat->flags,
                                    std::filesystem::path(Talvek::Proc::Compat::Filename(context)).filename().string());
  core.stillImages = traits.image;
  core.streamCount = streams;
  core.formatName = name;
}

AVStream* AddStream(AVFormatContext* context, AVMediaType type, AVCodecID id) {
  AVStream* st = avformat_new_stream(context, nullptr);
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = id;
  // 90000 ticks make one second, so a test writes 180000 for 2 s.
  st->time_base = AVRational{1, 90000};
  return st;
}

std::string DescriptionOf(const boost::exception_ptr& error) {
  if (!error) return "";
  // A stored exception can only be examined by throwing it again. The boost handler comes first,
  // so an exception of both kinds yields its tagged description rather than what().
  try {
    boost::rethrow_exception(error);
  } catch (const boost::exception& e) {
    const std::string* d = boost::get_error_info<Talvek::TagDescription>(e);
    return d ? *d : "<no description>";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace vztest
