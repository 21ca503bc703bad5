/*
 * Drives a Linux usblp printer node directly. It finds nodes named usblp* in the dev directory or
 * lp* in the usb directory and identifies each one with ioctls that report bus, address, vendor
 * and product id. It then reads, writes and fetches the device id through the open descriptor.
 * Every system call and directory comes from the table returned by SUSBLPSystem::System().
 * Discovery hands each matching path to a functor, which either stops the walk or continues it.
 * Reads and writes wait with poll() under one overall time-out and turn errno values into SUSBRes
 * codes.
 */
#include "vf/USBSDK/Inner/SUSBLPDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vf/Logger/SLogger.h"
#include "vf/SElapser.h"
#include "vf/SSysError.h"
#include "vf/USBSDK/Inner/SDeviceIdAnswer.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

#define VF_USBLP_LOG(level, ...) VF_LOG("VF_USB_SDK", level, __VA_ARGS__)

// Several errno values share one code: EAGAIN and ETIMEDOUT both mean TIMEOUT, and any value not
// listed, EINTR included, becomes UNKNOWN.
SUSBRes::E TranslateError(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return SUSBRes::NOT_FOUND;
        case EIO:
            return SUSBRes::IO_ERROR;
        case EAGAIN:
        case ETIMEDOUT:
            return SUSBRes::TIMEOUT;
        case EACCES:
            return SUSBRes::ACCESS_ERROR;
        case EBUSY:
            return SUSBRes::BUSY;
        case EINVAL:
            return SUSBRes::MISUSE;
        case EPIPE:
            return SUSBRes::PIPE;
        case ENOSYS:
            return SUSBRes::NOT_SUPPORTED;
        case EOVERFLOW:
            return SUSBRes::IO_OVERFLOW;
        default:
            return SUSBRes::UNKNOWN;
    }
}

namespace {

int SystemOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int SystemIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
// A poll with no descriptors serves as a plain millisecond sleep.
void SystemPause(uint32_t milliseconds) {
    ::poll(nullptr, 0, static_cast<int>(milliseconds));
}

// FAILED leaves the errno value in WaitFor's error argument.
enum WaitResult { READY, TIMED_OUT, FAILED };

// How long a transfer that the node refused despite being ready waits before it tries again.
const unsigned int kRefusedPauseMs = 10;

// Waits for the node with poll(); a wait interrupted by a signal resumes with the time left.
WaitResult WaitFor(int fd, short events, unsigned int timeout, int& error) {
    // Each pass recomputes the time left from the elapser, so a resumed poll waits only for the
    // remainder; with a timeout of 5000, an interruption at 1200 ms restarts poll with 3800.
    SElapser elapser;
    for (;;) {
        const uint32_t spent = elapser.elapsed();
        const unsigned int left = spent >= timeout ? 0 : timeout - spent;
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        // poll takes an int; longer waits are done in slices.
        const int slice = left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left);
        const int r = ::poll(&p, 1, slice);
        if (r > 0) return READY;
        if (r == 0) {
            // With nothing left, poll has run once without waiting and the result is TIMED_OUT; a
            // slice that ended early while time remains loops again.
            if (left == 0 || elapser.elapsed() >= timeout) return TIMED_OUT;
            continue;
        }
        if (errno == EINTR) continue;
        error = errno;
        return FAILED;
    }
}

// Walk callback that opens each candidate node and keeps the first one whose bus, address, vendor
// and product id all match; returning false stops the walk, with fd holding the open node.
class SOpenDeviceFunctor : public SUSBLPDevice::SFunctor, private SNoncopyable {
public:
    SOpenDeviceFunctor(uint16_t wantedBus, uint16_t wantedAddress, uint16_t wantedVendorId,
                       uint16_t wantedProductId)
        : bus(wantedBus),
          address(wantedAddress),
          vendorId(wantedVendorId),
          productId(wantedProductId),
          result(SUSBRes::NOT_FOUND),
          fd(-1) {}

