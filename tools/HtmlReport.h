// The --html page: one self-contained HTML file of what the probe found, to
// be read at a glance in a browser. Everything it shows is inside it (preview
// pictures as data: URIs, the style sheet inline) and its content policy
// forbids any request, so a tag in a file can never make the page reach out.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace VazezavProbe {

// The answers for file inputs, in input order.
std::string FilesPage(const std::vector<nlohmann::ordered_json>& answers);

// A --dvd description, with the PNG bytes of the described titles' previews by title number.
std::string DiscPage(const nlohmann::ordered_json& disc, const std::map<int, std::string>& previews);

// Byte counts as people read them: "812 B", "1.4 MiB", "4.37 GiB".
std::string HumanSize(int64_t bytes);

}  // namespace VazezavProbe
