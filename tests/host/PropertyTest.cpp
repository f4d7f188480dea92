/*
 * Exercises a tree of named text values: children are set by name, replaced in place or appended,
 * then read back as text, truth or ratio. The tree tests build a root, change it and compare both
 * the values and the order of the child names. The two parameterized suites put one text at a time
 * into a fresh node and compare what it parses to. Text that cannot be parsed is expected to give
 * false or 0/1, not an exception.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Core/Property.h"

using Talvek::Core::Property;

namespace {

// Keeps the stored order and any duplicates, so comparing the result also catches a child that
// moved or was added twice.
std::vector<std::string> Names(const Property& p) {
  std::vector<std::string> names;
  for (const auto& child : p.Children()) names.push_back(child.GetName());
  return names;
}

TEST(PropertyTest, SettingAnExistingChildReplacesItInPlace) {
  Property p("root");
  p.SetChild("a", "1");
  p.SetChild("b", 2);
  p.SetChild("c", "3");
  // Erasing and appending would give a, c, b; the expected list keeps "b" in the middle.
  p.SetChild("b", "two");
  EXPECT_EQ(Names(p), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p["b"].GetValue(), "two");

  Property sub("ignored", "v");
  sub.SetChild("leaf", "x");
  p.SetChild("a", sub);
  EXPECT_EQ(Names(p), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p["a"].GetName(), "a");
  EXPECT_EQ(p["a"].GetValue(), "v");
  EXPECT_EQ(p["a"]["leaf"].GetValue(), "x");
}

TEST(PropertyTest, SubtreeIsStoredUnderTheGivenName) {
  Property child("own-name");
  child.SetChild("width", 1920);
  child.SetChild("height", -1080);
  Property p;
  p.SetChild("video", child);
  ASSERT_TRUE(p.ChildExists("video"));
  EXPECT_FALSE(p.ChildExists("own-name"));
  EXPECT_EQ(p["video"]["width"].GetValue(), "1920");
  EXPECT_EQ(p["video"]["height"].GetValue(), "-1080");
}

// The argument may be the node's own child or the node itself.
TEST(PropertyTest, SettingFromItselfIsSafe) {
  Property p;
  p.SetChild("a", "1");
  p.SetChild("b", p["a"]);
  p.SetChild("a", p["a"]);
  EXPECT_EQ(p["a"].GetValue(), "1");
  EXPECT_EQ(p["b"].GetValue(), "1");
  p.SetChild("self", p);
  EXPECT_EQ(p["self"]["b"].GetValue(), "1");
  EXPECT_EQ(Names(p), (std::vector<std::string>{"a", "b", "self"}));
}

TEST(PropertyTest, MissingChildReadsAsEmpty) {
  Property p;
  p.SetChild("a", "1");
  // "deeper" is looked up on the result for "nope", so a missing child must itself be a node that
  // can be searched.
  const Property& missing = p["nope"]["deeper"];
  EXPECT_TRUE(missing.Empty());
  EXPECT_EQ(missing.GetValue(), "");
  EXPECT_FALSE(missing.GetBool());
  EXPECT_EQ(missing.GetRatio(), boost::rational<int64_t>(0, 1));
}

struct BoolCase {
  const char* text;
  bool expected;
};

// GoogleTest finds this overload through the namespace of its argument; without it a failing case
// would be printed as raw bytes.
void PrintTo(const BoolCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PropertyBoolTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P(PropertyBoolTest, ReadsTruthFromText) {
  EXPECT_EQ(Property("x", GetParam().text).GetBool(), GetParam().expected);
}

// "2" and "yess" show that neither a nonzero number nor a matching prefix is enough for true.
INSTANTIATE_TEST_SUITE_P(Texts, PropertyBoolTest,
                         ::testing::Values(BoolCase{"1", true}, BoolCase{"true", true}, BoolCase{"TRUE", true},
                                           BoolCase{"Yes", true}, BoolCase{"0", false}, BoolCase{"false", false},
                                           BoolCase{"no", false}, BoolCase{"", false}, BoolCase{"2", false},
                                           BoolCase{"yess", false}));

struct RatioCase {
  const char* text;
  int64_t num, den;
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PropertyRatioTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(PropertyRatioTest, ParsesOrFallsBackToZero) {
  const auto& c = GetParam();
  boost::rational<int64_t> ratio;
  // A throw must end the test here: ratio starts as 0/1, which would otherwise match the expected
  // fallback.
  ASSERT_NO_THROW(ratio = Property("r", c.text).GetRatio());
  // boost::rational reduces and keeps the denominator positive, so 50/2 equals 25/1 and 1/-2
  // equals -1/2.
  EXPECT_EQ(ratio, boost::rational<int64_t>(c.num, c.den)) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, PropertyRatioTest,
                         ::testing::Values(RatioCase{"30000/1001", 30000, 1001}, RatioCase{"25", 25, 1},
                                           RatioCase{"50/2", 25, 1}, RatioCase{"-1/2", -1, 2}, RatioCase{"1/-2", -1, 2},
                                           RatioCase{"1/0", 0, 1}, RatioCase{"0/0", 0, 1}, RatioCase{"abc", 0, 1},
                                           RatioCase{"", 0, 1}, RatioCase{"/", 0, 1}, RatioCase{"1/", 0, 1},
                                           RatioCase{"/2", 0, 1}, RatioCase{"1/2/3", 0, 1}, RatioCase{"12abc", 0, 1},
                                           RatioCase{"99999999999999999999", 0, 1},
                                           RatioCase{"-9223372036854775808/-1", 0, 1}));

}  // namespace
