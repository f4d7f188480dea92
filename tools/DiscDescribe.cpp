#include "DiscDescribe.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <boost/exception_ptr.hpp>
#include <glog/logging.h>

#include "ErrorReport.h"
#include "FormatReport.h"
#include "Proc/DVDReader.h"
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

// The PNG file of the record's picture, or null when there is none to write.
json WritePreview(const IDVDTitleInfo& info, const std::string& dir) {
  const auto picture = boost::dynamic_pointer_cast<Talvek::Proc::IPicture>(info.preview);
  if (dir.empty() || !picture) return nullptr;
  const std::string path = (std::filesystem::path(dir) / ("title-" + std::to_string(info.title) + ".png")).string();
  if (!Talvek::Proc::WritePng(*picture, path)) {
    LOG(WARNING) << "cannot write the preview of title " << info.title << " to " << path;
    return nullptr;
  }
  return path;
}

json DescribeRecord(const IDVDTitleInfo& info, const std::string& previewDir) {
  json out = {{"title", info.title},
              {"is_last", info.isLast},
              {"path", info.path.utf8string()},
              {"duration_us", info.duration}};
  std::vector<StreamEntry> streams;
  for (size_t i = 0; i < info.streams.size(); ++i) {
    streams.push_back({static_cast<unsigned>(i), MediaTypeOf(info.streams[i].get()), info.streams[i]});
  }
  AddFormatAndStreams(out, info.format, streams);
  out["preview"] = WritePreview(info, previewDir);
  out["error"] = RecordError(info.error);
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
    return {{"disc", disc}, {"ok", false}, {"error", DescribeCurrentException()}};
  }
  if (!options.describeAll && options.titles.empty()) return out;

  const int64_t maxPosition = options.previewMaxSeconds
                                  ? static_cast<int64_t>(std::llround(*options.previewMaxSeconds * 1e6))
                                  : std::numeric_limits<int64_t>::min();
  json described = json::array();
  auto record = [&](IDVDTitleInfo& info) {
    // An exception thrown back into the reader would be reported a second time
    // as a failure of the same title.
    try {
      described.push_back(DescribeRecord(info, options.previewDir));
    } catch (...) {
      described.push_back({{"title", info.title}, {"is_last", info.isLast}, {"error", DescribeCurrentException()}});
    }
  };
  json failure;
  try {
    if (!reader->ExtractTitleInfo(TitlesToDescribe(options, count), options.previewPercent, maxPosition, record)) {
      failure = {{"description", "the reader described no title"}, {"code", 0}, {"type", nullptr}};
    }
  } catch (...) {
    failure = DescribeCurrentException();
  }
  out["described"] = std::move(described);
  if (!failure.is_null()) out["describe_error"] = std::move(failure);
  return out;
}

bool DiscSucceeded(const json& description) {
  if (!description.value("ok", false) || description.contains("describe_error")) return false;
  if (!description.contains("described")) return true;
  for (const json& title : description["described"]) {
    if (!title.value("error", json()).is_null()) return false;
  }
  return true;
}

}  // namespace VazezavProbe
