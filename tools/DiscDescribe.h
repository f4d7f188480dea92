// The DVD reader's account of a whole disc, as JSON: its titles and, when
// asked, the full description of chosen titles with a preview picture of each.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Proc/Registry.h"

namespace VazezavProbe {

struct DiscOptions {
  bool describeAll = false;
  // Each title's chapters in its row (chapter_list), where the reader tells them.
  bool chapters = false;
  std::vector<unsigned> titles;  // described in full; with describeAll, every title
  std::string previewDir;        // empty: previews are not written
  int previewPercent = 10;
  std::optional<double> previewMaxSeconds;
  // Called as the reader reports each title asked for: (done, asked).
  std::function<void(size_t, size_t)> onTitle;
  // When set, called with the PNG bytes of each described title's preview.
  std::function<void(int, const std::string&)> onPreview;
  // How many DVD readers (each with its own navigation) describe the titles at
  // once, each a run of them in order; the answer is the same whatever the number.
  unsigned readers = 1;
};

// Never throws for a failing disc or title: a disc that does not open becomes
// {"ok": false, "error": ...}, a title that cannot be described an entry of
// "described" with its "error", a preview that cannot be written its
// "preview_error". Errors carry a "hint" where the probe has one. `onTitle` and
// `onPreview` are called on one thread at a time, not always the caller's.
nlohmann::ordered_json DescribeDisc(Talvek::Proc::DVDReaderFactory factory, const std::string& disc,
                                    const DiscOptions& options);

// The disc opened and every title asked for was described, with its preview written.
bool DiscSucceeded(const nlohmann::ordered_json& description);

}  // namespace VazezavProbe
