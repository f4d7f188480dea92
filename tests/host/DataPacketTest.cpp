/*
 * Checks the wrapper that gives an AVPacket to the host, the store that reuses packet structures,
 * and the zero-filled blob. A packet is allocated, filled in and handed to DataPacketFF::Create,
 * which from then on owns it; dropping the last reference to the wrapper releases the data and may
 * put the bare structure back for PacketShells::Take. The store outlives a single test, so what
 * one test releases can be what another takes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "Media/Blob.h"
#include "Media/DataPacket.h"
#include "Media/PacketShells.h"
#include "Services/FFmpegOwners.h"

namespace {

using namespace Talvek;

TEST(DataPacketTest, ReadsThePacketItOwns) {
  Proc::Services::PacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
  packet->stream_index = 3;
  packet->flags = AV_PKT_FLAG_KEY;
  packet->pos = 4096;
  // Remembered before ownership moves, so that the check below can show the wrapper exposes the
  // same buffer and not a copy.
  const uint8_t* data = packet->data;
  // release() gives the packet up without freeing it. With get() instead, both the smart pointer
  // and the wrapper would free it.
  auto wrapped = DataPacketFF::Create(packet.release(), MEDIA_TYPE_VIDEO, 40000, 0, 40000);
  EXPECT_EQ(wrapped->GetStreamIndex(), 3);
  EXPECT_TRUE(wrapped->IsKeyFrame());
  EXPECT_EQ(wrapped->GetPosition(), 4096);
  EXPECT_EQ(wrapped->GetData(), data);
  EXPECT_EQ(wrapped->GetSize(), 16);
  EXPECT_EQ(wrapped->GetMediaType(), MEDIA_TYPE_VIDEO);
}

// A null packet is allowed: index and position read as -1, size as 0 and data as null.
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
  // A flag other than the key one is set, so a test for "any flag" instead of the key bit would
  // fail here.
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
  // The times come from the arguments to Create; the packet itself is blank and its own pts is
  // unset.
  EXPECT_EQ(DataPacketFF::Create(av_packet_alloc(), MEDIA_TYPE_VIDEO, c.pts, c.dts, 0)->GetTime(), c.time);
}

// Only AV_NOPTS_VALUE makes the decoding time step in. A presentation time of 0 is a real time, so
// {0, 50} gives 0 and not 50. With both unset the result stays unset.
INSTANTIATE_TEST_SUITE_P(Times, PacketTimeTest,
                         ::testing::Values(TimeCase{100, 50, 100}, TimeCase{AV_NOPTS_VALUE, 50, 50}, TimeCase{0, 50, 0},
                                           TimeCase{AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE}));

// A released host packet leaves its structure for the next packet read: it
// must come back as av_packet_alloc makes one, holding nothing of the old packet.
TEST(PacketShells, AReleasedPacketsStructureComesBackBlank) {
  AVPacket* packet = PacketShells::Take();
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(av_new_packet(packet, 64), 0);
  // These values all differ from those of a blank packet, so a field that isn't reset shows up
  // below.
  packet->pts = packet->dts = 900;
  packet->duration = 40;
  packet->pos = 188;
  packet->stream_index = 2;
  packet->flags = AV_PKT_FLAG_KEY;
  ASSERT_NE(av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, 8), nullptr);
  // reset() drops the only reference, so the packet is released here, before the next Take.
  DataPacketFF::Create(packet, MEDIA_TYPE_VIDEO, 10000, 10000, 444).reset();

  AVPacket* again = PacketShells::Take();
  ASSERT_NE(again, nullptr);
  // The same address proves the reuse; without it, the checks that follow would pass on a newly
  // allocated packet too.
  EXPECT_EQ(again, packet) << "the structure was not kept for the next packet";
  EXPECT_EQ(again->buf, nullptr);
  EXPECT_EQ(again->data, nullptr);
  EXPECT_EQ(again->size, 0);
  EXPECT_EQ(again->side_data, nullptr);
  EXPECT_EQ(again->side_data_elems, 0);
  EXPECT_EQ(again->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(again->dts, AV_NOPTS_VALUE);
  EXPECT_EQ(again->duration, 0);
  EXPECT_EQ(again->pos, -1);
  EXPECT_EQ(again->stream_index, 0);
  EXPECT_EQ(again->flags, 0);
  av_packet_free(&again);  // a shell is an ordinary packet
}

// The data goes when its host packet goes, whether the structure is kept or not
// (more packets released at once than the store keeps).
TEST(PacketShells, ReleasingAPacketLetsGoOfItsData) {
  std::vector<AVBufferRef*> held;
  std::vector<boost::intrusive_ptr<IDataPacket>> packets;
  for (int i = 0; i < 1000; ++i) {
    AVPacket* packet = PacketShells::Take();
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(av_new_packet(packet, 32), 0);
    // A second reference keeps the buffer alive after its packet is gone, so its count can still
    // be read: 2 while the packet holds it, 1 afterwards.
    held.push_back(av_buffer_ref(packet->buf));
    packets.push_back(DataPacketFF::Create(packet, MEDIA_TYPE_AUDIO, i, i, 1));
  }
  for (AVBufferRef* buffer : held) ASSERT_EQ(av_buffer_get_ref_count(buffer), 2);
  packets.clear();
  for (AVBufferRef* buffer : held) {
    EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
    // `buffer` is the loop's copy, so only the copy is set to null. The pointers left in `held`
    // are stale from here on and must not be used.
    av_buffer_unref(&buffer);
  }
}

TEST(BlobTest, NewBlobIsZeroFilled) {
  auto blob = BlobFF::Create(4096);
  ASSERT_EQ(blob->GetSize(), 4096u);
  for (unsigned i = 0; i < blob->GetSize(); ++i) ASSERT_EQ(blob->GetData()[i], 0) << i;
  // A size of 0 is valid and gives an empty blob, not a null one.
  EXPECT_EQ(BlobFF::Create(0)->GetSize(), 0u);
}

}  // namespace
