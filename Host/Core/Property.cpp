/*
 * Stores, finds and reads the nodes of a tree of named text values. Children sit in a plain vector
 * and are found by linear search on the exact, case-sensitive name. The SetChild overloads all end
 * in the one that replaces or appends, so sibling names stay unique and insertion order holds.
 * Numbers and flags stay text and are parsed on each read, where malformed text yields a default
 * and not an exception.
 */
#include "Core/Property.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace Talvek::Core {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The whole of `text` as an integer. The most negative value is refused because
// rational normalisation negates numerator and denominator and would overflow on it.
std::optional<int64_t> ParseInteger(std::string_view text) {
  text = Trim(text);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Characters left after the digits count as failure, so "12abc" is refused, as are "+5", whose
  // sign from_chars does not accept, and values beyond 64 bits.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return value;
}

}  // namespace

void Property::SetChild(const std::string& name, const std::string& value) { SetChild(name, Property(name, value)); }

void Property::SetChild(const std::string& name, int value) { SetChild(name, std::to_string(value)); }

void Property::SetChild(const std::string& name, const Property& child) {
  // Copy first: `child` may be one of our own children, or this very node.
  Property renamed(child);
  renamed.name_ = name;
  const auto existing =
      std::find_if(children_.begin(), children_.end(), [&name](const Property& p) { return p.name_ == name; });
  if (existing != children_.end()) {
    *existing = std::move(renamed);
  } else {
    children_.push_back(std::move(renamed));
  }
}

// A miss returns one shared empty node, so lookups can be chained through absent names. A
// reference to a real child may dangle once SetChild appends and the vector reallocates.
const Property& Property::operator[](const std::string& name) const {
  static const Property kMissing;
  const auto found =
      std::find_if(children_.begin(), children_.end(), [&name](const Property& p) { return p.name_ == name; });
  return found != children_.end() ? *found : kMissing;
}

bool Property::ChildExists(const std::string& name) const {
  return std::any_of(children_.begin(), children_.end(), [&name](const Property& p) { return p.name_ == name; });
}

bool Property::GetBool() const {
  const std::string_view value = Trim(value_);
  return value == "1" || EqualsIgnoringCase(value, "true") || EqualsIgnoringCase(value, "yes");
}

boost::rational<int64_t> Property::GetRatio() const {
  const boost::rational<int64_t> notARatio(0, 1);
  const std::string_view text(value_);
  const auto slash = text.find('/');
  // Without a slash substr takes the whole text, so "25" reads as 25/1; "1/2/3" gives 0/1 because
  // "2/3" is no integer.
  const auto num = ParseInteger(text.substr(0, slash));
  if (!num) return notARatio;
  if (slash == std::string_view::npos) return boost::rational<int64_t>(*num, 1);
  const auto den = ParseInteger(text.substr(slash + 1));
  // boost::rational throws on a zero denominator, so it is refused before construction.
  if (!den || *den == 0) return notARatio;
  // The constructor reduces the ratio and makes the denominator positive, so "4/-6" becomes -2/3.
  return boost::rational<int64_t>(*num, *den);
}

}  // namespace Talvek::Core
