/*
 * Holds an object identifier as an array of 32-bit arcs, kept in the object itself up to
 * kInlineArcs arcs and on the heap beyond that. m_arcs points at m_inline or at a heap array this
 * object owns; reset frees the heap array and returns to the inline buffer. Every assignment goes
 * through assignArcs, which copies and narrows the source arcs. Ordering is lexicographic by arc,
 * which makes the type usable as a map key and lets startsWith test subtree membership. Text is
 * parsed by the library under its lock.
 */
#include "vf/SNMPSDK2/SSNMPOid.h"

#include <cstring>
#include <new>

#include "NetSNMP.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

SSNMPOid::SSNMPOid() : m_arcs(m_inline), m_length(0) {}

// allocate leaves the arcs unset, so they are zeroed here; more than kInlineArcs arcs go to the
// heap.
SSNMPOid::SSNMPOid(uint32_t count) : m_arcs(m_inline), m_length(0) {
    allocate(count);
    std::memset(m_arcs, 0, static_cast<size_t>(count) * sizeof(uint32_t));
}

SSNMPOid::SSNMPOid(const uint32_t* arcs, uint32_t count) : m_arcs(m_inline), m_length(0) { assignArcs(arcs, count); }
SSNMPOid::SSNMPOid(const unsigned long* arcs, uint32_t count) : m_arcs(m_inline), m_length(0) {
    assignArcs(arcs, count);
}
SSNMPOid::SSNMPOid(const unsigned long long* arcs, uint32_t count) : m_arcs(m_inline), m_length(0) {
    assignArcs(arcs, count);
}

SSNMPOid::SSNMPOid(const SSNMPOid& other, uint32_t start) : m_arcs(m_inline), m_length(0) {
    if (start < other.m_length) assignArcs(other.m_arcs + start, other.m_length - start);
}

SSNMPOid::SSNMPOid(const SSNMPOid& other, uint32_t start, uint32_t count) : m_arcs(m_inline), m_length(0) {
    if (start >= other.m_length || count == 0) return;
    const uint32_t available = other.m_length - start;
    assignArcs(other.m_arcs + start, count < available ? count : available);
}

SSNMPOid::SSNMPOid(const SSNMPOid& other) : m_arcs(m_inline), m_length(0) { assignArcs(other.m_arcs, other.m_length); }

SSNMPOid& SSNMPOid::operator=(const SSNMPOid& other) {
    if (this != &other) assignArcs(other.m_arcs, other.m_length);
    return *this;
}

void SSNMPOid::FromRaw(const uint32_t* arcs, uint32_t count, SSNMPOid& out) { out.assignArcs(arcs, count); }
void SSNMPOid::FromRaw(const unsigned long* arcs, uint32_t count, SSNMPOid& out) { out.assignArcs(arcs, count); }
void SSNMPOid::FromRaw(const unsigned long long* arcs, uint32_t count, SSNMPOid& out) {
    out.assignArcs(arcs, count);
}

// Frees any old heap array first; the new arcs are left unset, so callers must fill all count of
// them.
void SSNMPOid::allocate(uint32_t count) {
    reset();
    if (count > kInlineArcs) m_arcs = new uint32_t[count];
    m_length = count;
}

template <class Arc>
void SSNMPOid::assignArcs(const Arc* arcs, uint32_t count) {
    if (count == 0 || arcs == nullptr) {
        reset();
        return;
    }
    // The arcs are read completely before the old ones are given up: the source may be a part
    // of this OID.
    if (count > kInlineArcs) {
        uint32_t* heap = new uint32_t[count];
        // Arcs wider than 32 bits keep only their low 32 bits.
        for (uint32_t i = 0; i < count; ++i) heap[i] = static_cast<uint32_t>(arcs[i]);
        reset();
        m_arcs = heap;
        m_length = count;
        return;
    }
    uint32_t copy[kInlineArcs];
    for (uint32_t i = 0; i < count; ++i) copy[i] = static_cast<uint32_t>(arcs[i]);
    reset();
    std::memcpy(m_inline, copy, static_cast<size_t>(count) * sizeof(uint32_t));
    m_length = count;
}

