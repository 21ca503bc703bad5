/*
 * Emulates USB printers inside a umockdev testbed: it builds each printer's device and
 * configuration descriptors, registers a sysfs entry and a /dev/bus/usb node for it, and attaches
 * an ioctl handler to that node. The handler, OnIoctl, runs with the shared behaviour's mutex held
 * and answers the usbfs requests. HandleControl and HandleBulk either finish a submitted URB into
 * the done queue or park it in the pending queue, which only a discard empties. Reaps return
 * finished URBs in the order they finished. Every printer added to one UmockdevPrinters shares a
 * single EmulatedBehaviour, so answers, records and the disconnect flag are common to all of them.
 */
#include "umockdev_printer.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

namespace vftest {

// Interface 0, alternate 0, class 7, with two bulk endpoints (attributes 2), IN 0x81 and OUT 0x02;
// every other field keeps the default given in the header.
EmulatedPrinter EmulatedPrinter::Standard() {
    EmulatedPrinter p;
    p.settings.push_back({0, 0, 7, {{0x81, 2}, {0x02, 2}}});
    return p;
}

namespace {

// One per added printer. behaviour points at the owning UmockdevPrinters' shared object, while
// printer is this device's own copy. Both queues hold umockdev's resolved URB data, so a reap or
// discard can hand the same object back.
struct DeviceState {
    EmulatedBehaviour* behaviour;
    EmulatedPrinter printer;
    std::deque<UMockdevIoctlData*> pending;  // submitted, not finished
    std::deque<UMockdevIoctlData*> done;     // finished, not reaped
};

// The 18-byte device descriptor declares USB 2.0, a 64-byte endpoint-zero packet, little-endian
// vendor and product IDs, bcdDevice 0x0100 and string indices 1, 2 and 3; HandleControl answers
// those indices with manufacturer, product and serial. One configuration descriptor follows, then
// an interface block per setting in order.
std::vector<uint8_t> Descriptors(const EmulatedPrinter& p) {
    std::vector<uint8_t> d = {18,
                              1,
                              0x00,
                              0x02,
                              p.deviceClass,
                              0,
                              0,
                              64,
                              static_cast<uint8_t>(p.vendorId),
                              static_cast<uint8_t>(p.vendorId >> 8),
                              static_cast<uint8_t>(p.productId),
                              static_cast<uint8_t>(p.productId >> 8),
                              0x00,
                              0x01,
                              1,
                              2,
                              3,
                              1};
    // A set, so alternates of one interface count once in bNumInterfaces.
    std::set<uint8_t> interfaces;
    std::vector<uint8_t> body;
    for (const EmulatedSetting& s : p.settings) {
        interfaces.insert(s.interfaceNumber);
        // Interface descriptor with subclass 1, protocol 2 and no string index.
        const uint8_t header[] = {9,
                                  4,
                                  s.interfaceNumber,
                                  s.alternate,
                                  static_cast<uint8_t>(s.endpoints.size()),
                                  s.interfaceClass,
                                  1,
                                  2,
                                  0};
        body.insert(body.end(), header, header + 9);
        for (const EmulatedEndpoint& e : s.endpoints) {
            // Endpoint descriptor with a 512-byte max packet (0x0200, little-endian) and interval
            // 0.
            const uint8_t ep[] = {7, 5, e.address, e.attributes, 0x00, 0x02, 0};
            body.insert(body.end(), ep, ep + 7);
        }
    }
    // Worked example for Standard(): body = 9 + 2 × 7 = 23 bytes, so total = 32 and bNumInterfaces
    // = 1.
    const uint16_t total = static_cast<uint16_t>(9 + body.size());
    // Configuration value 1 (the one SETCONFIGURATION names), attributes 0xC0, max power 1.
    const uint8_t config[] = {9,
                              2,
                              static_cast<uint8_t>(total),
                              static_cast<uint8_t>(total >> 8),
                              static_cast<uint8_t>(interfaces.size()),
                              1,
                              0,
                              0xC0,
                              1};
    d.insert(d.end(), config, config + 9);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// Each OnIoctl path ends in exactly one call: result -1 with an errno, or a non-negative result
// with error 0.
void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Copies an answer into the data stage of a control transfer and finishes the URB.
void Answer(usbdevfs_urb* urb, uint8_t* buffer, uint16_t wLength, const std::vector<uint8_t>& bytes) {
    // Control URB buffers start with the 8-byte setup packet, so the data stage begins at buffer +
    // 8. Example: wLength 256, a 12-byte answer and buffer_length 264 copy 12 bytes.
    const size_t n = std::min<size_t>({wLength, bytes.size(), static_cast<size_t>(urb->buffer_length - 8)});
    if (n != 0) std::memcpy(buffer + 8, bytes.data(), n);
    // Overrides the -EPIPE stall that HandleControl sets before choosing an answer.
    urb->actual_length = static_cast<int>(n);
    urb->status = 0;
}

// Each char becomes one UTF-16LE unit with a zero high byte: "Maker" gives bLength 12, type 3,
// then 10 bytes.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// False when the request stays pending (the device never answers it).
bool HandleControl(DeviceState& state, usbdevfs_urb* urb, uint8_t* buffer) {
    EmulatedBehaviour& b = *state.behaviour;
    // Setup packet fields are little-endian: bytes 2–3 wValue, 4–5 wIndex, 6–7 wLength.
    const uint8_t type = buffer[0], request = buffer[1];
    const uint16_t value = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
    const uint16_t index = static_cast<uint16_t>(buffer[4] | (buffer[5] << 8));
    const uint16_t length = static_cast<uint16_t>(buffer[6] | (buffer[7] << 8));
    char text[64];
    // Gives the form the header documents, e.g. "a1 00 0000 0000 256".
    std::snprintf(text, sizeof text, "%02x %02x %04x %04x %u", type, request, value, index, length);
    // Standard GET_DESCRIPTOR requests are left out, so controlRequests lists only the other
    // requests.
    if (!(type == 0x80 && request == 6)) b.controlRequests.push_back(text);
    // The preset stays for every request no branch below answers, and for a Stalled vendor
    // request.
    urb->status = -EPIPE;  // unknown requests stall
    urb->actual_length = 0;
    // Only string descriptors (type 3) are served; index 0 returns the language list holding
    // 0x0409, and indices above 3 stall.
    if (type == 0x80 && request == 6 && (value >> 8) == 3) {
        const uint8_t i = static_cast<uint8_t>(value & 0xFF);
        if (i == 0) Answer(urb, buffer, length, {4, 3, 0x09, 0x04});
        if (i == 1) Answer(urb, buffer, length, StringDescriptor(state.printer.manufacturer));
        if (i == 2) Answer(urb, buffer, length, StringDescriptor(state.printer.product));
        if (i == 3) Answer(urb, buffer, length, StringDescriptor(state.printer.serial));
    } else if (type == 0xA1 && request == 0 && !state.printer.deviceId.empty()) {
        // A printer's own deviceId wins over the shared answers. The big-endian prefix counts
        // itself: "MFG:X;" has 6 bytes, so the prefix is 00 08.
        const std::string& id = state.printer.deviceId;
        const size_t announced = id.size() + 2;
        std::vector<uint8_t> answer = {static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
        answer.insert(answer.end(), id.begin(), id.end());
        Answer(urb, buffer, length, answer);
    } else if (type == 0xA1 && request == 0 && !b.deviceIdAnswers.empty()) {
        // The front answer is sent; it is dropped only while others follow, so the last answer
        // repeats.
        Answer(urb, buffer, length, b.deviceIdAnswers.front());
        if (b.deviceIdAnswers.size() > 1) b.deviceIdAnswers.erase(b.deviceIdAnswers.begin());
    } else if (type == 0xC1 && request == 0xE0) {
        // An empty extendedIdAnswer still succeeds, with zero bytes.
        Answer(urb, buffer, length, b.extendedIdAnswer);
    } else if (b.function != nullptr && (type & 0x60) == 0x40) {
        // Bits 5–6 equal to 2 mark a vendor request. Unanswered leaves the URB pending until the
        // host discards it.
        std::vector<uint8_t> answer;
        switch (b.function->vendorRequest(type, request, value, index, length, answer)) {
            case EmulatedFunction::Answered: Answer(urb, buffer, length, answer); break;
            case EmulatedFunction::Stalled: break;
            case EmulatedFunction::Unanswered: return false;
        }
    }
    return true;
}

// Answers to a submitted URB; false when it stays pending.
bool HandleBulk(DeviceState& state, usbdevfs_urb* urb, uint8_t* buffer) {
    EmulatedBehaviour& b = *state.behaviour;
    // Cleared first so that a stall reports no bytes.
    urb->actual_length = 0;
    // The stall wins over direction, inData and partialOut, and nothing is recorded.
    if (b.stallBulk) {
        urb->status = -EPIPE;
        return true;
    }
    urb->status = 0;
    if (urb->endpoint & 0x80) {
        // With no data the read stays pending, and nothing added later to inData finishes it; only
        // a discard does.
        if (b.inData.empty()) return false;
        // Example: 100 queued bytes and a 64-byte buffer send 64 now and keep 36 for the next
        // read.
        const size_t n = std::min<size_t>(b.inData.size(), static_cast<size_t>(urb->buffer_length));
        std::memcpy(buffer, b.inData.data(), n);
        b.inData.erase(b.inData.begin(), b.inData.begin() + static_cast<long>(n));
        urb->actual_length = static_cast<int>(n);
        return true;
    }
    // Keeps at most partialOut bytes and never finishes; actual_length already shows them if the
    // URB is discarded. Example: partialOut 10 with a 64-byte write records 10 bytes.
    if (b.partialOut >= 0) {
        const size_t n =
            std::min<size_t>(static_cast<size_t>(b.partialOut), static_cast<size_t>(urb->buffer_length));
        b.outData.insert(b.outData.end(), buffer, buffer + n);
        urb->actual_length = static_cast<int>(n);
        return false;
    }
    // The whole write is recorded, then passed to the function, whose reply is appended to inData
    // for later IN transfers.
    b.outData.insert(b.outData.end(), buffer, buffer + urb->buffer_length);
    urb->actual_length = urb->buffer_length;
    // A device that drops off the bus after taking the bytes: the host still reaps this transfer.
    if (b.function != nullptr && !b.function->bulkOut(buffer, static_cast<size_t>(urb->buffer_length), b.inData))
        b.unplugWhenReaped = true;
    return true;
}

// Has umockdev load sizeof(T) bytes from the client's argument pointer; callers dereference the
// result without a null check.
template <class T>
T* Resolve(UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
    return d != nullptr ? reinterpret_cast<T*>(d->data) : nullptr;
}

// Every case returns TRUE, so umockdev takes each request as handled here.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    DeviceState& state = *static_cast<DeviceState*>(user);
    EmulatedBehaviour& b = *state.behaviour;
    // One mutex for all printers, because their states share the behaviour.
    std::lock_guard<std::mutex> lock(b.mutex);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Once disconnected, every request fails with ENODEV, reaps included.
    if (b.disconnected) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_SUBMITURB: {
            // Resolving the buffer field as well lets the handlers read the setup packet or OUT
            // bytes and fill IN data.
            UMockdevIoctlData* u = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            usbdevfs_urb* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
            uint8_t* buffer = nullptr;
            if (urb->buffer_length > 0) {
                UMockdevIoctlData* data = umockdev_ioctl_data_resolve(
                    u, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
                buffer = data->data;
            }
            // Any other transfer type ends stalled and is still queued to be reaped.
            bool finished = true;
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL)
                finished = HandleControl(state, urb, buffer);
            else if (urb->type == USBDEVFS_URB_TYPE_BULK)
                finished = HandleBulk(state, urb, buffer);
            else
                urb->status = -EPIPE;
            (finished ? state.done : state.pending).push_back(u);
            // Submission itself always succeeds; the outcome reaches the host through the reap.
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_REAPURBNDELAY:
        case USBDEVFS_REAPURB: {
            // Both reap variants are non-blocking here: with nothing finished, even REAPURB fails
            // with EAGAIN.
            if (state.done.empty()) {
                Complete(client, -1, EAGAIN);
                return TRUE;
            }
            UMockdevIoctlData* u = state.done.front();
            state.done.pop_front();
            // The unplug waits until the last finished URB has been handed out; the next request
            // then gets ENODEV.
            if (b.unplugWhenReaped && state.done.empty()) b.disconnected = true;
            // Stores the reaped URB's pointer into the caller's output slot.
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            umockdev_ioctl_data_set_ptr(slot, 0, u);
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address in the client, matched against client_addr of each
            // pending URB.
            const gulong address = *reinterpret_cast<gulong*>(arg->data);
            for (auto it = state.pending.begin(); it != state.pending.end(); ++it) {
                if ((*it)->client_addr != address) continue;
                // The discarded URB finishes with -ENOENT and becomes the next reapable one; a
                // finished or unknown URB gets EINVAL below.
                reinterpret_cast<usbdevfs_urb*>((*it)->data)->status = -ENOENT;
                state.done.push_back(*it);
                // Returning right after erase keeps the loop from using the erased iterator.
                state.pending.erase(it);
                Complete(client, 0, 0);
                return TRUE;
            }
            Complete(client, -1, EINVAL);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            const unsigned int i = *Resolve<unsigned int>(arg);
            // Either flag fails the claim; a successful claim is only recorded.
            if (b.claimBusy || (b.driverAttached && i == b.driverInterface)) {
                Complete(client, -1, EBUSY);
                return TRUE;
            }
            b.events.push_back("claim " + std::to_string(i));
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_RELEASEINTERFACE:
            b.events.push_back("release " + std::to_string(*Resolve<unsigned int>(arg)));
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            char text[16];
            // The endpoint is logged in hex, e.g. "halt 81".
            std::snprintf(text, sizeof text, "halt %02x", *Resolve<unsigned int>(arg));
            b.events.push_back(text);
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_RESET:
            b.events.push_back("reset");
            // Records the serial as well, so a test with several printers can tell which one was
            // reset.
            b.resets.push_back(state.printer.serial);
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SETCONFIGURATION:
            // Only recorded; the descriptors do not change.
            b.events.push_back("config " + std::to_string(*Resolve<int>(arg)));
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER: {
            usbdevfs_getdriver* g = Resolve<usbdevfs_getdriver>(arg);
            // Reports "usblp" only for the interface the driver holds.
            if (!b.driverAttached || g->interface != b.driverInterface) {
                Complete(client, -1, ENODATA);
                return TRUE;
            }
            std::strcpy(g->driver, "usblp");
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_IOCTL: {
            usbdevfs_ioctl* c = Resolve<usbdevfs_ioctl>(arg);
            // Detach works only on the interface the driver holds and is recorded.
            if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (!b.driverAttached || c->ifno != b.driverInterface) {
                    Complete(client, -1, ENODATA);
                    return TRUE;
                }
                b.driverAttached = false;
                b.events.push_back("detach " + std::to_string(c->ifno));
                Complete(client, 0, 0);
                return TRUE;
            }
            if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                // Attach binds to any interface and moves driverInterface there.
                b.driverAttached = true;
                b.driverInterface = static_cast<uint8_t>(c->ifno);
                b.events.push_back("attach " + std::to_string(c->ifno));
                Complete(client, 1, 0);  // the kernel answers 1 when a driver bound
                return TRUE;
            }
            Complete(client, -1, ENOTTY);
            return TRUE;
        }
        default:
            Complete(client, -1, ENOTTY);
            return TRUE;
    }
}

// Keeps every DeviceState that add creates reachable for the rest of the process; each one is
// passed to its handler as raw user data.
std::vector<DeviceState*>& States() {
    static std::vector<DeviceState*> states;
    return states;
}

}  // namespace

UmockdevPrinters::UmockdevPrinters() : m_testbed(umockdev_testbed_new()), m_handler(nullptr) {}

// Removes the devices before dropping the testbed reference.
UmockdevPrinters::~UmockdevPrinters() {
    removeAll();
    g_object_unref(m_testbed);
}

void UmockdevPrinters::add(const EmulatedPrinter& printer) {
    char node[64];
    // Example: bus 1, address 2 gives bus/usb/001/002.
    std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", printer.bus, printer.address);
    std::string hex;
    for (uint8_t byte : Descriptors(printer)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", byte);
        hex += h;
    }
    char text[4096];
    // The port and the dev minor both take the number of earlier adds plus one, across all buses,
    // so a second printer on bus 1 becomes usb1/1-2 with dev 189:2.
    std::snprintf(
        text, sizeof text,
        "P: /devices/pci0000:00/usb%u/%u-%zu\nN: %s\nE: BUSNUM=%03u\nE: DEVNAME=/dev/%s\nE: DEVNUM=%03u\n"
        "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: busnum=%u\\n\nA: devnum=%u\\n\nA: dev=189:%zu\\n\n"
        "A: speed=480\\n\nA: bConfigurationValue=1\\n\nH: descriptors=%s\n",
        printer.bus, printer.bus, m_syspaths.size() + 1, node, printer.bus, node, printer.address,
        printer.bus, printer.address, m_syspaths.size() + 1, hex.c_str());
    GError* error = nullptr;
    // Failing to register a device ends the test program.
    if (!umockdev_testbed_add_from_string(m_testbed, text, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        std::abort();
    }
    // Each state points at the one shared m_behaviour.
    DeviceState* state = new DeviceState{&m_behaviour, printer, {}, {}};
    States().push_back(state);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // The handler is connected before the node is attached, so no request reaches it unconnected.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), state);
    const std::string devnode = std::string("/dev/") + node;
    if (!umockdev_testbed_attach_ioctl(m_testbed, devnode.c_str(), handler, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        std::abort();
    }
    // Drops the reference taken by umockdev_ioctl_base_new once attaching has succeeded.
    g_object_unref(handler);
    char syspath[128];
    // Must name the same path as the P: line above so that removeAll finds the device.
    std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/usb%u/%u-%zu", printer.bus, printer.bus,
                  m_syspaths.size() + 1);
    m_syspaths.push_back(syspath);
    m_nodes.push_back(devnode);
}

// Handlers are detached before their devices are removed. Clearing both lists restarts the
// numbering, so the next add gets port 1 again.
void UmockdevPrinters::removeAll() {
    for (const std::string& n : m_nodes) umockdev_testbed_detach_ioctl(m_testbed, n.c_str(), nullptr);
    for (const std::string& p : m_syspaths) umockdev_testbed_remove_device(m_testbed, p.c_str());
    m_nodes.clear();
    m_syspaths.clear();
}

void UmockdevRestartUnderPreload(int, char** argv) {
    const char* loaded = std::getenv("LD_PRELOAD");
    // The check stops a re-executed program from restarting forever.
    if (loaded != nullptr && std::strstr(loaded, "libumockdev-preload") != nullptr) return;
    std::string preload = "libumockdev-preload.so.0";
    // The umockdev library goes first, before any preload that was already set.
    if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // The sanitizer runtime then no longer comes first, and GLib's type system keeps its
    // allocations until exit.
    std::string asan = "verify_asan_link_order=0:detect_leaks=0";
    // Existing sanitizer options are kept, with these appended after them.
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // Runs the same binary with the same argv; execv returns only on failure, after which the
    // program goes on without the preload.
    execv("/proc/self/exe", argv);
    std::perror("execv");
}

}  // namespace vftest
