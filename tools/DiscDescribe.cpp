#include "DiscDescribe.h"

#include <algorithm>
#include <boost/exception_ptr.hpp>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ErrorReport.h"
#include "FormatReport.h"
#include "Hints.h"
#include "Proc/DVDReader.h"
#include "Proc/DVDTitleFacts.h"
#include "SafeFile.h"
#include "Services/PreviewServices.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;
using Talvek::Proc::IDVDReader;
using Talvek::Proc::IDVDTitleInfo;

namespace {

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// What the reader tells of a title from the disc's files, into its row: the
// picture's shape, its angles and the streams its first chain offers.
void AddTitleFacts(json& row, const Talvek::Proc::DVDTitleFacts& facts) {
  row["aspect"] = TextOrNull(facts.aspect);
  row["angles"] = facts.angles;
  json audio = json::array();
  for (const Talvek::Proc::DVDTitleAudio& stream : facts.audio) {
    audio.push_back({{"language", TextOrNull(stream.language)},
                     {"codec_name", TextOrNull(stream.codec)},
                     {"channels", stream.channels > 0 ? json(stream.channels) : json(nullptr)}});
  }
  row["audio"] = std::move(audio);
  json subtitles = json::array();
  for (const std::string& language : facts.subpictures) subtitles.push_back({{"language", TextOrNull(language)}});
  row["subtitles"] = std::move(subtitles);
}

// Where each chapter starts and how long it lasts (to the next one, the last to
// the title's end); null when the reader does not tell.
json ChapterList(Talvek::Proc::IDVDTitleFacts* facts, int title, int64_t duration) {
  std::vector<int64_t> starts;
  if (!facts || !facts->GetChapterStarts(title, starts) || starts.empty()) return nullptr;
  const int64_t end = std::max(duration, starts.back());
  json list = json::array();
  for (size_t i = 0; i < starts.size(); ++i) {
    const int64_t next = i + 1 < starts.size() ? starts[i + 1] : end;
    list.push_back({{"start_us", starts[i]}, {"duration_us", next - starts[i]}});
  }
  return list;
}

json TitleList(IDVDReader& reader, int count, bool chapters) {
  // A reader that tells what the disc's files say of each title lists it like lsdvd
  // does, at the cost of reading those files (once each), never the titles.
  auto* facts = dynamic_cast<Talvek::Proc::IDVDTitleFacts*>(&reader);
  json titles = json::array();
  for (int title = 1; title <= count; ++title) {
    json row = {{"title", title},
                {"duration_us", reader.GetTitleDuration(title)},
                {"chapters", reader.GetChapterCount(title)},
                {"path", reader.GetTitlePath(static_cast<unsigned>(title)).utf8string()}};
    Talvek::Proc::DVDTitleFacts told;
    if (facts && facts->GetTitleFacts(title, told)) AddTitleFacts(row, told);
    if (chapters) row["chapter_list"] = ChapterList(facts, title, row["duration_us"].get<int64_t>());
    titles.push_back(std::move(row));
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
  out["angles"] = info.format ? json(AngleCount(*info.format)) : json(nullptr);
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

namespace {

// Progress over every reader: how many of the titles asked for are done.
class TitleProgress {
 public:
  TitleProgress(const std::function<void(size_t, size_t)>& report, size_t asked) : report_(report), asked_(asked) {
    if (report_) report_(0, asked_);
  }
  void OneDone() {
    std::lock_guard<std::mutex> hold(lock_);
    ++done_;
    if (report_) report_(done_, asked_);
  }
  // Serialises the callers' previews, which are reported in the same way.
  std::mutex& Lock() { return previewLock_; }

 private:
  const std::function<void(size_t, size_t)>& report_;
  const size_t asked_;
  std::mutex lock_, previewLock_;
  size_t done_ = 0;
};

struct Described {
  json records = json::array();
  json failure;  // what the reader's description of the titles as a whole failed with
};

// The titles `run` as `reader` reports them, their previews written. `encoders`
// previews are encoded at once while the reader describes the next titles.
Described DescribeTitles(IDVDReader& reader, const std::vector<unsigned>& run, const DiscOptions& options,
                         int titleCount, int64_t maxPosition, size_t encoders, TitleProgress& progress) {
  Described out;
  json& described = out.records;
  if (run.empty()) return out;
  auto failedRecord = [](const json& title, const json& isLast) {
    return json{{"title", title}, {"is_last", isLast}, {"error", DescribeCurrentException()}};
  };
  // The records whose previews are being encoded, oldest first; each is reported
  // done once its preview is written, in the order the reader gave them. A few
  // encodings run at once, as one took longer than describing the next title.
  std::deque<PendingPreview> pending;
  auto finishOldest = [&] {
    PendingPreview& oldest = pending.front();
    json& entry = described[oldest.record];
    try {
      std::lock_guard<std::mutex> hold(progress.Lock());
      FinishPreview(entry, oldest, options);
    } catch (...) {
      entry = failedRecord(entry["title"], entry["is_last"]);
    }
    pending.pop_front();
    progress.OneDone();
  };
  auto record = [&](IDVDTitleInfo& info) {
    while (pending.size() >= encoders) finishOldest();
    // An exception thrown back into the reader would be reported a second time
    // as a failure of the same title.
    bool pushed = false;
    try {
      described.push_back(DescribeRecord(info, options, titleCount));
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
  try {
    if (!reader.ExtractTitleInfo(run, options.previewPercent, maxPosition, record)) {
      out.failure = ProbeError("the reader described no title");
    }
  } catch (...) {
    out.failure = DescribeCurrentException();
  }
  while (!pending.empty()) finishOldest();
  return out;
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
    out["titles"] = TitleList(*reader, count, options.chapters);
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
  TitleProgress progress(options.onTitle, asked.size());

  // Further readers for runs of the titles; with any of them missing, the one
  // reader describes them all.
  const size_t runs = std::clamp<size_t>(options.readers, 1, std::max<size_t>(asked.size(), 1));
  std::vector<boost::intrusive_ptr<IDVDReader>> readers = {reader};
  for (size_t r = 1; r < runs; ++r) {
    try {
      boost::intrusive_ptr<IDVDReader> more =
          factory(disc, Talvek::Proc::CreateSourceFactory(), Talvek::Proc::CreatePreviewFactory());
      if (!more || more->GetTitleCount() != count) break;
      readers.push_back(std::move(more));
    } catch (...) {
      break;
    }
  }
  if (readers.size() != runs) readers.resize(1);
  // A reader reports its titles longest first, equal ones in the order asked and an
  // invalid number last: in that order, each run is reported as it is given, and the
  // runs one after the other are what one reader would report.
  std::vector<unsigned> ordered = asked;
  if (readers.size() > 1) {
    std::vector<std::pair<int64_t, unsigned>> byDuration;
    for (const unsigned title : asked)
      byDuration.emplace_back(reader->GetTitleDuration(static_cast<int>(title)), title);
    std::stable_sort(byDuration.begin(), byDuration.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < byDuration.size(); ++i) ordered[i] = byDuration[i].second;
  }

  const size_t encoders = std::clamp<size_t>(std::thread::hardware_concurrency() / readers.size(), 1, 4);
  std::vector<Described> parts(readers.size());
  std::vector<std::thread> workers;
  for (size_t r = 0; r < readers.size(); ++r) {
    const size_t first = ordered.size() * r / readers.size(), last = ordered.size() * (r + 1) / readers.size();
    const std::vector<unsigned> run(ordered.begin() + static_cast<std::ptrdiff_t>(first),
                                    ordered.begin() + static_cast<std::ptrdiff_t>(last));
    auto describe = [&, r, run] {
      parts[r] = DescribeTitles(*readers[r], run, options, count, maxPosition, encoders, progress);
    };
    if (r + 1 == readers.size()) {
      describe();
    } else {
      try {
        workers.emplace_back(describe);
      } catch (const std::system_error&) {
        describe();  // no thread to be had: described here, in turn
      }
    }
  }
  for (std::thread& worker : workers) worker.join();

  json described = json::array();
  json failure;
  for (Described& part : parts) {
    for (json& entry : part.records) described.push_back(std::move(entry));
    if (failure.is_null() && !part.failure.is_null()) failure = std::move(part.failure);
  }
  // Each reader marks the last title it reported; the last of all is the one.
  for (size_t i = 0; i + 1 < described.size(); ++i) described[i]["is_last"] = false;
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
