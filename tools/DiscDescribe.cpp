#include "DiscDescribe.h"

#include <algorithm>
#include <boost/exception_ptr.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ErrorReport.h"
#include "FormatReport.h"
#include "Hints.h"
#include "Proc/DVDReader.h"
#include "SafeFile.h"
#include "Services/PreviewServices.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Proc::IDVDReader;
using Talvek::Proc::IDVDTitleInfo;

namespace {

json TitleList(IDVDReader& reader, int count) {
  json titles = json::array();
  for (int title = 1; title <= count; ++title) {
    titles.push_back({{"title", title},
                      {"duration_us", reader.GetTitleDuration(title)},
                      {"chapters", reader.GetChapterCount(title)},
                      {"path", reader.GetTitlePath(static_cast<unsigned>(title)).utf8string()}});
  }
  return titles;
}

json RecordError(const boost::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    boost::rethrow_exception(error);
  } catch (...) {
    return DescribeCurrentException();
  }
}

// A described title's record waiting for its preview, which a worker encodes
// while the reader describes the next titles: encoding took longer than
// describing. The picture is held here until the worker is done with it.
struct PendingPreview {
  size_t record = 0;  // the title's entry in "described"
  int title = 0;
  boost::intrusive_ptr<Talvek::Proc::IPicture> picture;
  std::future<std::string> png;  // not valid: no preview to write
};

// Starts encoding the title's preview when there is one and it is wanted; the
// record's "preview" and "preview_error" stay null until FinishPreview.
PendingPreview StartPreview(size_t record, const IDVDTitleInfo& info, const DiscOptions& options) {
  PendingPreview pending;
  pending.record = record;
  pending.title = static_cast<int>(info.title);
  pending.picture = boost::dynamic_pointer_cast<Talvek::Proc::IPicture>(info.preview);
  if (!pending.picture || (options.previewDir.empty() && !options.onPreview)) return pending;
  const Talvek::Proc::IPicture& pixels = *pending.picture;
  auto encode = [&pixels] { return Talvek::Proc::EncodePng(pixels); };
  try {
    pending.png = std::async(std::launch::async, encode);
  } catch (const std::system_error&) {
    // No thread to be had: encoded when the record is finished, as before the workers.
    pending.png = std::async(std::launch::deferred, encode);
  }
  return pending;
}

// Sets "preview" (the PNG file written, or null) and "preview_error" (why it
// could not be written, or null).
void FinishPreview(json& out, PendingPreview& pending, const DiscOptions& options) {
  if (!pending.png.valid()) return;
  const std::string png = pending.png.get();
  pending.picture.reset();
  if (png.empty()) {
    if (!options.previewDir.empty()) out["preview_error"] = "the preview picture cannot be encoded as PNG";
    return;
  }
  if (options.onPreview) options.onPreview(pending.title, png);
  if (options.previewDir.empty()) return;
  const std::string path =
      (std::filesystem::path(options.previewDir) / ("title-" + std::to_string(pending.title) + ".png")).string();
  const std::string error = ReplaceFile(path, png);
  if (error.empty()) {
    out["preview"] = path;
  } else {
    out["preview_error"] = error;
  }
}

// How many angles a described title offers: its description's "angles", 1 where it
// names none; null without a description.
json AngleCount(const boost::intrusive_ptr<Talvek::Conf::IFormatFile>& format) {
  if (!format) return nullptr;
  for (const auto& child : format->GetMetadata().Children()) {
    if (child.GetName() != "angles") continue;
    const int angles = std::atoi(child.GetValue().c_str());
    return angles >= 1 ? json(angles) : json(nullptr);
  }
  return 1;
}

json DescribeRecord(const IDVDTitleInfo& info, const DiscOptions& options, int titleCount) {
  json out = {{"title", info.title},
              {"is_last", info.isLast},
              {"path", info.path.utf8string()},
              {"duration_us", info.duration}};
  std::vector<StreamEntry> streams;
  for (size_t i = 0; i < info.streams.size(); ++i) {
    streams.push_back({static_cast<unsigned>(i), MediaTypeOf(info.streams[i].get()), info.streams[i]});
  }
  AddFormatAndStreams(out, info.format, streams);
  out["angles"] = AngleCount(info.format);
  out["preview"] = nullptr;
  out["preview_error"] = nullptr;
  // A title with pictures comes with one of them; without it, reading the title
  // failed on the way there (the host's preview service keeps its reasons).
  const bool hasVideo = std::any_of(streams.begin(), streams.end(),
                                    [](const StreamEntry& s) { return s.type == Talvek::MEDIA_TYPE_VIDEO; });
  const bool previewWanted = !options.previewDir.empty() || options.onPreview;
  if (!info.error && !info.preview && hasVideo && previewWanted)
    out["preview_error"] = "no preview picture could be made of the title";
  out["error"] = RecordError(info.error);
  AddHint(out["error"], TitleHint(info.title, titleCount));
  return out;
}

