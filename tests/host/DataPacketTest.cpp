#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

using Packets = std::vector<boost::intrusive_ptr<IDataPacket>>;

// More structures than the stores keep, all at once.
constexpr int kMoreThanKept = 4096;

// Empties the shared store, so that what a test releases is all it holds: a
// fresh thread has no spares of its own, and takes every shared one.
void EmptyTheSharedStore() {
  std::thread([] {
    std::vector<AVPacket*> taken;
    for (int i = 0; i < kMoreThanKept; ++i) taken.push_back(PacketShells::Take());
    for (AVPacket* packet : taken) av_packet_free(&packet);
  }).join();
}

// `count` packets with data, taken on a thread of their own that has ended
// by the time they are returned.
Packets TakenElsewhere(int count, std::set<AVPacket*>* structures) {
  Packets packets;
  std::thread([&] {
    for (int i = 0; i < count; ++i) {
      AVPacket* packet = PacketShells::Take();
      if (!packet || av_new_packet(packet, 16) != 0) return;
      structures->insert(packet);
      packets.push_back(DataPacketFF::Create(packet, MEDIA_TYPE_VIDEO, i, i, 1));
    }
  }).join();
  return packets;
}

// What a fresh thread takes: the structures it is given from the shared store.
std::set<AVPacket*> TakenByAFreshThread(int count) {
  std::set<AVPacket*> structures;
  std::thread([&] {
    std::vector<AVPacket*> taken;
    for (int i = 0; i < count; ++i) taken.push_back(PacketShells::Take());
    for (AVPacket* packet : taken) {
      structures.insert(packet);
      av_packet_free(&packet);
    }
  }).join();
  return structures;
}

// How a thread that did not read the packets lets go of them.
enum class Release {
  kOnTheThread,           // in its own code, one after another
  kByAThreadLocal,        // a thread_local object holds them until the thread ends
  kByAKeyDestructor,      // a POSIX key destructor, after the thread released one packet itself
  kOnlyByAKeyDestructor,  // ... in a thread that never touched the store before
};

struct ThreadEndCase {
  const char* name;
  int packets;
  Release release;
};

void PrintTo(const ThreadEndCase& c, std::ostream* os) { *os << c.name; }

struct HeldByAThreadLocal {
  Packets packets;
};

void ReleaseHeldPackets(void* held) { delete static_cast<Packets*>(held); }

class PacketShellsThreadEnd : public ::testing::TestWithParam<ThreadEndCase> {};

// Whatever a thread still keeps when it ends, however late in its end it
// released the packets, goes back for other threads: a fresh thread takes back
// every structure, none newly allocated and none lost with the ended thread.
TEST_P(PacketShellsThreadEnd, AnEndedThreadsSparesServeTheNextThread) {
  const ThreadEndCase& c = GetParam();
  EmptyTheSharedStore();
  std::set<AVPacket*> released;
  Packets packets = TakenElsewhere(c.packets, &released);
  ASSERT_EQ(packets.size(), static_cast<size_t>(c.packets));

  // Made after the store's own key (the threads above made it), so that in
  // each round of key destructors this one runs after the store's.
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, ReleaseHeldPackets), 0);
  std::thread([&c, &key, mine = std::move(packets)]() mutable {
    switch (c.release) {
      case Release::kOnTheThread:
        while (!mine.empty()) mine.pop_back();
        break;
      case Release::kByAThreadLocal: {
        thread_local HeldByAThreadLocal held;
        held.packets = std::move(mine);
        break;
      }
      case Release::kByAKeyDestructor:
        mine.pop_back();
        [[fallthrough]];
      case Release::kOnlyByAKeyDestructor:
        pthread_setspecific(key, new Packets(std::move(mine)));
        break;
    }
  }).join();
  pthread_key_delete(key);

  EXPECT_EQ(TakenByAFreshThread(c.packets), released);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, PacketShellsThreadEnd,
    ::testing::Values(ThreadEndCase{"OneOnTheThread", 1, Release::kOnTheThread},
                      ThreadEndCase{"MoreThanAThreadKeepsOnTheThread", 200, Release::kOnTheThread},
                      ThreadEndCase{"OneByAThreadLocal", 1, Release::kByAThreadLocal},
                      ThreadEndCase{"MoreThanAThreadKeepsByAThreadLocal", 200, Release::kByAThreadLocal},
                      ThreadEndCase{"AfterTheThreadsCacheEnded", 3, Release::kByAKeyDestructor},
                      ThreadEndCase{"ManyAfterTheThreadsCacheEnded", 200, Release::kByAKeyDestructor},
                      ThreadEndCase{"FirstOfAllInAKeyDestructor", 3, Release::kOnlyByAKeyDestructor},
                      ThreadEndCase{"ManyFirstOfAllInAKeyDestructor", 200, Release::kOnlyByAKeyDestructor}),
    [](const ::testing::TestParamInfo<ThreadEndCase>& info) { return std::string(info.param.name); });

