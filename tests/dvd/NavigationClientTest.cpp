// What the plug-in's client answers without asking its helper. The fake helper
// stands in front of the real one and writes down every request it passes on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "DvdTestSupport.h"
#include "dvd/HelperProcess.h"
#include "dvd/NavigationClient.h"

using namespace dvdtest;

namespace {

class CountedRequests : public ::testing::Test {
 protected:
  CountedRequests()
      : real_(HelperProcess::ProgramPath()),
        realEnv_("VAZEZAV_FAKE_HELPER_REAL", real_.c_str()),
        helperEnv_(kDvdnavHelperVariable, VAZEZAV_FAKE_HELPER_PATH),
        faultEnv_("VAZEZAV_FAKE_HELPER", "pass"),
        log_(scratch_ / "requests"),
        logEnv_("VAZEZAV_FAKE_HELPER_LOG", log_.c_str()) {}

  // The requests passed on so far, one letter each (S a seek, R a read, ...).
  std::string Requests() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The requests once the helper has written down `expected`: a request sent
  // along with another one, unanswered, reaches the log when the helper gets to
  // it, which may be after the client has gone on. Gives up after a while, with
  // what came.
  std::string RequestsOnceThere(const std::string& expected) const {
    std::string got = Requests();
    for (int i = 0; i < 1000 && got != expected && got.size() <= expected.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = Requests();
    }
    return got;
  }

  ScratchDir scratch_;
  std::string real_;
  ScopedEnv realEnv_, helperEnv_, faultEnv_;
  std::string log_;
  ScopedEnv logEnv_;
};

// The title's size is the one its blocks came with: asking it of a stopped title
// neither costs a request nor opens the title again, which would make it read on
// from its start after its end.
TEST_F(CountedRequests, TheSizeOfAReadTitleIsAnsweredWithoutTheHelper) {
  DVD_REQUIRE_DISC("dvd-three");
  std::unique_ptr<NavigationClient> nav = NavigationClient::Open(Disc("dvd-three").c_str(), 0);
  ASSERT_TRUE(nav);
  ASSERT_TRUE(nav->RestartTitle(2));
  uint8_t buffer[kDvdBlockSize];
  int64_t bytes = 0;
  int got = 0;
  while ((got = NavigationClient::Read(nav.get(), buffer, sizeof buffer)) > 0) bytes += got;
  ASSERT_GT(bytes, 0);
  ASSERT_TRUE(nav->Stopped());
  const std::string before = Requests();

  const int64_t size = NavigationClient::Seek(nav.get(), 0, AVSEEK_SIZE);
  EXPECT_GT(size, bytes);
  EXPECT_EQ(0, size % kDvdBlockSize);
  EXPECT_EQ(-1, NavigationClient::Seek(nav.get(), 0, 7)) << "a whence libavformat never gives";
  EXPECT_EQ(before, Requests());
  EXPECT_EQ(-1, NavigationClient::Read(nav.get(), buffer, sizeof buffer)) << "still stopped";

  // A seek is the helper's, and brings the title back.
  EXPECT_EQ(0, NavigationClient::Seek(nav.get(), 0, SEEK_SET));
  EXPECT_EQ(before + "SR", RequestsOnceThere(before + "SR")) << "the seek, and the read sent along with it";
  EXPECT_EQ(size, NavigationClient::Seek(nav.get(), 0, AVSEEK_SIZE));
  EXPECT_GT(NavigationClient::Read(nav.get(), buffer, sizeof buffer), 0);
}

}  // namespace
