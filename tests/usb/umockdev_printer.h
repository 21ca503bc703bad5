#pragma once
// USB printers emulated under umockdev for the libusb backend. umockdev's recorded ioctl files
// cannot answer control transfers, so the usbfs requests libusb makes are answered here: string
// descriptors, the printer class's device-ID request, the maker's extended-ID request, bulk
// transfers (with stalls, partial transfers that time out and disconnects), interface claims,
// halt clearing, and kernel-driver detach and re-attach.
//
// The test program must run under umockdev's preload library; UmockdevRestartUnderPreload()
// restarts it so when it was not.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vftest {

struct EmulatedEndpoint {
    uint8_t address;
    uint8_t attributes;  // 2 bulk, 3 interrupt
};

struct EmulatedSetting {
    uint8_t interfaceNumber;
    uint8_t alternate;
    uint8_t interfaceClass;
    std::vector<EmulatedEndpoint> endpoints;
};

struct EmulatedPrinter {
    uint16_t vendorId = 0x04F9;
    uint16_t productId = 0x0100;
    uint8_t deviceClass = 0;
    unsigned bus = 1, address = 2;
    std::string manufacturer = "Maker", product = "Model 100", serial = "SN001";
    // When not empty, this printer's own answer to the device-ID request (the length field is
    // added); otherwise the shared deviceIdAnswers of the behaviour answer.
    std::string deviceId;
    std::vector<EmulatedSetting> settings;  // one configuration

    // A printer interface 0 with bulk IN 0x81 and OUT 0x02.
    static EmulatedPrinter Standard();
};

// The device's own function behind its interface, when it has one: it answers what the host
// writes to the bulk OUT pipe and the vendor requests on endpoint zero. Called on umockdev's worker
// thread with the behaviour's mutex held.
class EmulatedFunction {
public:
    virtual ~EmulatedFunction() {}
    // Appends the answer to in; false: the device drops off the bus.
    virtual bool bulkOut(const uint8_t* data, size_t size, std::vector<uint8_t>& in) = 0;
    enum Control { Answered, Stalled, Unanswered };
    virtual Control vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                  uint16_t length, std::vector<uint8_t>& answer) = 0;
};

// What the device answers and what it was asked; guarded by mutex (the handler runs on
// umockdev's worker thread).
struct EmulatedBehaviour {
    std::mutex mutex;
    // Device-ID answers, one per request in order; the last one stays and repeats. Each is the raw answer
    // (length field included) of which at most wLength bytes are sent.
    std::vector<std::vector<uint8_t>> deviceIdAnswers;
    std::vector<uint8_t> extendedIdAnswer;
    // The kernel printer driver holds the printer interface: claiming it fails with EBUSY.
    bool driverAttached = true;
    uint8_t driverInterface = 0;
    bool claimBusy = false;       // claiming any interface fails with EBUSY
    bool disconnected = false;    // every request fails with ENODEV
    bool stallBulk = false;       // bulk transfers end in a stall
    int partialOut = -1;          // >= 0: an OUT transfer takes this many bytes, then never ends
    std::vector<uint8_t> inData;  // handed to IN transfers
    EmulatedFunction* function = nullptr;  // borrowed
    bool unplugWhenReaped = false;         // disconnected once the finished transfers are reaped

    // Records.
    std::vector<std::string>
        events;  // "claim 0", "release 0", "halt 81", "detach 0", "attach 0", "reset", "config 1"
    std::vector<std::string> resets;           // serial numbers of the devices reset, in order
    std::vector<std::string> controlRequests;  // "a1 00 0000 0000 256"
    std::vector<uint8_t> outData;
};

class UmockdevPrinters {
public:
    UmockdevPrinters();
    ~UmockdevPrinters();

    void add(const EmulatedPrinter& printer);
    void removeAll();
    EmulatedBehaviour& behaviour() { return m_behaviour; }

private:
    UMockdevTestbed* m_testbed;
    UMockdevIoctlBase* m_handler;
    std::vector<std::string> m_syspaths;
    std::vector<std::string> m_nodes;
    EmulatedBehaviour m_behaviour;
};

// Re-executes the program under umockdev's preload library unless it already runs under it.
void UmockdevRestartUnderPreload(int argc, char** argv);

}  // namespace vftest
