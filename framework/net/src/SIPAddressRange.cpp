/*
 * Describes an inclusive span of IP addresses and walks it forwards or backwards one address at a
 * time. The range keeps its two ends and a validity flag worked out once at construction. Each
 * iterator holds its current address and a direction flag, and every step goes through Successor
 * or Predecessor, which share one helper. end() and rend() sit one step past each end, so the
 * positions that close an iteration are addresses just outside the range.
 */
#include "vf/NetSDK/SIPAddressRange.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

// IPv4 steps the 32-bit value with unsigned wrap-around. IPv6 treats the address as two 64-bit
// halves and carries or borrows between them: a low half of 0xFFFFFFFFFFFFFFFF stepping up becomes
// 0 and the high half gains one. The scope id is carried over unchanged.
SIPAddress Step(const SIPAddress& address, bool up) {
    if (address.family() == SNet::IPv4) {
        unsigned int value = 0;
        address.toIPv4(value);
        return SIPAddress(up ? value + 1u : value - 1u);
    }
    unsigned long long low = 0, high = 0;
    address.getIPv6(low, high);
    if (up) {
        if (++low == 0) ++high;
    } else {
        if (low-- == 0) --high;
    }
    return SIPAddress(low, high, address.scopeId());
}

}  // namespace

SIPAddressRange::const_iterator::const_iterator() : m_current(SNet::IPv4), m_reverse(false) {}

SIPAddressRange::const_iterator::const_iterator(const SIPAddress& current, bool reverse)
    : m_current(current), m_reverse(reverse) {}

SIPAddressRange::const_iterator& SIPAddressRange::const_iterator::operator++() {
    m_current = m_reverse ? Predecessor(m_current) : Successor(m_current);
    return *this;
}

SIPAddressRange::const_iterator SIPAddressRange::const_iterator::operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
}

SIPAddressRange::SIPAddressRange() : m_first(SNet::IPv4), m_last(SNet::IPv4), m_valid(false) {}

// Valid only when both ends share family and scope id and last is not below first; first == last
// is a valid one-address range.
SIPAddressRange::SIPAddressRange(const SIPAddress& first, const SIPAddress& last)
    : m_first(first),
      m_last(last),
      m_valid(first.family() == last.family() && first.scopeId() == last.scopeId() && !(last < first)) {}

SIPAddressRange::const_iterator SIPAddressRange::begin() const {
    return const_iterator(m_first, false);
}
SIPAddressRange::const_iterator SIPAddressRange::end() const {
    return const_iterator(Successor(m_last), false);
}
SIPAddressRange::const_iterator SIPAddressRange::rbegin() const {
    return const_iterator(m_last, true);
}
SIPAddressRange::const_iterator SIPAddressRange::rend() const {
    return const_iterator(Predecessor(m_first), true);
}

SIPAddress SIPAddressRange::Successor(const SIPAddress& address) {
    return Step(address, true);
}
SIPAddress SIPAddressRange::Predecessor(const SIPAddress& address) {
    return Step(address, false);
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
