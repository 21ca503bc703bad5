/*
 * Starts the framework's facilities (CrAL, sockets, SNMP, USB) in table order and stops them in
 * reverse order. Each table entry pairs a counted initializer's start and release with the log
 * level and text used when that start fails. DoInitialize stops at the first failure and releases
 * only the entries already started. DoDeinitialize releases the whole current table. UseFacilities
 * replaces the table and null restores the built-in one, so it has to be called while nothing is
 * started: release walks whichever table is current.
 */
#include "vf/sane/SInit.h"

#include "vf/Common/SVersion.h"
#include "vf/CrALSDK/SCrAL.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SSocketSystem.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/USBSDK/SUSB.h"

namespace VelmoraFramework {

namespace {

const char kCategory[] = "VF_CMN";

uint32_t g_counter = 0;

// Builds a table entry from SCountedInitializer<T>'s Initialize and Deinitialize.
template <class T>
Inner::SInitFacility Facility(int failureLevel, const char* failureText) {
    return {&SCountedInitializer<T>::Initialize, &SCountedInitializer<T>::Deinitialize, failureLevel, failureText};
}

}  // namespace

namespace Inner {

bool StartFacilities(const SInitFacility* facilities, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (facilities[i].start()) continue;
        VF_LOG(kCategory, facilities[i].failureLevel, "%s", facilities[i].failureText);
        // Releases entries 0 to i-1 in reverse, and never the failed entry. For example, if SNMP
        // (index 2) fails, USB is never started, sockets are released and then CrAL.
        ReleaseFacilities(facilities, i);
        return false;
    }
    return true;
}

// A count of 0 releases nothing.
void ReleaseFacilities(const SInitFacility* facilities, size_t count) {
    while (count != 0) facilities[--count].release();
}

}  // namespace Inner

namespace {

// In start-up order.
const Inner::SInitFacility kFacilities[] = {
    Facility<CrALSDK::SCrAL>(4, "SInit::DoInitialize: unable to initialize CrAL system"),
    Facility<NetSDK::SSocketSystem>(0, "[ERROR] SInit::DoInitialize: unable to initialize socket system"),
    Facility<SNMPSDK2::SSNMP>(0, "[ERROR] SInit::DoInitialize: unable to initialize SNMP2"),
    Facility<USBSDK::SUSB>(0, "[ERROR] SInit::DoInitialize: unable to initialize usb"),
};
const size_t kFacilityCount = sizeof(kFacilities) / sizeof(kFacilities[0]);

const Inner::SInitFacility* g_facilities = kFacilities;
size_t g_facilityCount = kFacilityCount;

}  // namespace

namespace Inner {

// A null table restores the built-in table and its count, and the count argument is then ignored.
void UseFacilities(const SInitFacility* facilities, size_t count) {
    g_facilities = facilities != nullptr ? facilities : kFacilities;
    g_facilityCount = facilities != nullptr ? count : kFacilityCount;
}

}  // namespace Inner

bool SInit::DoInitialize() {
    VF_LOG(kCategory, 2, "-------VelmoraFramework v%ts-------", Common::SVersion::GetVersionString());
    return Inner::StartFacilities(g_facilities, g_facilityCount);
}

void SInit::DoDeinitialize() { Inner::ReleaseFacilities(g_facilities, g_facilityCount); }

uint32_t* SInit::DoGetCounter() { return &g_counter; }

}  // namespace VelmoraFramework
