#pragma once
// The control block of SSharedPtr: a use count for the owners and a weak count for the block.

#include <atomic>
#include <cstdint>

#include "vf/SNoncopyable.h"

namespace VelmoraFramework {

class SSPCountedBase : private SNoncopyable {
public:
    SSPCountedBase() : m_useCount(1), m_weakCount(1) {}
    virtual ~SSPCountedBase() {}

    // Destroys the owned object; called once, when the last owner lets go.
    virtual void dispose() = 0;

    void addRef() { m_useCount.fetch_add(1, std::memory_order_seq_cst); }

    // Adds an owner only while the object is still alive; false once it has been disposed.
    bool addRefLock() {
        uint32_t seen = m_useCount.load(std::memory_order_seq_cst);
        for (;;) {
            if (static_cast<int32_t>(seen) == 0) return false;
            // On failure seen is reloaded with the count another thread left.
            if (m_useCount.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst)) return true;
        }
    }

    void weakAddRef() { m_weakCount.fetch_add(1, std::memory_order_seq_cst); }

    void weakRelease() {
        if (m_weakCount.fetch_sub(1, std::memory_order_seq_cst) == 1) delete this;
    }

    void release() {
        if (m_useCount.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            dispose();
            weakRelease();  // the owners as a group held one weak reference
        }
    }

    uint32_t getUseCount() const { return m_useCount.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_useCount;
    std::atomic<uint32_t> m_weakCount;
};

template <class T>
class SSPCountedImpl : public SSPCountedBase {
public:
    explicit SSPCountedImpl(T* object) : m_object(object) {}
    void dispose() override { delete m_object; }

private:
    T* m_object;
};

}  // namespace VelmoraFramework
