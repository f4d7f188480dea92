#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "Services/FFmpegOwners.h"
#include "Media/Blob.h"
#include "Media/DataPacket.h"

namespace {

using namespace Talvek;

TEST(DataPacketTest, ReadsThePacketItOwns) {
  Proc::Services::PacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
  packet->stream_index = 3;
  packet->flags = AV_PKT_FLAG_KEY;
  packet->pos = 4096;
  const uint8_t* data = packet->data;
  auto wrapped = DataPacketFF::Create(packet.release(), MEDIA_TYPE_VIDEO, 40000, 0, 40000);
  EXPECT_EQ(wrapped->GetStreamIndex(), 3);
  EXPECT_TRUE(wrapped->IsKeyFrame());
  EXPECT_EQ(wrapped->GetPosition(), 4096);
  EXPECT_EQ(wrapped->GetData(), data);
  EXPECT_EQ(wrapped->GetSize(), 16);
  EXPECT_EQ(wrapped->GetMediaType(), MEDIA_TYPE_VIDEO);
}

TEST(DataPacketTest, WithoutAPacketReadsAsNothing) {
  auto empty = DataPacketFF::Create(nullptr, MEDIA_TYPE_AUDIO, 1, 2, 3);
  EXPECT_EQ(empty->GetStreamIndex(), -1);
  EXPECT_FALSE(empty->IsKeyFrame());
  EXPECT_EQ(empty->GetPosition(), -1);
  EXPECT_EQ(empty->GetData(), nullptr);
  EXPECT_EQ(empty->GetSize(), 0);
}

TEST(DataPacketTest, NonKeyFrameIsNotKey) {
  Proc::Services::PacketPtr packet(av_packet_alloc());
  packet->flags = AV_PKT_FLAG_CORRUPT;
  EXPECT_FALSE(DataPacketFF::Create(packet.release(), MEDIA_TYPE_AUDIO, 0, 0, 0)->IsKeyFrame());
}

struct TimeCase {
  int64_t pts, dts, time;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << "pts " << c.pts << " dts " << c.dts; }

class PacketTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PacketTimeTest, PresentationTimeFirst) {
  const auto& c = GetParam();
  EXPECT_EQ(DataPacketFF::Create(av_packet_alloc(), MEDIA_TYPE_VIDEO, c.pts, c.dts, 0)->GetTime(), c.time);
}

INSTANTIATE_TEST_SUITE_P(Times, PacketTimeTest,
                         ::testing::Values(TimeCase{100, 50, 100}, TimeCase{AV_NOPTS_VALUE, 50, 50},
                                           TimeCase{0, 50, 0},
                                           TimeCase{AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE}));

TEST(BlobTest, NewBlobIsZeroFilled) {
  auto blob = BlobFF::Create(4096);
  ASSERT_EQ(blob->GetSize(), 4096u);
  for (unsigned i = 0; i < blob->GetSize(); ++i) ASSERT_EQ(blob->GetData()[i], 0) << i;
  EXPECT_EQ(BlobFF::Create(0)->GetSize(), 0u);
}

}  // namespace
