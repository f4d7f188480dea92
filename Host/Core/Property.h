// A named node with a text value and named children, in insertion order.
// Descriptions use it for their metadata and property trees.
#pragma once

#include <boost/rational.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Talvek::Core {

class Property {
 public:
  Property() = default;
  explicit Property(std::string name) : name_(std::move(name)) {}
  Property(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

  // Setting a child whose name exists replaces that child in place.
  void SetChild(const std::string& name, const std::string& value);
  void SetChild(const std::string& name, const char* value) { SetChild(name, std::string(value)); }
  void SetChild(const std::string& name, const Property& child);
  void SetChild(const std::string& name, int value);

  // A missing child reads as an empty property.
  const Property& operator[](const std::string& name) const;
  bool ChildExists(const std::string& name) const;

  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }
  bool GetBool() const;  // "1", "true", "yes" (any case) are true
  // "num/den" or a plain integer ("n" is n/1); 0/1 when the text is not a ratio.
  boost::rational<int64_t> GetRatio() const;

  const std::vector<Property>& Children() const { return children_; }
  bool Empty() const { return children_.empty() && value_.empty(); }

 private:
  std::string name_;
  std::string value_;
  std::vector<Property> children_;
};

}  // namespace Talvek::Core
