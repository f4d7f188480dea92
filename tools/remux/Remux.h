// vazezav-probe --remux: one input, opened as the probe opens it, copied
// packet by packet into a Matroska file through libavformat's muxer.
//
// Every stream the parser describes goes into the file as it describes it
// (codec parameters, ISO 639-2 language, the container's title), in its
// order, except navigation data ("plain" streams) and codecs Matroska cannot
// hold, which are named in a warning. Packets keep the parser's microsecond
// times (see RemuxTimes.h for the few it cannot keep). The file appears under
// its name only when complete (RemuxFile.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Console.h"
#include "Proc/Registry.h"

namespace VazezavProbe {

struct RemuxRequest {
  std::string input, output;
  bool replace = false;  // --force
  bool json = false;
};

// The record of one remux: "input", "output", "ok", "duration_us" (what the
// file holds: the end of its last packet), "input_duration_us" (what the
// parser says of the input), "streams" (per input stream: what went where,
// how many packets and how many times had to be placed) and on failure
// "error" as the probe reports errors. Warnings and progress go to the
// console's stderr. A DVD title's record also says how many "angles" it offers.
// Never throws.
nlohmann::ordered_json Remux(Talvek::Proc::ParserFactory factory, const RemuxRequest& request, Console& console);

// The record as a few lines on stdout, or the error line on stderr.
void ReportRemux(const nlohmann::ordered_json& record, Console& console);

// Remux, then the record (JSON or a few lines) on stdout, or the error line on
// stderr; the exit status.
int RunRemux(Talvek::Proc::ParserFactory factory, const RemuxRequest& request, Console& console);

}  // namespace VazezavProbe
