#pragma once

namespace VelmoraFramework {

// Base for classes whose objects must never be copied (control blocks, locks, threads).
class SNoncopyable {
protected:
    SNoncopyable() = default;
    ~SNoncopyable() = default;

public:
    SNoncopyable(const SNoncopyable&) = delete;
    SNoncopyable& operator=(const SNoncopyable&) = delete;
};

}  // namespace VelmoraFramework
