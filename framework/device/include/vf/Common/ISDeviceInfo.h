#pragma once
// What is known of one device and how patiently to talk to it. The settings block travels to the
// device I/O engine when it opens the device; a description that can reach its device also makes
// (and deletes) the port for it.

#include <cstdint>

namespace VelmoraFramework {
namespace Common {

class ISDevicePort;

class ISDeviceInfo {
public:
    static constexpr uint32_t kDefaultConnectTimeout = 60000;
    static constexpr uint32_t kDefaultWriteCommandTimeout = 5000;
    static constexpr uint32_t kDefaultReadCommandTimeout = 5000;
    static constexpr uint32_t kDefaultBetweenWriteAndReadPause = 0;
    static constexpr uint32_t kDefaultWholeTimeout = 60000;
    static constexpr uint32_t kDefaultErrorRetryPause = 1000;
    static constexpr uint32_t kDefaultErrorRetryCount = 2;
    static constexpr uint32_t kDefaultDataPortionSize = 65536;

    virtual ~ISDeviceInfo() {}

    // A new port, owned by the caller until it ends through its releasePort; null when this
    // description cannot reach a device.
    virtual ISDevicePort* createPort() const = 0;
    virtual void deletePort(ISDevicePort* port) const = 0;
    // A new copy of the same kind; the base has none.
    virtual ISDeviceInfo* clone() const { return nullptr; }

    uint32_t connectTimeout = kDefaultConnectTimeout;                      // ms, TCP connect only
    uint32_t writeCommandTimeout = kDefaultWriteCommandTimeout;            // ms per port write, 0 = automatic
    uint32_t readCommandTimeout = kDefaultReadCommandTimeout;              // ms per port read, 0 = automatic
    uint32_t betweenWriteAndReadPause = kDefaultBetweenWriteAndReadPause;  // ms
    uint32_t wholeTimeout = kDefaultWholeTimeout;                          // ms for one whole operation
    uint32_t errorRetryPause = kDefaultErrorRetryPause;                    // ms before a retry
    uint32_t errorRetryCount = kDefaultErrorRetryCount;                    // retries of a timed-out portion
    uint32_t dataPortionSize = kDefaultDataPortionSize;                    // bytes per port call at most

protected:
    ISDeviceInfo() {}
    ISDeviceInfo(const ISDeviceInfo&) = default;
    ISDeviceInfo& operator=(const ISDeviceInfo&) = default;
};

}  // namespace Common
}  // namespace VelmoraFramework
