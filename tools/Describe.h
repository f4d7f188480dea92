// A parser's account of one input, as JSON: the container, its streams and,
// when asked, its packets and a seek.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Options.h"
#include "Proc/Registry.h"

namespace VazezavProbe {

struct DescribeOptions {
  bool packets = false;
  std::optional<double> seekSeconds;
  std::string subtitleCharset;  // empty: let the plug-in decide
  // Each packet listed in "packet_list": of these streams (none: all), within this interval (none: all of the input).
  bool showPackets = false;
  std::optional<StreamSelection> selectStreams;
  std::optional<ReadInterval> readInterval;
  // While packets are read: how far into the input, in percent of its bytes.
  std::function<void(int)> packetProgress;
};

// Never throws for a failing input: the failure becomes {"ok": false, "error": ...}.
// A failing seek or packet read is reported inside "seek" or "packets" (or in
// "packet_list_error", beside the packets listed up to it) and leaves "ok" true,
// because the description itself succeeded; so does a title whose packets end
// far short of its length ("warning" in "packets").
//
// The packets are read in this order: --packets from the start; the listing in
// the same pass when it starts there too, else after it from its own seek to
// START; then --seek, which seeks wherever the reading before it stopped. So
// --packets reads what it reads without the listing, and a listing from the
// start shares every packet with it.
nlohmann::ordered_json DescribeInput(Talvek::Proc::ParserFactory factory, const std::string& input,
                                     const DescribeOptions& options);

// Whether reading the described input failed after all: its packets could not be
// read to the end (or to the listing's end), or its seek failed with an error of
// the host's. The probe then exits with a failure though "ok" stays true.
bool ReadingFailed(const nlohmann::ordered_json& answer);

// Whether `input` names a DVD title.
bool IsTitle(const std::string& input);
// What to say of a DVD title whose packets, read to their end without a failure,
// reach `reached` us of its `duration` us: empty unless that is far short of it
// (a damaged disc reads short without any failure to tell it).
std::string ShortTitleWarning(int64_t reached, int64_t duration);

}  // namespace VazezavProbe