std::vector<unsigned> TitlesToDescribe(const DiscOptions& options, int count) {
  if (!options.describeAll) return options.titles;
  std::vector<unsigned> all;
  for (int title = 1; title <= count; ++title) all.push_back(static_cast<unsigned>(title));
  return all;
}

}  // namespace

json DescribeDisc(Talvek::Proc::DVDReaderFactory factory, const std::string& disc, const DiscOptions& options) {
  json out = {{"disc", disc}};
  boost::intrusive_ptr<IDVDReader> reader;
  int count = 0;
  try {
    reader = factory(disc, Talvek::Proc::CreateSourceFactory(), Talvek::Proc::CreatePreviewFactory());
    if (!reader) throw std::runtime_error("the plug-in returned no DVD reader");
    count = reader->GetTitleCount();
    out["ok"] = true;
    out["scrambled"] = reader->IsScrambled();
    out["title_count"] = count;
    out["total_duration_us"] = reader->GetTotalDuration();
    out["titles"] = TitleList(*reader, count);
  } catch (...) {
    json error = DescribeCurrentException();
    AddHint(error, DiscHint(disc));
    return {{"disc", disc}, {"ok", false}, {"error", std::move(error)}};
  }
  if (!options.describeAll && options.titles.empty()) return out;

  const int64_t maxPosition = options.previewMaxSeconds
                                  ? static_cast<int64_t>(std::llround(*options.previewMaxSeconds * 1e6))
                                  : std::numeric_limits<int64_t>::min();
  const std::vector<unsigned> asked = TitlesToDescribe(options, count);
  json described = json::array();
  if (options.onTitle) options.onTitle(0, asked.size());
  auto failedRecord = [](const json& title, const json& isLast) {
    return json{{"title", title}, {"is_last", isLast}, {"error", DescribeCurrentException()}};
  };
  // The records whose previews are being encoded, oldest first; each is reported
  // done once its preview is written, in the order the reader gave them. A few
  // encodings run at once, as one took longer than describing the next title.
  std::deque<PendingPreview> pending;
  const size_t maxPending = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  auto finishOldest = [&] {
    PendingPreview& oldest = pending.front();
    json& entry = described[oldest.record];
    try {
      FinishPreview(entry, oldest, options);
    } catch (...) {
      entry = failedRecord(entry["title"], entry["is_last"]);
    }
    const size_t done = oldest.record + 1;
    pending.pop_front();
    if (options.onTitle) options.onTitle(done, asked.size());
  };
  auto record = [&](IDVDTitleInfo& info) {
    while (pending.size() >= maxPending) finishOldest();
    // An exception thrown back into the reader would be reported a second time
    // as a failure of the same title.
    bool pushed = false;
    try {
      described.push_back(DescribeRecord(info, options, count));
      pushed = true;
      pending.push_back(StartPreview(described.size() - 1, info, options));
    } catch (...) {
      if (pushed) described.erase(described.end() - 1);
      described.push_back(failedRecord(info.title, info.isLast));
      PendingPreview failed;
      failed.record = described.size() - 1;
      pending.push_back(std::move(failed));
    }
  };
  json failure;
  try {
    if (!reader->ExtractTitleInfo(asked, options.previewPercent, maxPosition, record)) {
      failure = {{"description", "the reader described no title"}, {"code", 0}, {"type", nullptr}};
    }
  } catch (...) {
    failure = DescribeCurrentException();
  }
  while (!pending.empty()) finishOldest();
  out["described"] = std::move(described);
  if (!failure.is_null()) out["describe_error"] = std::move(failure);
  return out;
}

bool DiscSucceeded(const json& description) {
  if (!description.value("ok", false) || description.contains("describe_error")) return false;
  if (!description.contains("described")) return true;
  for (const json& title : description["described"]) {
    if (!title.value("error", json()).is_null() || !title.value("preview_error", json()).is_null()) return false;
  }
  return true;
}

}  // namespace VazezavProbe
