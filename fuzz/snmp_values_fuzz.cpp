// Values as the SNMP library hands them to the layer: variables of every type with lengths that
// need not fit the type, and PDUs parsed from packet bytes, read through the layer's readers.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vf/SCountedInitializer.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPVarBindList.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

const uint8_t kTags[] = {ASN_INTEGER, ASN_COUNTER, ASN_GAUGE, ASN_TIMETICKS, ASN_COUNTER64, ASN_IPADDRESS,
                         ASN_OBJECT_ID, ASN_OCTET_STR, ASN_BIT_STR, ASN_NULL, SNMP_NOSUCHOBJECT,
                         SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW, ASN_OPAQUE, 0x45, 0x47, 0x83, 0xFF};

// Everything a caller may read of a binding.
void ReadAll(const SSNMPVarBindList& list) {
    for (SSNMPVarBindList::const_iterator it = list.begin(); it != list.end(); ++it) {
        const SSNMPValue& value = it->second;
        value.toString();
        value.toDisplayString();
        value.toOid();
        value.toUInt64();
        value.toInt64();
        const SConstByteRange range = value.toByteRange();
        uint8_t sum = 0;
        for (uint32_t i = 0; i < range.size; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(range.data)[i]);
        (void)sum;
        it->first.toString();
        SSNMPValue copy(value);
        (void)(copy == value);
        (void)(copy < value);
        it.toDisplayString();
    }
    list.toMap();
}

// Variables built by hand: a tag, then a length and exactly that many bytes of storage.
void FromVariables(const uint8_t* data, size_t size) {
    netsnmp_variable_list* head = nullptr;
    netsnmp_variable_list** tail = &head;
    size_t at = 0;
    while (at + 3 <= size) {
        netsnmp_variable_list* var = static_cast<netsnmp_variable_list*>(calloc(1, sizeof(netsnmp_variable_list)));
        var->type = kTags[data[at] % sizeof kTags];
        size_t length = data[at + 1] % 48;
        const size_t nameLength = data[at + 2] % 6;
        at += 3;
        if (length > size - at) length = size - at;
        // Storage of exactly the stated length: a reader that trusts the type reads past it.
        var->val.string = static_cast<u_char*>(malloc(length == 0 ? 1 : length));
        if (length != 0) memcpy(var->val.string, data + at, length);
        var->val_len = length;
        at += length;
        var->name = var->name_loc;
        var->name_length = nameLength;
        for (size_t i = 0; i < nameLength; ++i) var->name_loc[i] = i < length ? var->val.string[i] : i;
        *tail = var;
        tail = &var->next_variable;
    }
    SSNMPVarBindList list;
    list.setNoOwn(reinterpret_cast<void**>(&head));
    ReadAll(list);
    SSNMPVarBindList copy;
    for (SSNMPVarBindList::const_iterator it = list.begin(); it != list.end(); ++it) copy.push_back(*it);
    ReadAll(copy);
    while (head != nullptr) {
        netsnmp_variable_list* next = head->next_variable;
        free(head->val.string);
        free(head);
        head = next;
    }
}

// A PDU parsed from packet bytes, then read as a received PDU is.
void FromPacket(const uint8_t* data, size_t size) {
    netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
    pdu->version = SNMP_VERSION_2c;
    u_char* copy = static_cast<u_char*>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(copy, data, size);
    size_t length = size;
    snmp_pdu_parse(pdu, copy, &length);
    {
        const SSNMPPDU wrapped(pdu);
        wrapped.getType();
        wrapped.getRequestId();
        wrapped.getErrorStatus();
        wrapped.getErrorIndex();
        wrapped.getNonRepeaters();
        wrapped.getMaxRepetitions();
        NetSDK::SEndpoint sender(0, NetSDK::SNet::IPv4);
        wrapped.getRemoteEndpoint(sender);
        ReadAll(wrapped.getVarBindList());
        SSNMPPDU owned(wrapped);
        ReadAll(owned.getVarBindList());
        SSNMPPDU fixed;
        owned.fix(SSNMPPDU::GET, fixed);
    }
    snmp_free_pdu(pdu);
    free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = SCountedInitializer<SSNMP>::Initialize();
    (void)started;
    if (size == 0) return 0;
    if (data[0] & 1)
        FromPacket(data + 1, size - 1);
    else
        FromVariables(data + 1, size - 1);
    return 0;
}
