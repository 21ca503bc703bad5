#pragma once
// An object identifier: up to 128 arcs live inside the object, longer ones on the heap. Copies
// are deep.

#include <cstdint>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPOid {
public:
    static const uint32_t kInlineArcs = 128;

    SSNMPOid();
    // count arcs, all 0.
    explicit SSNMPOid(uint32_t count);
    // The arcs, each cut to its low 32 bits.
    SSNMPOid(const uint32_t* arcs, uint32_t count);
    SSNMPOid(const unsigned long* arcs, uint32_t count);
    SSNMPOid(const unsigned long long* arcs, uint32_t count);
    // The arcs of other from start on (and at most count of them); empty when start is not below
    // other's length.
    SSNMPOid(const SSNMPOid& other, uint32_t start);
    SSNMPOid(const SSNMPOid& other, uint32_t start, uint32_t count);
    SSNMPOid(const SSNMPOid& other);
    SSNMPOid& operator=(const SSNMPOid& other);
    ~SSNMPOid() { reset(); }

    static void FromRaw(const uint32_t* arcs, uint32_t count, SSNMPOid& out);
    static void FromRaw(const unsigned long* arcs, uint32_t count, SSNMPOid& out);
    static void FromRaw(const unsigned long long* arcs, uint32_t count, SSNMPOid& out);
    // Numeric dotted text only (no MIB files are loaded); out is unchanged on failure.
    static bool FromString(const VFString& text, SSNMPOid& out);

    uint32_t length() const { return m_length; }
    uint32_t& operator[](uint32_t index) { return m_arcs[index]; }
    const uint32_t& operator[](uint32_t index) const { return m_arcs[index]; }
    const uint32_t* raw() const { return m_arcs; }

    bool startsWith(const SSNMPOid& prefix) const;
    bool endsWith(const SSNMPOid& suffix) const;

    bool operator==(const SSNMPOid& o) const;
    bool operator!=(const SSNMPOid& o) const { return !(*this == o); }
    // Arc by arc as unsigned numbers; a prefix is less than the longer OID.
    bool operator<(const SSNMPOid& o) const;
    bool operator>(const SSNMPOid& o) const { return o < *this; }
    bool operator<=(const SSNMPOid& o) const { return !(*this > o); }
    bool operator>=(const SSNMPOid& o) const { return !(*this < o); }

    SSNMPOid& operator+=(const SSNMPOid& o);
    SSNMPOid operator+(const SSNMPOid& o) const;

    void reset();
    // "1.3.6.1.2.1.43": unsigned decimal arcs joined by dots; empty for an empty OID.
    VFString toString() const;

private:
    // Room for count arcs, contents undefined; the length becomes count.
    void allocate(uint32_t count);
    template <class Arc>
    void assignArcs(const Arc* arcs, uint32_t count);

    uint32_t m_inline[kInlineArcs];
    uint32_t* m_arcs;
    uint32_t m_length;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
