// Metadata texts: dictionary lookups, whole dictionaries as host property
// trees, and the rule that turns a file's metadata bytes into UTF-8.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

#include "Core/Property.h"

namespace Talvek::Proc {

// The first entry whose key begins with `key`, ignoring ASCII case, through
// ToUtf8; empty when there is none. Throws ParserException for a null key.
std::string GetMetadata(AVDictionary* dict, const char* key);

// One child per entry, in dictionary order; a key that is one of the host's
// tag names in another letter case is stored lower-cased.
Core::Property GetMetadataProperty(AVDictionary* dict);

// Valid UTF-8 comes back unchanged. Otherwise the text is read as Windows-1252
// and re-encoded as UTF-8 only when the C library's current locale can
// represent every character; anything else, and anything too long for the
// conversion's 1024-unit buffers, passes through unchanged. Throws
// ParserException when the C library cannot open a converter (a descriptor
// limit), as do GetMetadata and GetMetadataProperty.
std::string ToUtf8(const std::string& text);

// The host's tag names, built once when the library loads.
const std::vector<std::string>& KnownTags();

}  // namespace Talvek::Proc
