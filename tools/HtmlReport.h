// The --html page: one self-contained HTML file of what the probe found, to
// be read at a glance in a browser. Everything it shows is inside it (pictures
// as data: URIs, the style sheet and the files page's sorting script inline)
// and its content policy forbids any request and allows no script or style but
// those two, named by their hashes, so a tag in a file can never make the page
// reach out or run anything.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Proc/Registry.h"

namespace VazezavProbe {

// The answers for file inputs, in input order, with the PNG bytes of each
// one's thumbnail (empty: none) by the same index; fewer thumbnails than
// answers is none for the rest.
std::string FilesPage(const std::vector<nlohmann::ordered_json>& answers, const std::vector<std::string>& thumbnails);

// A thumbnail of `input` (a file or a DVD title path), described as `answer`
// says, as PNG bytes: the picture the host's preview services take of its main
// video stream at the share of it a DVD title's preview is taken at by default,
// at its display aspect, scaled down to fit the page. It is taken from a parser
// of its own, opened afresh. Empty for an input without a main video stream,
// one that failed, one that cannot be read a second time (only regular files
// and DVD titles can: a FIFO would wait for another writer) and when no picture
// could be made.
std::string FileThumbnail(Talvek::Proc::ParserFactory factory, const std::string& input,
                          const nlohmann::ordered_json& answer);

// A --dvd description, with the PNG bytes of the described titles' previews by title number.
std::string DiscPage(const nlohmann::ordered_json& disc, const std::map<int, std::string>& previews);

// Byte counts as people read them: "812 B", "1.4 MiB", "4.37 GiB".
std::string HumanSize(int64_t bytes);

}  // namespace VazezavProbe
