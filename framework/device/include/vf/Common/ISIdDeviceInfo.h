#pragma once
// A description with a USB-style identity: vendor id, product id and model name.

#include <cstdint>

#include "vf/Common/ISDeviceInfo.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {

class ISIdDeviceInfo : public ISDeviceInfo {
public:
    virtual const VFString& getModelName() const { return modelName; }
    virtual void setModelName(const VFString& name) { modelName = name; }
    // Null or empty gives an empty name.
    virtual void setModelName(const char* name) { modelName = name; }
    virtual uint16_t getVendorId() const { return vendorId; }
    virtual void setVendorId(uint16_t id) { vendorId = id; }
    virtual uint16_t getProductId() const { return productId; }
    virtual void setProductId(uint16_t id) { productId = id; }

protected:
    ISIdDeviceInfo() {}
    ISIdDeviceInfo(const ISIdDeviceInfo&) = default;
    ISIdDeviceInfo& operator=(const ISIdDeviceInfo&) = default;

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    VFString modelName;
};

}  // namespace Common
}  // namespace VelmoraFramework
