/*
 * Checks the plain-data side of the device layer: the defaults of SNetDeviceInfo, that copy
 * construction, assignment, self-assignment and clone carry each field over, the identity getters
 * and setters of ISIdDeviceInfo through a small subclass, the fill value and size of
 * SStaticBuffer, and the names and port-to-device mapping of the result codes. FillAll and
 * ExpectSame work as a pair: FillAll gives each field a value unlike its neighbours and unlike the
 * defaults, so a field that is swapped, dropped or left at its default fails in ExpectSame.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vf/Common/ISIdDeviceInfo.h"
#include "vf/Common/Net/SNetDeviceInfo.h"
#include "vf/Common/SDeviceRes.h"
#include "vf/Common/SStaticBuffer.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;

namespace {

// Each of the thirteen text fields gets a different value, because the "x" goes onto t and the dot
// onto the field. With tag "a", ipAddress becomes "a.", linkLocalAddress "ax." and localAddress
// "axx.". The numbers 9400, 3 and 1 to 8 all differ from the defaults checked in
// DefaultsAndNoPort.
void FillAll(Net::SNetDeviceInfo& d, const char* tag) {
    VFString t(tag);
    for (VFString* f : {&d.ipAddress, &d.linkLocalAddress, &d.localAddress, &d.spareText, &d.modelName,
                        &d.vendorName, &d.serialNumber, &d.sysDescription, &d.deviceId, &d.sysLocation,
                        &d.sysName, &d.macAddress, &d.extendedDeviceId}) {
        *f = t;
        f->append(".");
        t.append("x");
    }
    d.tcpPort = 9400;
    d.interfaceCount = 3;
    d.connectTimeout = 1;
    d.writeCommandTimeout = 2;
    d.readCommandTimeout = 3;
    d.betweenWriteAndReadPause = 4;
    d.wholeTimeout = 5;
    d.errorRetryPause = 6;
    d.errorRetryCount = 7;
    d.dataPortionSize = 8;
}

// Texts are compared by content through c_str. EXPECT rather than ASSERT is used so that a single
// run reports each differing field, not just the first one.
void ExpectSame(const Net::SNetDeviceInfo& a, const Net::SNetDeviceInfo& b) {
    EXPECT_STREQ(a.ipAddress.c_str(), b.ipAddress.c_str());
    EXPECT_STREQ(a.linkLocalAddress.c_str(), b.linkLocalAddress.c_str());
    EXPECT_STREQ(a.localAddress.c_str(), b.localAddress.c_str());
    EXPECT_STREQ(a.spareText.c_str(), b.spareText.c_str());
    EXPECT_STREQ(a.modelName.c_str(), b.modelName.c_str());
    EXPECT_STREQ(a.vendorName.c_str(), b.vendorName.c_str());
    EXPECT_STREQ(a.serialNumber.c_str(), b.serialNumber.c_str());
    EXPECT_STREQ(a.sysDescription.c_str(), b.sysDescription.c_str());
    EXPECT_STREQ(a.deviceId.c_str(), b.deviceId.c_str());
    EXPECT_STREQ(a.sysLocation.c_str(), b.sysLocation.c_str());
    EXPECT_STREQ(a.sysName.c_str(), b.sysName.c_str());
    EXPECT_STREQ(a.macAddress.c_str(), b.macAddress.c_str());
    EXPECT_STREQ(a.extendedDeviceId.c_str(), b.extendedDeviceId.c_str());
    EXPECT_EQ(a.tcpPort, b.tcpPort);
    EXPECT_EQ(a.interfaceCount, b.interfaceCount);
    EXPECT_EQ(a.connectTimeout, b.connectTimeout);
    EXPECT_EQ(a.writeCommandTimeout, b.writeCommandTimeout);
    EXPECT_EQ(a.readCommandTimeout, b.readCommandTimeout);
    EXPECT_EQ(a.betweenWriteAndReadPause, b.betweenWriteAndReadPause);
    EXPECT_EQ(a.wholeTimeout, b.wholeTimeout);
    EXPECT_EQ(a.errorRetryPause, b.errorRetryPause);
    EXPECT_EQ(a.errorRetryCount, b.errorRetryCount);
    EXPECT_EQ(a.dataPortionSize, b.dataPortionSize);
}

// A description with no transport behind it yields no port: createPort returns nullptr, and
// passing nullptr to deletePort must be harmless.
TEST(NetDeviceInfo, DefaultsAndNoPort) {
    Net::SNetDeviceInfo d;
    EXPECT_EQ(d.connectTimeout, 60000u);
    EXPECT_EQ(d.writeCommandTimeout, 5000u);
    EXPECT_EQ(d.readCommandTimeout, 5000u);
    EXPECT_EQ(d.betweenWriteAndReadPause, 0u);
    EXPECT_EQ(d.wholeTimeout, 60000u);
    EXPECT_EQ(d.errorRetryPause, 1000u);
    EXPECT_EQ(d.errorRetryCount, 2u);
    EXPECT_EQ(d.dataPortionSize, 65536u);
    EXPECT_TRUE(d.ipAddress.isEmpty());
    EXPECT_TRUE(d.extendedDeviceId.isEmpty());
    EXPECT_EQ(d.tcpPort, 0);
    EXPECT_EQ(d.interfaceCount, 0u);
    EXPECT_EQ(d.createPort(), nullptr);
    d.deletePort(nullptr);  // nothing to do, and nothing happens
}

TEST(NetDeviceInfo, CopyAssignAndCloneKeepEveryField) {
    Net::SNetDeviceInfo source;
    FillAll(source, "a");

    Net::SNetDeviceInfo copied(source);
    ExpectSame(copied, source);

    Net::SNetDeviceInfo assigned;
    // The longer tag means that assignment has to overwrite texts longer than the ones it brings,
    // not keep or extend them.
    FillAll(assigned, "other-longer-text");
    assigned = source;
    ExpectSame(assigned, source);

    // Assigning the object to itself through a reference must leave every field as FillAll set it.
    Net::SNetDeviceInfo& self = assigned;
    assigned = self;
    ExpectSame(assigned, source);

    // clone hands back a base pointer, which the unique_ptr releases at the end of the test. The
    // dynamic_cast checks that the object really is a SNetDeviceInfo and not just the base.
    std::unique_ptr<ISDeviceInfo> clone(source.clone());
    auto* net = dynamic_cast<Net::SNetDeviceInfo*>(clone.get());
    ASSERT_NE(net, nullptr);
    ExpectSame(*net, source);
    EXPECT_EQ(clone->createPort(), nullptr);

    // The copies own their texts.
    source.ipAddress = "changed";
    // "a." is the first value FillAll gave with tag "a". The copy and the clone keep it after the
    // source changes.
    EXPECT_STREQ(copied.ipAddress.c_str(), "a.");
    EXPECT_STREQ(net->ipAddress.c_str(), "a.");
}

// Overrides the port factory so that it makes no port. This lets the identity part of
// ISIdDeviceInfo be tested on its own.
class IdInfo : public ISIdDeviceInfo {
public:
    ISDevicePort* createPort() const override { return nullptr; }
    void deletePort(ISDevicePort*) const override {}
};

TEST(IdDeviceInfo, IdentitySetters) {
    IdInfo d;
    EXPECT_EQ(d.getVendorId(), 0);
    EXPECT_EQ(d.getProductId(), 0);
    EXPECT_TRUE(d.getModelName().isEmpty());
    EXPECT_EQ(d.clone(), nullptr);  // the base makes no copy

    d.setVendorId(0x1234);
    d.setProductId(0xfedc);
    EXPECT_EQ(d.getVendorId(), 0x1234);
    EXPECT_EQ(d.getProductId(), 0xfedc);

    // Both null and the empty text must clear the name. The name is set again before each one, so
    // the clearing is actually seen.
    const char* const emptying[] = {nullptr, ""};
    for (const char* text : emptying) {
        d.setModelName("Model 42");
        EXPECT_STREQ(d.getModelName().c_str(), "Model 42");
        d.setModelName(text);
        EXPECT_TRUE(d.getModelName().isEmpty());
    }
    d.setModelName(VFString("From string"));
    EXPECT_STREQ(d.getModelName().c_str(), "From string");
}

// The template arguments are the element type, the element count and the fill value. sizeof being
// 4 and 16 for unsigned char shows the buffer holds nothing besides its elements. fill() with no
// argument brings back the fill value, which operator== then confirms.
TEST(StaticBuffer, StartsAndResetsToTheFillValue) {
    SStaticBuffer<unsigned char, 4, 0> four;
    SStaticBuffer<unsigned char, 16, 0> sixteen;
    SStaticBuffer<int, 3, -1> marked;
    for (size_t i = 0; i < four.size(); ++i) EXPECT_EQ(four[i], 0);
    for (size_t i = 0; i < sixteen.size(); ++i) EXPECT_EQ(sixteen[i], 0);
    for (size_t i = 0; i < marked.size(); ++i) EXPECT_EQ(marked[i], -1);
    EXPECT_EQ(sizeof(four), 4u);
    EXPECT_EQ(sizeof(sixteen), 16u);

    SStaticBuffer<unsigned char, 4, 0> other;
    four[2] = 7;
    EXPECT_NE(four, other);
    four.fill();
    EXPECT_EQ(four, other);
}

// Value 7 is CORRUPTED for a port but CANCEL for the device, and FromPortRes turns a port
// CORRUPTED into IO_ERROR. Values past the known ones, such as 8 and 0xffffffff, are named
// UNDEFINED and map to UNKNOWN.
TEST(DeviceResults, NamesAndPortMapping) {
    struct Row {
        uint32_t value;
        const char* portName;
        const char* deviceName;
        SDeviceRes::E mapped;
    };
    const Row rows[] = {
        {0, "SUCCESS", "SUCCESS", SDeviceRes::SUCCESS},
        {1, "UNKNOWN", "UNKNOWN", SDeviceRes::UNKNOWN},
        {2, "MISUSE", "MISUSE", SDeviceRes::MISUSE},
        {3, "NOT_SUPPORTED", "NOT_SUPPORTED", SDeviceRes::NOT_SUPPORTED},
        {4, "ACCESS_ERROR", "ACCESS_ERROR", SDeviceRes::ACCESS_ERROR},
        {5, "TIMEOUT", "TIMEOUT", SDeviceRes::TIMEOUT},
        {6, "IO_ERROR", "IO_ERROR", SDeviceRes::IO_ERROR},
        {7, "CORRUPTED", "CANCEL", SDeviceRes::IO_ERROR},
        {8, "UNDEFINED", "UNDEFINED", SDeviceRes::UNKNOWN},
        {0xffffffffu, "UNDEFINED", "UNDEFINED", SDeviceRes::UNKNOWN},
    };
    for (const Row& r : rows) {
        // Any failure inside the loop is printed together with the raw value of its row.
        SCOPED_TRACE(r.value);
        EXPECT_STREQ(SDevicePortRes::ToString(static_cast<SDevicePortRes::E>(r.value)), r.portName);
        EXPECT_STREQ(SDeviceRes::ToString(static_cast<SDeviceRes::E>(r.value)), r.deviceName);
        EXPECT_EQ(SDeviceRes::FromPortRes(static_cast<SDevicePortRes::E>(r.value)), r.mapped);
    }
}

}  // namespace
