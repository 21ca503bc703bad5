#pragma once
// The process's resident memory and its high-water mark from /proc, with the mark reset so that a
// test or a probe can measure the peak of one operation: Reset(), run it, then Growth().

#include <cstdint>
#include <fstream>
#include <string>

namespace vftest {

class PeakMemory {
public:
    // Starts a measurement: the high-water mark falls back to the memory in use now.
    PeakMemory() { Reset(); }

    // False where the kernel does not let the mark be reset (the measurement is then meaningless).
    bool Reset() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        m_resettable = static_cast<bool>(clear);
        m_baseline = Field("VmRSS:");
        return m_resettable;
    }
    bool resettable() const { return m_resettable; }
    // Bytes the peak rose above the memory in use at the reset.
    uint64_t Growth() const {
        const uint64_t peak = Field("VmHWM:");
        return peak > m_baseline ? peak - m_baseline : 0;
    }
    uint64_t Baseline() const { return m_baseline; }
    static uint64_t Peak() { return Field("VmHWM:"); }

    // A field of /proc/self/status given in kB, in bytes.
    static uint64_t Field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string key;
        while (status >> key) {
            if (key == name) {
                uint64_t kib = 0;
                status >> kib;
                return kib * 1024;
            }
            std::string rest;
            std::getline(status, rest);
        }
        return 0;
    }

private:
    bool m_resettable = false;
    uint64_t m_baseline = 0;
};

}  // namespace vftest
