#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vf/SSharedPtr.h"

namespace {

// Counts its own destruction and refuses to be used afterwards.
struct Tracked {
    static std::atomic<int> s_deleted;
    std::atomic<bool> alive{true};
    int value = 0;
    virtual ~Tracked() {
        alive = false;
        ++s_deleted;
    }
};
std::atomic<int> Tracked::s_deleted{0};

struct TrackedChild : Tracked {
    static std::atomic<int> s_childDeleted;
    ~TrackedChild() override { ++s_childDeleted; }
};
std::atomic<int> TrackedChild::s_childDeleted{0};

// Another type whose blocks are the library's own, for the paths that need no instrumentation.
struct Node {
    VelmoraFramework::SSharedPtr<Node> next;
    int value = 0;
};

std::atomic<int> g_blocksMade{0};
std::atomic<int> g_blocksFreed{0};
std::atomic<VelmoraFramework::SSPCountedBase*> g_lastBlock{nullptr};

}  // namespace

// The control block of Tracked is instrumented: it counts how often it is made and freed and
// publishes itself so that the tests can reach the use count and the weak operations.
namespace VelmoraFramework {
template <>
class SSPCountedImpl<Tracked> : public SSPCountedBase {
public:
    explicit SSPCountedImpl(Tracked* object) : m_object(object) {
        ++g_blocksMade;
        g_lastBlock = this;
    }
    ~SSPCountedImpl() override { ++g_blocksFreed; }
    void dispose() override { delete m_object; }

private:
    Tracked* m_object;
};
}  // namespace VelmoraFramework

using namespace VelmoraFramework;

namespace {

class SSharedPtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::s_deleted = 0;
        TrackedChild::s_childDeleted = 0;
        g_blocksMade = 0;
        g_blocksFreed = 0;
        g_lastBlock = nullptr;
    }
};

TEST_F(SSharedPtrTest, LastReleaseDisposesAndFreesTheBlock) {
    SSPCountedBase* block = nullptr;
    {
        SSharedPtr<Tracked> a(new Tracked);
        block = g_lastBlock;
        EXPECT_EQ(block->getUseCount(), 1u);
        {
            SSharedPtr<Tracked> b(a);
            SSharedPtr<Tracked> c;
            c = b;
            EXPECT_EQ(block->getUseCount(), 3u);
            EXPECT_EQ(c.get(), a.get());
        }
        EXPECT_EQ(block->getUseCount(), 1u);
        EXPECT_EQ(Tracked::s_deleted, 0) << "an earlier copy going away disposes nothing";
        EXPECT_EQ(g_blocksFreed, 0);
    }
    EXPECT_EQ(Tracked::s_deleted, 1);
    EXPECT_EQ(g_blocksMade, 1);
    EXPECT_EQ(g_blocksFreed, 1);
}

TEST_F(SSharedPtrTest, AssignmentReleasesTheOldObjectAndKeepsSelfAssignmentHarmless) {
    SSharedPtr<Tracked> a(new Tracked);
    SSPCountedBase* blockA = g_lastBlock;
    SSharedPtr<Tracked> b(new Tracked);

    a = a;
    const SSharedPtr<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(blockA->getUseCount(), 1u);
    EXPECT_TRUE(a->alive);

    a = b;  // a's first object has no other owner
    EXPECT_EQ(Tracked::s_deleted, 1);
    EXPECT_EQ(g_blocksFreed, 1);
    EXPECT_EQ(a.get(), b.get());

    a = SSharedPtr<Tracked>();
    b = SSharedPtr<Tracked>();
    EXPECT_EQ(Tracked::s_deleted, 2);
    EXPECT_EQ(g_blocksFreed, 2);
    EXPECT_FALSE(a);
}

// The source of an assignment may be owned by the object the target lets go of.
TEST_F(SSharedPtrTest, AssigningFromInsideTheReleasedObject) {
    SSharedPtr<Node> head(new Node);
    head->value = 1;
    head->next = SSharedPtr<Node>(new Node);
    head->next->value = 2;
    head->next->next = SSharedPtr<Node>(new Node);
    head->next->next->value = 3;

    head = head->next;  // frees node 1, which held the source
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value, 2);
    head = head->next;
    EXPECT_EQ(head->value, 3);
    EXPECT_FALSE(head->next);
}

TEST_F(SSharedPtrTest, EmptyAndNullPointers) {
    SSharedPtr<Tracked> empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(!empty);
    EXPECT_EQ(empty.get(), nullptr);
    {
        SSharedPtr<Tracked> copy(empty);
        SSharedPtr<Tracked> assigned;
        assigned = copy;
        EXPECT_FALSE(assigned);
    }
    EXPECT_EQ(g_blocksMade, 0);

    // A null object still gets its block; releasing it frees the block and deletes nothing.
    {
        SSharedPtr<Tracked> null(static_cast<Tracked*>(nullptr));
        EXPECT_FALSE(null);
    }
    EXPECT_EQ(g_blocksMade, 1);
    EXPECT_EQ(g_blocksFreed, 1);
    EXPECT_EQ(Tracked::s_deleted, 0);

    SSharedPtr<Tracked> full(new Tracked);
    EXPECT_TRUE(full);
    if (full) full->value = 7;
    EXPECT_EQ((*full).value, 7);
}

