#pragma once
// A library PDU, owned (made by type, copied, attached) or borrowed (a received PDU handed to a
// response callback, valid only during that callback).

#include <cstdint>
#include <map>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPValue.h"
#include "vf/SNMPSDK2/SSNMPVarBindList.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPPDU {
public:
    enum Type : int32_t { GET = 1, GETNEXT = 2, RESPONSE = 3, SET = 4, GETBULK = 5 };

    enum ErrorStatus : int32_t {
        noError = 0,
        unknownStatus = 1,
        tooBig = 2,
        noSuchName = 3,
        badValue = 4,
        readOnly = 5,
        genErr = 6,
        noAccess = 7,
        wrongType = 8,
        wrongLength = 9,
        wrongEncoding = 10,
        wrongValue = 11,
        noCreation = 12,
        inconsistentValue = 13,
        resourceUnavailable = 14,
        commitFailed = 15,
        undoFailed = 16,
        authorizationError = 17,
        notWritable = 18,
        inconsistentName = 19
    };

    SSNMPPDU();
    // Wraps a library PDU without owning it.
    explicit SSNMPPDU(void* pdu);
    // A new owned PDU with a fresh request id; a type outside 1 to 5 gives command code 0.
    explicit SSNMPPDU(Type type);
    SSNMPPDU(const SSNMPPDU& other);
    SSNMPPDU& operator=(const SSNMPPDU& other);
    ~SSNMPPDU() { reset(); }

    // Resets, then owns the library PDU.
    void attachPDU(void* pdu);
    void reset();

    bool valid() const { return m_pdu != nullptr; }
    Type getType() const;  // 0 when invalid or not one of the five
    uint32_t getRequestId() const;
    ErrorStatus getErrorStatus() const;
    uint32_t getErrorIndex() const;
    uint32_t getNonRepeaters() const;
    uint32_t getMaxRepetitions() const;
    void setNonRepeaters(uint32_t value);
    void setMaxRepetitions(uint32_t value);
    // The sender of a received PDU.
    bool getRemoteEndpoint(NetSDK::SEndpoint& out) const;

    const SSNMPVarBindList& getVarBindList() const { return m_vars; }
    void addOid(const SSNMPOid& oid, const SSNMPValue& value);
    void setVarBindList(const SSNMPVarBindList& list);
    std::map<SSNMPOid, SSNMPValue> getVarBindMap() const { return m_vars.toMap(); }
    // The first binding of oid; TypeNull when it is not bound.
    SSNMPValue getValue(const SSNMPOid& oid) const;

    // A copy of this response with the given type, without the binding named by the error index.
    bool fix(Type type, SSNMPPDU& out) const;

    // The library PDU.
    void* raw() const { return m_pdu; }

private:
    void* m_pdu;
    bool m_owns;
    SSNMPVarBindList m_vars;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
