// One process that opens a file and describes the container and every stream,
// the unit of work that scripts/bench sets against `ffprobe -show_format -show_streams`.
//
//   bench_open_describe FILE
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "Export.h"
#include "Proc/DataInput.h"

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto parser = Talvek::Proc::CreateParserFF(Talvek::FileDataInput::Create(argv[1]));
  auto format = parser->GetFormat();
  unsigned described = 0;
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) described += parser->GetStreamFormat(i) != nullptr;
  std::printf("%s %s streams=%u duration_us=%lld\n", argv[1], format->GetFormatName().c_str(), described,
              static_cast<long long>(parser->GetDuration()));
  return 0;
}