TEST_F(SSharedPtrTest, BaseOwnersShareTheDerivedObjectsBlock) {
    {
        SSharedPtr<TrackedChild> child(new TrackedChild);
        SSharedPtr<Tracked> base(child);
        SSharedPtr<Tracked> other;
        other = child;
        EXPECT_EQ(base.get(), child.get());
        child = SSharedPtr<TrackedChild>();
        base = SSharedPtr<Tracked>();
        EXPECT_EQ(Tracked::s_deleted, 0);
    }
    EXPECT_EQ(TrackedChild::s_childDeleted, 1);
    EXPECT_EQ(Tracked::s_deleted, 1);

    // Made from a derived pointer, the block deletes the derived type.
    { SSharedPtr<Tracked> base(new TrackedChild); }
    EXPECT_EQ(TrackedChild::s_childDeleted, 2);
}

// A bare block: the weak count keeps it after the object is gone.
struct CountingBlock : SSPCountedBase {
    int* disposed;
    int* freed;
    CountingBlock(int* d, int* f) : disposed(d), freed(f) {}
    ~CountingBlock() override { ++*freed; }
    void dispose() override { ++*disposed; }
};

TEST(SSPCountedBase, WeakCountOutlivesTheObjectAndAddRefLockRefusesTheDead) {
    int disposed = 0, freed = 0;
    auto* block = new CountingBlock(&disposed, &freed);
    EXPECT_EQ(block->getUseCount(), 1u);

    EXPECT_TRUE(block->addRefLock());
    EXPECT_EQ(block->getUseCount(), 2u);
    block->weakAddRef();
    block->release();
    EXPECT_EQ(disposed, 0);
    block->release();
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(freed, 0) << "a weak holder is left";
    EXPECT_EQ(block->getUseCount(), 0u);

    EXPECT_FALSE(block->addRefLock());
    EXPECT_EQ(block->getUseCount(), 0u);
    EXPECT_EQ(disposed, 1);

    block->weakRelease();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(disposed, 1);
}

// Many threads share one object: they copy and assign their own pointers, lock it weakly
// through the block and let go. It must be deleted exactly once, never while a successful
// lock holds it, and its block freed exactly once, by whichever thread lets go last.
TEST_F(SSharedPtrTest, ConcurrentCopiesWeakLocksAndReleases) {
    constexpr int kRounds = 20;
    constexpr int kOwners = 4;
    constexpr int kLockers = 4;
    constexpr int kCopies = 300;

    for (int round = 0; round < kRounds; ++round) {
        SetUp();
        SSharedPtr<Tracked> root(new Tracked);
        SSPCountedBase* block = g_lastBlock;
        Tracked* object = root.get();
        std::vector<SSharedPtr<Tracked>> seeds(kOwners, root);
        for (int i = 0; i < kLockers; ++i) block->weakAddRef();  // one weak reference per locker
        std::atomic<int> lockedWhileDead{0};
        std::atomic<bool> go{false};

        std::vector<std::thread> threads;
        for (int t = 0; t < kOwners; ++t) {
            threads.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                SSharedPtr<Tracked> mine(seeds[static_cast<size_t>(t)]);
                seeds[static_cast<size_t>(t)] = SSharedPtr<Tracked>();
                std::vector<SSharedPtr<Tracked>> copies;
                for (int i = 0; i < kCopies; ++i) {
                    copies.push_back(mine);
                    SSharedPtr<Tracked> x;
                    x = copies.back();
                    x = x;
                    copies.back() = mine;
                    if (i % 7 == 0) copies.clear();
                }
            });
        }
        for (int t = 0; t < kLockers; ++t) {
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                int failures = 0;
                // Keep locking until the object has gone for good, then give up the weak reference.
                for (int i = 0; failures < 50 && i < 1000000; ++i) {
                    if (block->addRefLock()) {
                        if (!object->alive || Tracked::s_deleted != 0) ++lockedWhileDead;
                        block->release();
                    } else {
                        ++failures;
                    }
                }
                block->weakRelease();
            });
        }
        go = true;
        root = SSharedPtr<Tracked>();
        for (auto& th : threads) th.join();

        ASSERT_EQ(lockedWhileDead, 0) << "round " << round;
        ASSERT_EQ(Tracked::s_deleted, 1) << "round " << round;
        ASSERT_EQ(g_blocksMade, 1) << "round " << round;
        ASSERT_EQ(g_blocksFreed, 1) << "round " << round;
    }
}

}  // namespace
