#include "DvdTestSupport.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>

#include "Core/Exceptions.h"
#include "dvdnav/Dvdcss.h"

namespace dvdtest {
namespace {

// The process loads its libdvdcss once, on the first disc it opens: name the stand-in before any test runs.
const bool kStubInstalled = [] {
  setenv(kDvdcssLibraryVariable, VAZEZAV_DVDCSS_STUB, 1);
  return true;
}();

}  // namespace

const std::vector<TitleFacts> kThreeTitles = {{4, 2}, {2, 1}, {6, 3}};
const TitleFacts kSingleTitle = {5, 4};
const std::vector<TitleFacts> kEqualTitles = {{3, 2}, {3, 2}};
const std::vector<TitleFacts> kAuthoredTitles = {{3, 1}, {2, 1}, {4, 4}, {4, 2}, {20, 1}, {3, 1}, {3, 1}};
const std::vector<TitleFacts> kSelfLoopTitles = {{3, 1}, {2, 1}, {4, 2}, {1, 1}};
const std::vector<TitleFacts> kCellChapterTitles = {{6, 1}, {5, 2}, {3, 1}};

std::string Disc(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

bool DiscExists(const std::string& name) { return boost::filesystem::exists(Disc(name)); }

Context Open(const std::string& path, int title) { return open_dvd_context(path.c_str(), title); }

}  // namespace dvdtest