void SSNMPOid::reset() {
    if (m_arcs != m_inline) delete[] m_arcs;
    m_arcs = m_inline;
    m_length = 0;
}

// count goes in as the buffer's capacity and comes back as the number of arcs parsed; on failure
// out is left as it was.
bool SSNMPOid::FromString(const VFString& text, SSNMPOid& out) {
    oid arcs[MAX_OID_LEN];
    size_t count = MAX_OID_LEN;
    int parsed;
    {
        // read_objid takes a writable text only in its signature; give it a copy all the same.
        VFString copy(text);
        Inner::SNetSNMPLock lock;
        parsed = read_objid(copy.c_str(), arcs, &count);
    }
    if (!parsed) return false;
    out.assignArcs(arcs, static_cast<uint32_t>(count));
    return true;
}

bool SSNMPOid::startsWith(const SSNMPOid& prefix) const {
    if (prefix.m_length > m_length) return false;
    // An empty prefix always matches: 1.3.6.1.2 starts with 1.3.6 and with the empty OID.
    return std::memcmp(m_arcs, prefix.m_arcs, static_cast<size_t>(prefix.m_length) * sizeof(uint32_t)) == 0;
}

bool SSNMPOid::endsWith(const SSNMPOid& suffix) const {
    if (suffix.m_length > m_length) return false;
    return std::memcmp(m_arcs + (m_length - suffix.m_length), suffix.m_arcs,
                       static_cast<size_t>(suffix.m_length) * sizeof(uint32_t)) == 0;
}

bool SSNMPOid::operator==(const SSNMPOid& o) const {
    return m_length == o.m_length &&
           std::memcmp(m_arcs, o.m_arcs, static_cast<size_t>(m_length) * sizeof(uint32_t)) == 0;
}

// Lexicographic by arc, a proper prefix first: 1.3 < 1.3.6 < 1.4.
bool SSNMPOid::operator<(const SSNMPOid& o) const {
    const uint32_t n = m_length < o.m_length ? m_length : o.m_length;
    for (uint32_t i = 0; i < n; ++i) {
        if (m_arcs[i] != o.m_arcs[i]) return m_arcs[i] < o.m_arcs[i];
    }
    return m_length < o.m_length;
}

// The sum is built in a temporary before assignment, so o may be this OID itself (x += x gives
// each arc twice). An empty operand changes nothing, and a length beyond 32 bits throws bad_alloc.
SSNMPOid& SSNMPOid::operator+=(const SSNMPOid& o) {
    if (o.m_length == 0) return *this;
    const uint64_t total = static_cast<uint64_t>(m_length) + o.m_length;
    if (total > UINT32_MAX) throw std::bad_alloc();
    SSNMPOid sum;
    sum.allocate(static_cast<uint32_t>(total));
    std::memcpy(sum.m_arcs, m_arcs, static_cast<size_t>(m_length) * sizeof(uint32_t));
    std::memcpy(sum.m_arcs + m_length, o.m_arcs, static_cast<size_t>(o.m_length) * sizeof(uint32_t));
    *this = sum;
    return *this;
}

SSNMPOid SSNMPOid::operator+(const SSNMPOid& o) const {
    SSNMPOid sum(*this);
    sum += o;
    return sum;
}

VFString SSNMPOid::toString() const {
    VFString text;
    // Room for a dot, ten digits of a 32-bit arc and the terminator; an empty OID gives an empty
    // text.
    char digits[16];
    for (uint32_t i = 0; i < m_length; ++i) {
        const uint32_t n = VFStringRoutines::Sprintf(digits, i == 0 ? "%u" : ".%u", m_arcs[i]);
        text.append(digits, n);
    }
    return text;
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