    bool operator()(const VFString& path) override {
        const int node = SUSBLPDevice::OpenNode(path);
        if (node == -1) {
            const int e = SSysError::GetLastErrorCode();
            VF_USBLP_LOG(
                0, "[ERROR] SUSBLPDevice::SOpenDeviceFunctor::operator() device '%s' open error: %d, '%ts'",
                path.c_str(), e, SSysError::ToString(e).c_str());
            // An access refusal on any node is remembered, so a search that matches nothing
            // answers ACCESS_ERROR instead of NOT_FOUND; other open errors leave result alone.
            if (TranslateError(e) == SUSBRes::ACCESS_ERROR) result = SUSBRes::ACCESS_ERROR;
            return true;
        }
        uint16_t b = 0, a = 0;
        if (SUSBLPDevice::GetBusAddress(node, b, a) != SUSBRes::SUCCESS) {
            VF_USBLP_LOG(3, "SUSBLPDevice::SOpenDeviceFunctor::operator(): unable to get bus address");
            ::close(node);
            return true;
        }
        // Bus and address are checked before the ids, so a node of another device is closed after
        // a single ioctl.
        if (b != bus || a != address) {
            ::close(node);
            return true;
        }
        uint16_t v = 0, p = 0;
        if (SUSBLPDevice::GetVidPid(node, v, p) != SUSBRes::SUCCESS) {
            VF_USBLP_LOG(3, "SUSBLPDevice::SOpenDeviceFunctor::operator(): unable to get vid/pid");
            ::close(node);
            return true;
        }
        if (v != vendorId || p != productId) {
            ::close(node);
            return true;
        }
        fd = node;
        result = SUSBRes::SUCCESS;
        VF_USBLP_LOG(0, "SUSBLPDevice::SOpenDeviceFunctor::operator(): device \"%s\" opened", path.c_str());
        return false;
    }

    uint16_t bus;
    uint16_t address;
    uint16_t vendorId;
    uint16_t productId;
    SUSBRes::E result;
    // -1 until a match; after that the caller takes over the descriptor.
    int fd;
};

// Walk callback that maps bus and address to path for every node that answers. It never stops the
// walk and closes each node it opened. A second node with the same bus and address keeps the first
// path.
class SListDevicesFunctor : public SUSBLPDevice::SFunctor, private SNoncopyable {
public:
    explicit SListDevicesFunctor(SUSBLPDevice::SDeviceMap& map) : m_map(map) {}

    bool operator()(const VFString& path) override {
        const int node = SUSBLPDevice::OpenNode(path);
        if (node == -1) {
            const int e = SSysError::GetLastErrorCode();
            VF_USBLP_LOG(
                0, "[ERROR] SUSBLPDevice::SListDevicesFunctor::operator() device '%s' open error: %d, '%ts'",
                path.c_str(), e, SSysError::ToString(e).c_str());
            return true;
        }
        SUSBLPDevice::SId id = {0, 0};
        if (SUSBLPDevice::GetBusAddress(node, id.bus, id.address) != SUSBRes::SUCCESS) {
            VF_USBLP_LOG(3, "SUSBLPDevice::SListDevicesFunctor::operator(): unable to get bus address");
        } else if (m_map.insert(SUSBLPDevice::SDeviceMap::value_type(id, path)).second) {
            VF_USBLP_LOG(0, "SUSBLPDevice::SListDevicesFunctor::operator(): device (%d, %d) added to map",
                         static_cast<int>(id.bus), static_cast<int>(id.address));
        } else {
            VF_USBLP_LOG(0,
                         "[WARNING] SUSBLPDevice::SListDevicesFunctor::operator() device (%d, %d) already "
                         "exists in map",
                         static_cast<int>(id.bus), static_cast<int>(id.address));
        }
        ::close(node);
        return true;
    }

private:
    SUSBLPDevice::SDeviceMap& m_map;
};