// A thread keeps only a few of the structures it releases: the thread that
// read the packets gets most of them back while the releasing one still runs
// (a host whose reader and consumer are different threads).
TEST(PacketShells, AReleasingThreadLeavesMostStructuresToTheReader) {
  constexpr int kPackets = 200;
  EmptyTheSharedStore();
  std::mutex lock;
  Packets handed;
  std::set<AVPacket*> read;
  bool released = false, done = false;
  std::condition_variable changed;

  std::thread releaser([&] {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return !handed.empty(); });
    handed.clear();
    released = true;
    changed.notify_all();
    changed.wait(hold, [&] { return done; });  // keeps its spares while the reader takes
  });
  std::thread([&] {
    Packets mine;
    for (int i = 0; i < kPackets; ++i) {
      AVPacket* packet = PacketShells::Take();
      if (!packet) break;
      read.insert(packet);
      mine.push_back(DataPacketFF::Create(packet, MEDIA_TYPE_AUDIO, i, i, 1));
    }
    std::unique_lock<std::mutex> hold(lock);
    handed = std::move(mine);
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
    hold.unlock();
    std::vector<AVPacket*> again;
    for (int i = 0; i < kPackets; ++i) again.push_back(PacketShells::Take());
    int back = 0;
    for (AVPacket* packet : again) {
      back += read.count(packet) != 0;
      av_packet_free(&packet);
    }
    EXPECT_GT(back, kPackets / 2) << "the releasing thread kept the structures to itself";
    hold.lock();
    done = true;
    changed.notify_all();
  }).join();
  releaser.join();
}

// Many threads read and release at once, some packets on the thread that read
// them, some on another, some only a while later: every structure taken is
// blank, and none is handed out while a packet still holds it (each packet's
// data and position still say whose it is when it is released). Under
// ThreadSanitizer a race on the kept structures shows too.
TEST(PacketShells, ManyThreadsTakeAndReleaseAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  struct Inbox {
    std::mutex lock;
    Packets packets;
  };
  std::vector<Inbox> inboxes(kThreads);
  std::atomic<int> notBlank{0}, overwritten{0}, failed{0};

  auto releaseChecked = [&](Packets& packets) {
    for (const auto& packet : packets) {
      int64_t owner = 0;
      std::memcpy(&owner, packet->GetData(), sizeof owner);
      if (packet->GetSize() != 16 || owner != packet->GetPosition()) ++overwritten;
    }
    packets.clear();
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Packets later;
      for (int round = 0; round < kRounds; ++round) {
        Packets batch;
        const int size = 1 + (round * 37 + t * 11) % 150;  // now and then more than a thread keeps
        for (int i = 0; i < size; ++i) {
          AVPacket* packet = PacketShells::Take();
          if (packet && (packet->buf || packet->data || packet->side_data || packet->pos != -1)) ++notBlank;
          if (!packet || av_new_packet(packet, 16) != 0) {
            ++failed;
            av_packet_free(&packet);
            continue;
          }
          const int64_t owner = (int64_t{t} << 40) | (int64_t{round} << 16) | i;
          std::memcpy(packet->data, &owner, sizeof owner);
          packet->pos = owner;
          batch.push_back(DataPacketFF::Create(packet, MEDIA_TYPE_VIDEO, owner, owner, 1));
        }
        Packets toNeighbour, here;
        for (size_t i = 0; i < batch.size(); ++i)
          (i % 3 == 0 ? toNeighbour : i % 3 == 1 ? here : later).push_back(batch[i]);
        batch.clear();
        {
          Inbox& next = inboxes[(t + 1) % kThreads];
          std::lock_guard<std::mutex> hold(next.lock);
          for (auto& packet : toNeighbour) next.packets.push_back(std::move(packet));
        }
        toNeighbour.clear();
        releaseChecked(here);
        if (round % 5 == 4) releaseChecked(later);
        Packets mine;
        {
          std::lock_guard<std::mutex> hold(inboxes[t].lock);
          mine.swap(inboxes[t].packets);
        }
        releaseChecked(mine);
      }
      releaseChecked(later);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Inbox& inbox : inboxes) releaseChecked(inbox.packets);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(notBlank.load(), 0) << "a structure came back holding an earlier packet";
  EXPECT_EQ(overwritten.load(), 0) << "a structure was handed out while a packet held it";
}

// Packets released while the process exits, by a thread_local object of the
// main thread and by a static one after it, are taken over as at any other
// time, and a packet taken after them still comes blank.
struct ReleasedAtExit {
  Packets packets;
  ~ReleasedAtExit() {
    packets.clear();
    AVPacket* packet = PacketShells::Take();
    if (!packet || packet->buf || packet->data || packet->pts != AV_NOPTS_VALUE) std::_Exit(3);
    av_packet_free(&packet);
  }
};

Packets SomePackets(int count) {
  Packets packets;
  for (int i = 0; i < count; ++i) {
    AVPacket* packet = PacketShells::Take();
    if (!packet || av_new_packet(packet, 64) != 0) std::_Exit(2);
    packets.push_back(DataPacketFF::Create(packet, MEDIA_TYPE_AUDIO, i, i, 1));
  }
  return packets;
}

TEST(PacketShellsDeathTest, PacketsReleasedWhileTheProcessExitsAreTakenOver) {
  EXPECT_EXIT(
      {
        static ReleasedAtExit byAStatic;
        thread_local ReleasedAtExit byAThreadLocal;
        byAStatic.packets = SomePackets(100);
        byAThreadLocal.packets = SomePackets(100);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BlobTest, NewBlobIsZeroFilled) {
  auto blob = BlobFF::Create(4096);
  ASSERT_EQ(blob->GetSize(), 4096u);
  for (unsigned i = 0; i < blob->GetSize(); ++i) ASSERT_EQ(blob->GetData()[i], 0) << i;
  // A size of 0 is valid and gives an empty blob, not a null one.
  EXPECT_EQ(BlobFF::Create(0)->GetSize(), 0u);
}

}  // namespace
