/*
 * Checks the exception types shared by host and plug-in: what they carry, how they are caught by
 * base class and what text they show. Entries such as a description or an error code are attached
 * with << before the throw and read back through ErrorDescription and ErrorCode, which return a
 * fallback when the entry is absent. what() gives the description if there is one and otherwise
 * text that contains the type name. The call stack text is checked separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <functional>
#include <ostream>
#include <string>

#include "Core/Exceptions.h"

namespace {

using namespace Talvek;

TEST(ExceptionsTest, HostBaseCatchesWhatThePlugInThrows) {
  try {
    boost::throw_exception(Proc::ParserException()
                           << TagDescription("x") << TagTranscodingErrorCode(TRANSCODING_ERROR_NO_DURATION));
    FAIL() << "nothing thrown";
  } catch (const Talvek::Exception& e) {
    EXPECT_STREQ(e.what(), "x");
    EXPECT_EQ(ErrorDescription(e), "x");
    // The fallback -7 is unlike the expected code, so the result can only come from the attached
    // entry.
    EXPECT_EQ(ErrorCode(e, -7), TRANSCODING_ERROR_NO_DURATION);
    EXPECT_NE(dynamic_cast<const Proc::ProcException*>(&e), nullptr);
  }
}

struct ThrowCase {
  const char* name;
  // The throw is wrapped in a function so that it happens inside the test and not while the
  // parameters are built.
  std::function<void()> thrower;
  const char* what;  // exact text, or text within the type name when nothing is attached
  bool exact;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class ExceptionTextTest : public ::testing::TestWithParam<ThrowCase> {};

// Caught the way the host catches: as std::exception, after a copy made by
// boost::exception_ptr, which must keep the attached entries.
TEST_P(ExceptionTextTest, WhatNamesTheErrorAfterCopying) {
  const auto& c = GetParam();
  boost::exception_ptr caught;
  try {
    c.thrower();
  } catch (...) {
    caught = boost::current_exception();
  }
  ASSERT_TRUE(caught);
  try {
    // Thrown again after the first handler has ended, so what() has to work from the stored
    // exception alone.
    boost::rethrow_exception(caught);
  } catch (const std::exception& e) {
    if (c.exact) {
      EXPECT_STREQ(e.what(), c.what);
    } else {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
      // boost::throw_exception throws a wrapexcept type derived from the one it is given; the text
      // must name the given type and not this wrapper.
      EXPECT_EQ(std::string(e.what()).find("wrapexcept"), std::string::npos) << e.what();
    }
  }
}

// A stream index or an error code alone doesn't count as a description, so those two cases fall
// back to the type name. MemoryException takes its text in the constructor and behaves like a
// described one.
INSTANTIATE_TEST_SUITE_P(
    Throws, ExceptionTextTest,
    ::testing::Values(
        ThrowCase{"Described", [] { boost::throw_exception(Core::IOException() << TagDescription("disk gone")); },
                  "disk gone", true},
        ThrowCase{"Undescribed", [] { boost::throw_exception(Conf::FormatException() << TagStreamIndex(3)); },
                  "Talvek::Conf::FormatException", false},
        ThrowCase{"CodeOnly",
                  [] {
                    boost::throw_exception(Proc::DVDReaderException()
                                           << TagTranscodingErrorCode(TRANSCODING_ERROR_CANT_OPEN));
                  },
                  "Talvek::Proc::DVDReaderException", false},
        ThrowCase{"Memory", [] { boost::throw_exception(Core::MemoryException("no room for frame", 4096)); },
                  "no room for frame", true}));

TEST(ExceptionsTest, ReadersFallBackWhenNothingIsAttached) {
  // Never thrown, so there is nothing attached by the throw either: the description is empty and
  // the code is 0 unless the caller names another fallback.
  const Proc::ParserException bare;
  EXPECT_EQ(ErrorDescription(bare), "");
  EXPECT_EQ(ErrorCode(bare), 0);
  EXPECT_EQ(ErrorCode(bare, TRANSCODING_ERROR_CANT_OPEN), TRANSCODING_ERROR_CANT_OPEN);
}

TEST(ExceptionsTest, MemoryExceptionKeepsItsRequest) {
  try {
    boost::throw_exception(Core::MemoryException("frame buffer", 1 << 20));
  } catch (const Core::CoreException& e) {
    // Caught by its base, as a general handler would do; the cast shows that the full type and its
    // requested size survive the throw.
    const auto* memory = dynamic_cast<const Core::MemoryException*>(&e);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->RequestedSize(), 1 << 20);
    EXPECT_EQ(ErrorDescription(e), "frame buffer");
  }
}

TEST(ExceptionsTest, CallStackHasOneFrameALine) {
  const std::string stack = GetCallStack();
  ASSERT_FALSE(stack.empty());
  // More than one newline means at least two frames. With no empty line and a newline at the very
  // end, the number of newlines equals the number of frames.
  EXPECT_GT(std::count(stack.begin(), stack.end(), '\n'), 1);
  EXPECT_EQ(stack.find("\n\n"), std::string::npos);
  EXPECT_EQ(stack.back(), '\n');
}

}  // namespace