// Lets SDeviceIdAnswer fetch the raw device id through the node's ioctl.
class SNodeRequester : public SDeviceIdAnswer::IRequester {
public:
    explicit SNodeRequester(int fd) : m_fd(fd) {}
    SUSBRes::E request(uint8_t* buffer, uint32_t size, uint32_t& transferred) override {
        const SUSBRes::E r = SUSBLPDevice::IoctlGetData(m_fd, SUSBLPDevice::GET_DEVICE_ID, buffer, size);
        // The driver does not say how much it copied: the cleared buffer stands for the rest.
        transferred = r == SUSBRes::SUCCESS ? size : 0;
        return r;
    }

private:
    int m_fd;
};

}  // namespace

// Built once on first use; it fixes the directories searched and the calls used by every operation
// below.
const SUSBLPSystem& SUSBLPSystem::System() {
    static const SUSBLPSystem system = {"/dev/", "/dev/usb/", &SystemOpen, &SystemIoctl,
                                        &::read, &::write,    &SystemPause};
    return system;
}

int SUSBLPDevice::OpenNode(const VFString& path) {
    // Non-blocking, so that a stalled printer cannot hold a read or write past its time-out.
    return System().open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
}

SUSBLPDevice::SUSBLPDevice() : m_fd(-1) {}

SUSBLPDevice::~SUSBLPDevice() {
    close();
}

void SUSBLPDevice::close() {
    if (m_fd == -1) return;
    ::close(m_fd);
    m_fd = -1;
}

// The old descriptor is replaced by the functor's even when the walk failed or matched nothing, so
// a failed search leaves the device closed with -1. A walk error takes precedence over the
// functor's result.
SUSBRes::E SUSBLPDevice::open(uint16_t bus, uint16_t address, uint16_t vendorId, uint16_t productId) {
    SOpenDeviceFunctor functor(bus, address, vendorId, productId);
    const SUSBRes::E walk = FindUSBDevices(functor);
    close();
    m_fd = functor.fd;
    if (walk != SUSBRes::SUCCESS) return walk;
    return functor.result;
}

// Unlike the search form, a failed open keeps any descriptor already held, because close() runs
// only after the new node is open.
SUSBRes::E SUSBLPDevice::open(const VFString& path) {
    const int fd = OpenNode(path);
    if (fd == -1) {
        const int e = SSysError::GetLastErrorCode();
        VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::open: device '%s' open error: %d, '%ts'", path.c_str(), e,
                     SSysError::ToString(e).c_str());
        return TranslateError(e);
    }
    close();
    m_fd = fd;
    return SUSBRes::SUCCESS;
}

// Performs one read and returns whatever the driver delivers, which may be fewer bytes than
// length; a read of zero bytes still counts as SUCCESS.
SUSBRes::E SUSBLPDevice::read(void* data, unsigned int length, unsigned int timeout,
                              unsigned int& transferred) {
    transferred = 0;
    if (m_fd == -1) return SUSBRes::MISUSE;
    SElapser elapser;
    for (;;) {
        const uint32_t spent = elapser.elapsed();
        int error = 0;
        // The wait gets only what is left of the overall time-out, so retries never stretch the
        // call beyond it.
        const WaitResult w = WaitFor(m_fd, POLLIN, spent >= timeout ? 0 : timeout - spent, error);
        if (w == FAILED) {
            VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::read: select error: %d, '%ts'", error,
                         SSysError::ToString(error).c_str());
            return TranslateError(error);
        }
        if (w == TIMED_OUT) {
            VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::read timed out");
            return SUSBRes::TIMEOUT;
        }
        const ssize_t r = System().read(m_fd, data, length);
        if (r >= 0) {
            transferred = static_cast<unsigned int>(r);
            return SUSBRes::SUCCESS;
        }
        const int e = SSysError::GetLastErrorCode();
        // Readiness may vanish between the wait and the read: wait again for the time left. A
        // node that keeps reporting itself readable yet refuses the read would make the wait
        // answer at once, so the retry pauses a little instead of spinning until the time-out.
        if (e == EINTR || e == EAGAIN) {
            const uint32_t now = elapser.elapsed();
            if (now >= timeout) {
                VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::read timed out");
                return SUSBRes::TIMEOUT;
            }
            // EINTR retries at once; only EAGAIN pauses, for 10 ms or for the time left if that is
            // less.
            if (e == EAGAIN) {
                const unsigned int left = timeout - now;
                System().pause(left < kRefusedPauseMs ? left : kRefusedPauseMs);
            }
            continue;
        }
        VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::read error: %d, '%ts'", e, SSysError::ToString(e).c_str());
        return TranslateError(e);
    }
}

