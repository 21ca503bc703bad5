/*
 * Talks to a device in MPS mode over endpoint zero with one vendor request fixed at construction.
 * IsMpsModeSign only compares bytes already received, while wakeUP sends the request and expects
 * the eight-byte wake sign back. Only a time-out is retried, up to three tries of one second each,
 * and a callback other than SEmptyCallback may cancel between tries.
 */
#include "vf/Common/SMpsModeDetector.h"

#include <cstring>
#include <typeinfo>

#include "vf/Logger/SLogger.h"
#include "vf/SElapser.h"

namespace VelmoraFramework {
namespace Common {

namespace {
const char* const kCategory = "VF_CMN_DEVICE";
const unsigned int kTries = 3;
const unsigned int kRequestTimeoutMs = 1000;
}  // namespace

const unsigned char SMpsModeDetector::s_MPS_MODE_SIGN[8] = {'M', 'P', 'S', '-', 'M', 'O', 'D', 'E'};
const unsigned char SMpsModeDetector::s_MPS_WAKE_SIGN[8] = {'W', 'A', 'K', 'E', '-', 'U', 'P', '!'};

// The device is held by reference, so it must outlive this detector.
SMpsModeDetector::SMpsModeDetector(SDevice& device, unsigned char requestType, unsigned char request,
                                   unsigned short value, unsigned short index)
    : m_device(device), m_requestType(requestType), m_request(request), m_value(value), m_index(index) {}

// False for a null pointer or any size other than eight, so a truncated sign never matches.
bool SMpsModeDetector::IsMpsModeSign(const void* data, unsigned long size) {
    return size == sizeof s_MPS_MODE_SIGN && data != nullptr &&
           std::memcmp(data, s_MPS_MODE_SIGN, sizeof s_MPS_MODE_SIGN) == 0;
}

SDeviceRes::E SMpsModeDetector::wakeUP(ISCallback& callback) {
    // Started once before the first try, so the elapsed time given to the callback counts every
    // try so far.
    const SElapser stopwatch;
    // Asking an SEmptyCallback changes nothing.
    const bool askCallback = typeid(callback) != typeid(SEmptyCallback);
    // With three tries of 1000 ms, a device that never answers gives TIMEOUT after about three
    // seconds.
    unsigned int triesLeft = kTries;
    for (;;) {
        VF_LOG(kCategory, 0, "[INFO] SMpsModeDetector::wakeUP: sending MPS WAKE command");
        unsigned char answer[sizeof s_MPS_WAKE_SIGN] = {};
        unsigned int transferred = 0;
        const SDeviceRes::E result =
            m_device.requestOnEndPointZero(m_requestType, m_request, m_value, m_index, answer, sizeof answer,
                                           transferred, kRequestTimeoutMs, true);
        // Any result other than TIMEOUT ends the loop, and failures are returned unchanged without
        // a retry.
        if (result != SDeviceRes::TIMEOUT) {
            if (result != SDeviceRes::SUCCESS) return result;
            // A successful transfer that is not exactly eight bytes long, or whose bytes differ
            // from the wake sign, yields UNKNOWN rather than a retry.
            if (transferred != sizeof s_MPS_WAKE_SIGN) {
                VF_LOG(kCategory, 0, "[ERROR] SMpsModeDetector::wakeUP: bad response size: %d insteadd of %d",
                       transferred, static_cast<int>(sizeof s_MPS_WAKE_SIGN));
                return SDeviceRes::UNKNOWN;
            }
            if (std::memcmp(answer, s_MPS_WAKE_SIGN, sizeof s_MPS_WAKE_SIGN) != 0) {
                VF_LOG(kCategory, 0, "[ERROR] SMpsModeDetector::wakeUP: bad response");
                return SDeviceRes::UNKNOWN;
            }
            VF_LOG(kCategory, 0, "[SUCCESS] SMpsModeDetector::wakeUP");
            return SDeviceRes::SUCCESS;
        }
        if (askCallback) {
            ISCallback::Parameters parameters;
            parameters.flag = 0;
            parameters.elapsed = stopwatch.elapsed();
            parameters.timeout = parameters.elapsed;
            // The callback is asked before the try counter drops, so a false answer after the
            // third time-out gives CANCEL instead of TIMEOUT.
            if (!callback.execute(parameters)) {
                VF_LOG(kCategory, 0, "[INFO] SMpsModeDetector::wakeUP: response timeout, user canceled");
                return SDeviceRes::CANCEL;
            }
        }
        VF_LOG(kCategory, 0, "[INFO] SMpsModeDetector::wakeUP: response timeout, trying again");
        // Pre-decrement: tries 3 → 2 → 1 → 0, so the request is sent exactly kTries times.
        if (--triesLeft == 0) {
            VF_LOG(kCategory, 0, "[ERROR] SMpsModeDetector::wakeUP: response timeout");
            return SDeviceRes::TIMEOUT;
        }
    }
}

}  // namespace Common
}  // namespace VelmoraFramework
