/*
 * nothrow new returns null on failure, as AllocBuffer promises; delete[] ignores null.
 */
#include "vf/VFBasicAllocator.h"

#include <new>

namespace VelmoraFramework {

void* VFBasicAllocator::AllocBuffer(size_t size) {
    return new (std::nothrow) unsigned char[size];
}

void VFBasicAllocator::DeallocBuffer(void* buffer) {
    delete[] static_cast<unsigned char*>(buffer);
}

}  // namespace VelmoraFramework