// Unlike read, keeps writing until all length bytes are accepted or the time-out passes;
// transferred grows with each partial write, so after a TIMEOUT it tells how much got through.
SUSBRes::E SUSBLPDevice::write(const void* data, unsigned int length, unsigned int timeout,
                               unsigned int& transferred) {
    transferred = 0;
    if (m_fd == -1) return SUSBRes::MISUSE;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    SElapser elapser;
    unsigned int left = timeout;
    for (;;) {
        int error = 0;
        const WaitResult w = WaitFor(m_fd, POLLOUT, left, error);
        if (w == FAILED) {
            VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::write: select error: %d, '%ts'", error,
                         SSysError::ToString(error).c_str());
            return TranslateError(error);
        }
        if (w == TIMED_OUT) {
            VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::write timed out");
            return SUSBRes::TIMEOUT;
        }
        // Each write resumes at the first byte not yet accepted: with length 100, if the first
        // write takes 64, the next one sends 36 bytes from bytes + 64.
        const ssize_t r = System().write(m_fd, bytes + transferred, length - transferred);
        bool progressed = false;
        if (r < 0) {
            const int e = SSysError::GetLastErrorCode();
            if (e != EINTR && e != EAGAIN) {
                VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::write error: %d, '%ts'", e,
                             SSysError::ToString(e).c_str());
                return TranslateError(e);
            }
        } else {
            transferred += static_cast<unsigned int>(r);
            if (transferred >= length) return SUSBRes::SUCCESS;
            // A write of zero bytes counts as no progress, the same as EINTR or EAGAIN, and so
            // leads to the pause below.
            progressed = r > 0;
        }
        const uint32_t spent = elapser.elapsed();
        left = spent >= timeout ? 0 : timeout - spent;
        if (!progressed) {
            // The driver reports a printer without paper as writable yet refuses the write:
            // without progress the time-out still counts, and the retry waits a little.
            if (left == 0) {
                VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::write timed out");
                return SUSBRes::TIMEOUT;
            }
            System().pause(left < kRefusedPauseMs ? left : kRefusedPauseMs);
        }
    }
}

// deviceId changes only on SUCCESS, and a BAD_RESPONSE outcome is logged whatever the result code.
SUSBRes::E SUSBLPDevice::getDeviceId(VFString& deviceId) {
    if (m_fd == -1) return SUSBRes::MISUSE;
    SNodeRequester requester(m_fd);
    SDeviceIdAnswer::Outcome outcome = SDeviceIdAnswer::OK;
    VFString text;
    const SUSBRes::E r = SDeviceIdAnswer::Read(requester, kMaxRequestSize, text, outcome);
    if (outcome == SDeviceIdAnswer::BAD_RESPONSE) {
        VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::getDeviceId bad response to device id request");
    }
    if (r == SUSBRes::SUCCESS) deviceId = text;
    return r;
}

