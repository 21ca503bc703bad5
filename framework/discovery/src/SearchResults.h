/*
 * Four ISNetSearchFunctor adapters that a search calls once per reported device. Each keeps a
 * non-owning pointer to its target, which must outlive it. They differ in their return: the
 * collector and delegator always return false, the assigner always true, and the matcher true only
 * on a match.
 */
#pragma once
// The results of a network search: what happens to each reported device (collected, assigned,
// matched against a pattern, or handed to a caller's functor).

#include <vector>

#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/SNoncopyable.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

using Common::Net::SNetDeviceInfo;

class CollectingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit CollectingNetSearchFunctor(std::vector<SNetDeviceInfo>& devices) : m_devices(&devices) {}
    bool operator()(const SNetDeviceInfo& device) override {
        m_devices->push_back(device);
        return false;
    }

private:
    std::vector<SNetDeviceInfo>* m_devices;
};

class AssigningNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit AssigningNetSearchFunctor(SNetDeviceInfo& target) : m_target(&target) {}
    bool operator()(const SNetDeviceInfo& device) override {
        // Takes whatever device it is given as the result; the address test avoids copying the
        // target onto itself.
        if (&device != m_target) *m_target = device;
        return true;
    }

private:
    SNetDeviceInfo* m_target;
};

class MatchingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit MatchingNetSearchFunctor(SNetDeviceInfo& pattern) : m_pattern(&pattern) {}
    bool operator()(const SNetDeviceInfo& device) override {
        const SNetDeviceInfo& p = *m_pattern;
        const bool byIp = !p.ipAddress.isEmpty();
        // The address is compared by IP when the pattern has one, otherwise by link-local address;
        // a pattern with neither matches any address.
        if (!Same(byIp ? p.ipAddress : p.linkLocalAddress, byIp ? device.ipAddress : device.linkLocalAddress))
            return false;
        const VFString SNetDeviceInfo::*const texts[] = {
            &SNetDeviceInfo::localAddress, &SNetDeviceInfo::spareText,      &SNetDeviceInfo::modelName,
            &SNetDeviceInfo::vendorName,   &SNetDeviceInfo::serialNumber,   &SNetDeviceInfo::sysDescription,
            &SNetDeviceInfo::deviceId,     &SNetDeviceInfo::extendedDeviceId, &SNetDeviceInfo::sysLocation,
            &SNetDeviceInfo::macAddress};
        // Each listed text must be empty in the pattern or equal to the device's; sysName and
        // interfaceCount take no part in the match.
        for (const auto text : texts)
            if (!Same(p.*text, device.*text)) return false;
        *m_pattern = device;
        return true;
    }

private:
    // An empty text in the pattern matches anything; the rest with case.
    static bool Same(const VFString& wanted, const VFString& actual) { return wanted.isEmpty() || wanted == actual; }

    SNetDeviceInfo* m_pattern;
};

class DelegatingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit DelegatingNetSearchFunctor(ISNetForEachFunctor& functor) : m_functor(&functor) {}
    bool operator()(const SNetDeviceInfo& device) override {
        (*m_functor)(device);
        // Forwards every device and returns false, as the collector does.
        return false;
    }

private:
    ISNetForEachFunctor* m_functor;
};

}  // namespace Inner
}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
