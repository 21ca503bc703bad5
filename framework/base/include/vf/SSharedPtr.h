#pragma once
// The framework's shared-ownership pointer. Copies of one pointer may be made and destroyed in
// different threads; a single SSharedPtr object is not synchronised.

#include "vf/SSPCounted.h"

namespace VelmoraFramework {

template <class T>
class SSharedPtr {
    typedef void (SSharedPtr::*unspecified_bool_type)() const;

public:
    SSharedPtr() : m_pointer(nullptr), m_count(nullptr) {}

    // Takes ownership of a newly allocated object (null is allowed and still gets a block).
    template <class U>
    explicit SSharedPtr(U* object) : m_pointer(object), m_count(nullptr) {
        try {
            m_count = new SSPCountedImpl<U>(object);
        } catch (...) {
            delete object;  // the caller handed it over: do not leak it
            throw;
        }
    }

    SSharedPtr(const SSharedPtr& other) : m_pointer(other.m_pointer), m_count(other.m_count) {
        if (m_count != nullptr) m_count->addRef();
    }

    // From a pointer to a derived type, sharing its block.
    template <class U>
    SSharedPtr(const SSharedPtr<U>& other)  // NOLINT(google-explicit-constructor): as T* from U*
        : m_pointer(other.m_pointer), m_count(other.m_count) {
        if (m_count != nullptr) m_count->addRef();
    }

    ~SSharedPtr() {
        if (m_count != nullptr) m_count->release();
    }

    // Takes the new reference before dropping the old one, so that assigning a pointer to
    // itself (or to a copy of itself) never frees the object in between.
    SSharedPtr& operator=(const SSharedPtr& other) {
        assignFrom(other.m_pointer, other.m_count);
        return *this;
    }

    template <class U>
    SSharedPtr& operator=(const SSharedPtr<U>& other) {
        assignFrom(other.m_pointer, other.m_count);
        return *this;
    }

    T& operator*() const { return *m_pointer; }
    T* operator->() const { return m_pointer; }
    T* get() const { return m_pointer; }

    void unspecified_bool_true() const {}
    operator unspecified_bool_type() const {  // NOLINT(google-explicit-constructor): safe boolean
        return m_pointer != nullptr ? &SSharedPtr::unspecified_bool_true : nullptr;
    }

    // The safe boolean would otherwise let two pointers compare as "both non-null".
    template <class U>
    bool operator==(const SSharedPtr<U>&) const = delete;
    template <class U>
    bool operator!=(const SSharedPtr<U>&) const = delete;

private:
    template <class U>
    friend class SSharedPtr;

    void assignFrom(T* pointer, SSPCountedBase* count) {
        if (count != nullptr) count->addRef();
        SSPCountedBase* old = m_count;
        m_pointer = pointer;
        m_count = count;
        if (old != nullptr) old->release();
    }

    T* m_pointer;
    SSPCountedBase* m_count;
};

}  // namespace VelmoraFramework
