// The DVD reader's account of a whole disc, as JSON: its titles and, when
// asked, the full description of chosen titles with a preview picture of each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Proc/Registry.h"

namespace VazezavProbe {

struct DiscOptions {
  bool describeAll = false;
  std::vector<unsigned> titles;  // described in full; with describeAll, every title
  std::string previewDir;        // empty: previews are not written
  int previewPercent = 10;
  std::optional<double> previewMaxSeconds;
};

// Never throws for a failing disc or title: a disc that does not open becomes
// {"ok": false, "error": ...}, a title that cannot be described an entry of
// "described" with its "error".
nlohmann::ordered_json DescribeDisc(Talvek::Proc::DVDReaderFactory factory, const std::string& disc,
                                    const DiscOptions& options);

// The disc opened and every title asked for was described.
bool DiscSucceeded(const nlohmann::ordered_json& description);

}  // namespace VazezavProbe