// Searches the dev directory for usblp* first and walks the usb directory for lp* only if the
// functor did not stop the first walk. A missing dev directory fails the search; a missing usb
// directory does not.
SUSBRes::E SUSBLPDevice::FindUSBDevices(SFunctor& functor) {
    const SUSBLPSystem& system = System();
    DIR* dir = ::opendir(system.devDirectory);
    if (dir == nullptr) {
        const int e = SSysError::GetLastErrorCode();
        VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::FindUSBDevices open \"/dev\" dir error: %d, '%ts'", e,
                     SSysError::ToString(e).c_str());
        return TranslateError(e);
    }
    const bool stopped = WalkDirectory(dir, system.devDirectory, "usblp", functor);
    ::closedir(dir);
    if (stopped) return SUSBRes::SUCCESS;

    dir = ::opendir(system.usbDirectory);
    if (dir == nullptr) {
        const int e = SSysError::GetLastErrorCode();
        VF_USBLP_LOG(0, "SUSBLPDevice::FindUSBDevices open \"/dev/usb/\" dir error, not critical: %d, '%ts'",
                     e, SSysError::ToString(e).c_str());
        return SUSBRes::SUCCESS;
    }
    WalkDirectory(dir, system.usbDirectory, "lp", functor);
    ::closedir(dir);
    return SUSBRes::SUCCESS;
}

// Returns true only when the functor asked to stop. Entries reported as directories are skipped,
// and the prefix must match the start of the name, so "usblp" matches usblp0 and usblp12.
bool SUSBLPDevice::WalkDirectory(DIR* dir, const char* directory, const char* prefix, SFunctor& functor) {
    const size_t prefixLength = std::strlen(prefix);
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR) continue;
        if (std::strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
        VFString path(directory);
        path.append(entry->d_name);
        VF_USBLP_LOG(0, "SUSBLPDevice::WalkDirectory: processing \"%s\"", path.c_str());
        if (!functor(path)) return true;
    }
    return false;
}

// The map starts empty and is emptied again on failure, so a failed search never leaves entries
// behind.
SUSBRes::E SUSBLPDevice::GetDeviceMap(SDeviceMap& map) {
    map.clear();
    SListDevicesFunctor functor(map);
    const SUSBRes::E r = FindUSBDevices(functor);
    if (r != SUSBRes::SUCCESS) {
        map.clear();
        return r;
    }
    return SUSBRes::SUCCESS;
}

// The size is capped at kMaxRequestSize before RequestCode folds it into the ioctl code together
// with the request number.
SUSBRes::E SUSBLPDevice::IoctlGetData(int fd, unsigned int number, void* buffer, uint32_t length) {
    if (length > kMaxRequestSize) length = kMaxRequestSize;
    if (System().ioctl(fd, RequestCode(number, length), buffer) < 0) {
        const int e = SSysError::GetLastErrorCode();
        VF_USBLP_LOG(0, "[ERROR] SUSBLPDevice::IoctlGetData ioctl error: %d, '%ts'", e,
                     SSysError::ToString(e).c_str());
        return TranslateError(e);
    }
    return SUSBRes::SUCCESS;
}

// The answer is two 32-bit words, bus then address, and each is narrowed to 16 bits.
SUSBRes::E SUSBLPDevice::GetBusAddress(int fd, uint16_t& bus, uint16_t& address) {
    uint32_t answer[2] = {0, 0};
    const SUSBRes::E r = IoctlGetData(fd, GET_BUS_ADDRESS, answer, sizeof answer);
    if (r != SUSBRes::SUCCESS) return r;
    bus = static_cast<uint16_t>(answer[0]);
    address = static_cast<uint16_t>(answer[1]);
    return SUSBRes::SUCCESS;
}

// Same layout as the bus query: vendor id in the first word, product id in the second.
SUSBRes::E SUSBLPDevice::GetVidPid(int fd, uint16_t& vendorId, uint16_t& productId) {
    uint32_t answer[2] = {0, 0};
    const SUSBRes::E r = IoctlGetData(fd, GET_VID_PID, answer, sizeof answer);
    if (r != SUSBRes::SUCCESS) return r;
    vendorId = static_cast<uint16_t>(answer[0]);
    productId = static_cast<uint16_t>(answer[1]);
    return SUSBRes::SUCCESS;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
