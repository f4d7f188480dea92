// A preview picture as the bytes of a PNG file, kept in memory: written to
// --preview-dir and embedded in the HTML page from the same bytes.
#pragma once

#include <string>

#include "Services/PreviewServices.h"

namespace VazezavProbe {

// Empty when the picture cannot be encoded.
std::string EncodePng(const Talvek::Proc::IPicture& picture);

}  // namespace VazezavProbe
