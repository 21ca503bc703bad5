#pragma once
// An inclusive range of addresses with forward and reverse iterators. Users test isValid()
// before iterating; the range does not check it itself.

#include "vf/NetSDK/SIPAddress.h"

namespace VelmoraFramework {
namespace NetSDK {

class SIPAddressRange {
public:
    class const_iterator {
    public:
        const_iterator();
        const_iterator(const SIPAddress& current, bool reverse);

        const SIPAddress& operator*() const { return m_current; }
        const SIPAddress* operator->() const { return &m_current; }
        const_iterator& operator++();
        const_iterator operator++(int);

        // Only the current addresses take part, not the direction.
        bool operator==(const const_iterator& o) const { return m_current == o.m_current; }
        bool operator!=(const const_iterator& o) const { return m_current != o.m_current; }
        bool operator<(const const_iterator& o) const { return m_current < o.m_current; }
        bool operator>(const const_iterator& o) const { return m_current > o.m_current; }
        bool operator<=(const const_iterator& o) const { return m_current <= o.m_current; }
        bool operator>=(const const_iterator& o) const { return m_current >= o.m_current; }

    private:
        SIPAddress m_current;
        bool m_reverse;
    };

    SIPAddressRange();
    SIPAddressRange(const SIPAddress& first, const SIPAddress& last);

    // Same family and scope id, and first not after last.
    bool isValid() const { return m_valid; }
    const SIPAddress& first() const { return m_first; }
    const SIPAddress& last() const { return m_last; }

    const_iterator begin() const;
    const_iterator end() const;  // the successor of last
    const_iterator rbegin() const;
    const_iterator rend() const;  // the predecessor of first

private:
    // The next and previous address; the ends wrap around, the scope id stays.
    static SIPAddress Successor(const SIPAddress& address);
    static SIPAddress Predecessor(const SIPAddress& address);

    SIPAddress m_first;
    SIPAddress m_last;
    bool m_valid;
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
