// One process that opens a disc and describes every title with a preview each:
// the unit of work scripts/bench sets against a DVD transcoder's title scan.
//
//   bench_dvd_describe DISC
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "Export.h"
#include "Services/PreviewServices.h"
#include "dvd/DVDReader.h"

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DISC\n", argv[0]);
    return 2;
  }
  auto reader =
      Talvek::Proc::CreateDVDReader(argv[1], Talvek::Proc::CreateSourceFactory(), Talvek::Proc::CreatePreviewFactory());
  std::vector<unsigned> titles;
  for (int t = 1; t <= reader->GetTitleCount(); ++t) titles.push_back(static_cast<unsigned>(t));
  int previews = 0, described = 0;
  reader->ExtractTitleInfo(titles, 10, INT64_MIN, [&](Talvek::Proc::IDVDTitleInfo& info) {
    described += !info.error;
    previews += info.preview != nullptr;
  });
  std::printf("%s titles=%zu described=%d previews=%d\n", argv[1], titles.size(), described, previews);
  return described == static_cast<int>(titles.size()) ? 0 : 1;
}
