#pragma once
// A chain of the library's variable bindings, owned by the list or borrowed from a PDU.
// Iterators convert an element into an (OID, value) pair once, when it is first read; octet and
// bit strings in that pair borrow the chain's bytes, so the pair is valid while the chain is.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPValue.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPVarBindList {
public:
    typedef std::pair<SSNMPOid, SSNMPValue> value_type;

    class const_iterator;

    class iterator {
    public:
        iterator() : m_element(nullptr), m_cached(false) {}
        explicit iterator(void* element) : m_element(element), m_cached(false) {}
        // Copies start without the cached pair, so that copying never copies bytes.
        iterator(const iterator& other) : m_element(other.m_element), m_cached(false) {}
        iterator& operator=(const iterator& other) {
            m_element = other.m_element;
            m_cached = false;
            return *this;
        }

        const value_type& operator*() const;
        const value_type* operator->() const { return &**this; }
        iterator& operator++();
        iterator operator++(int);

        void setOid(const SSNMPOid& oid);
        void setValue(const SSNMPValue& value);
        void set(const value_type& pair);
        // The library's text of the value; empty at the end.
        VFString toDisplayString() const;

        void* element() const { return m_element; }

    private:
        void* m_element;
        mutable value_type m_pair;
        mutable bool m_cached;
    };

    class const_iterator {
    public:
        const_iterator() : m_element(nullptr), m_cached(false) {}
        explicit const_iterator(const void* element) : m_element(element), m_cached(false) {}
        const_iterator(const iterator& other)  // NOLINT(google-explicit-constructor): as for the standard containers
            : m_element(other.element()), m_cached(false) {}
        const_iterator(const const_iterator& other) : m_element(other.m_element), m_cached(false) {}
        const_iterator& operator=(const const_iterator& other) {
            m_element = other.m_element;
            m_cached = false;
            return *this;
        }

        const value_type& operator*() const;
        const value_type* operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int);
        VFString toDisplayString() const;

        const void* element() const { return m_element; }

    private:
        const void* m_element;
        mutable value_type m_pair;
        mutable bool m_cached;
    };

    SSNMPVarBindList();
    SSNMPVarBindList(const SSNMPVarBindList& other);
    SSNMPVarBindList& operator=(const SSNMPVarBindList& other);
    ~SSNMPVarBindList();

    // Clears the list, then borrows the chain whose head pointer lies at headRef.
    void setNoOwn(void** headRef);
    // Frees the chain, owned or borrowed.
    void clear();

    bool empty() const { return head() == nullptr; }
    uint32_t size() const;

    iterator begin() { return iterator(head()); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(head()); }
    const_iterator end() const { return const_iterator(); }

    void push_back(const SSNMPOid& oid, const SSNMPValue& value);
    void push_back(const value_type& pair) { push_back(pair.first, pair.second); }
    // The source must not be this list.
    void append(const const_iterator& first, const const_iterator& last);
    void append(const SSNMPVarBindList& other) { append(other.begin(), other.end()); }

    std::vector<value_type> toVector() const;
    // In OID order; of a repeated OID the first binding stays.
    std::map<SSNMPOid, SSNMPValue> toMap() const;

    // The library chain's first element (null when empty).
    void* head() const { return m_owns ? m_head : (m_headRef != nullptr ? *m_headRef : nullptr); }

private:
    friend class SSNMPPDU;
    // Becomes an empty owning list without freeing anything (a borrowed chain stays its owner's).
    void forget();

    void* m_head;       // the owned chain
    void** m_headRef;   // where the borrowed chain's head pointer lives
    bool m_owns;
};

bool operator==(const SSNMPVarBindList::const_iterator& a, const SSNMPVarBindList::const_iterator& b);
bool operator!=(const SSNMPVarBindList::const_iterator& a, const SSNMPVarBindList::const_iterator& b);

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
