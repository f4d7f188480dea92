/*
 * Checks intrusive reference counting by counting destructor runs in one shared atomic, which the
 * fixture sets to zero before each test. Two tests load the count from several threads, one with
 * balanced pairs and one where the threads compete to drop the last reference; the third follows
 * the returned counts on a single thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/RefCount.h"

namespace {

std::atomic<int> deletions{0};

class Counted : public Talvek::RefCounted<Talvek::IRefCountable> {
 public:
  ~Counted() override { deletions.fetch_add(1); }
};

constexpr int kThreads = 8;
constexpr int kRounds = 100000;

class RefCountTest : public ::testing::Test {
 protected:
  void SetUp() override { deletions = 0; }
};

TEST_F(RefCountTest, BalancedCountingFromManyThreadsKeepsTheObjectAlive) {
  boost::intrusive_ptr<Counted> object(new Counted);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads take a raw pointer and own nothing between rounds; the reference in object keeps
    // the count from reaching zero.
    threads.emplace_back([raw = object.get()] {
      for (int i = 0; i < kRounds; ++i) {
        Talvek::intrusive_ptr_add_ref(raw);
        Talvek::intrusive_ptr_release(raw);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(deletions, 0);
  object.reset();
  EXPECT_EQ(deletions, 1);
}

// The last of many owners, whichever thread that is, frees the object, once.
TEST_F(RefCountTest, LastOwnerAmongThreadsDeletesExactlyOnce) {
  boost::intrusive_ptr<Counted> object(new Counted);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // mine is copied as each lambda is built, so all eight references exist before go is set.
    threads.emplace_back([mine = object, &go]() mutable {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) boost::intrusive_ptr<Counted> copy(mine);
      mine.reset();
    });
  }
  // Dropped before the start signal, which leaves the last release to a worker.
  object.reset();
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(deletions, 1);
}

TEST_F(RefCountTest, OperationsReportTheCountAfterThem) {
  auto* object = new Counted;
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(deletions, 0);
  // This release deletes the object, so the pointer must not be used afterwards.
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(deletions, 1);
}

}  // namespace
