#pragma once
// The SANE handle: one object per opened device, made by backend_open from the device's SANE name
// and deleted by backend_close (category "driver"). It holds the device's capabilities, the
// options the front end sees and the scan parameters they produce.

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vf/TVFString.h"
#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/StreamImageProcItem.h"
#include "vf/sane/geometry.h"
#include "vf/sane/utils/PageFormats.h"
#include "vf/varudur/DeviceInfo.h"

namespace SANEBackendVMFP {

class Option;
class OptionCount;
class OptionPreview;
class OptionResolution;
class OptionImageComposition;
class OptionDocSource;
class OptionPageFormat;
class OptionSide;
class Cutter;
class Trimmer;
class Turner;

// What the handle needs of its scanner (the Device; test doubles of the options too): the
// capabilities at open, its model, its status text, and the scan: a job started with a cutter,
// the first item of the image stream, the SANE status of the last failure, cancel. The scanning
// defaults are those of a scanner that cannot scan.
// The page the cutter delivers into the image stream: the requested area at the requested
// resolution, or the scanned area at that resolution when a trimmer cuts the request out of it.
struct PageGeometry {
    int64_t pixels = 0;
    int64_t lines = 0;
    int64_t bytesPerLine = 0;
    // The requested resolution; the cutter reduces or resamples the scanner's to it when the
    // scanner scans another without software enlargement. 0: none given.
    uint32_t resolutionX = 0;
    uint32_t resolutionY = 0;
};

class ScannerAccess {
public:
    virtual ~ScannerAccess() {}
    virtual SANE_Status open(VelmoraFramework::VSIPSDK::VSIPCapabilities& capabilities) = 0;
    virtual void close() = 0;
    virtual VelmoraFramework::VFString model() const = 0;
    // The status text of the last failure into the caller's buffer (see CopyStatusText).
    virtual SANE_Status status_description(char* buffer) const = 0;
    // Opens the scan job; takes over the cutter.
    virtual SANE_Status start(const VelmoraFramework::VSIPSDK::VSIPParameters& parameters, unsigned scaleX,
                              unsigned scaleY, Cutter* cutter, const PageGeometry& page);
    virtual StreamImageProcItem* stream() { return nullptr; }
    virtual SANE_Status saneStatus() const { return SANE_STATUS_IO_ERROR; }
    // Async-signal-safe: a wait on the scanner ends at once and a read in progress stops at its
    // next check; nothing is freed.
    virtual void requestCancel() {}
    // The teardown of a cancelled job (ABORT, RELEASE, closing the connection), on the front
    // end's thread or the handle's teardown thread, never on both at once; it may wait on the
    // scanner for the short time-outs that follow a cancel.
    virtual void cancel() {}
};

// Copies text into buffer, whose present text declares its size: at most strlen(buffer) - 1
// characters and the terminator. A buffer holding an empty text receives nothing; an empty text
// empties the buffer. The private option -2 answers this way, the one size the front end gives.
SANE_Status CopyStatusText(const char* text, char* buffer);

struct OptionsList {
    OptionPreview* preview = nullptr;
    OptionResolution* resolution = nullptr;
    OptionImageComposition* imageComposition = nullptr;
    OptionDocSource* docSource = nullptr;
    OptionPageFormat* pageFormat = nullptr;
    OptionSide* left = nullptr;
    OptionSide* right = nullptr;
    OptionSide* top = nullptr;
    OptionSide* bottom = nullptr;
    int32_t offset = 0;
};

void dump_OptionsList(const OptionsList& options);

struct PixAndByteOperations {
    static int getBitPerPix(uint32_t composition);
    // Bytes of a line of pixels; 64 bits, as the pixels come from the area the front end set.
    static int64_t pxu2Byte(uint32_t composition, int64_t pixels);
};

class Driver {
public:
    explicit Driver(const char* saneName);
    // With the scanner given, for tests and the simulated scanner.
    Driver(const char* saneName, std::unique_ptr<ScannerAccess> scanner);
    virtual ~Driver();

    SANE_Status open();
    void close();
    const SANE_Option_Descriptor* get_option_descriptor(int n);
    SANE_Status control_option(int n, SANE_Action action, void* value, int* info);
    SANE_Status get_parameters(SANE_Parameters* parameters);
    SANE_Status start();
    SANE_Status read(unsigned char* buffer, int maxLength, int& length);
    void cancel();

    // Info flags kept between control_option calls made without an info word.
    void setStoredFlags(int flags) { m_storedFlags |= flags; }
    void resetStoredFlags() { m_storedFlags = 0; }
    int getStoredFlags() const { return m_storedFlags; }

    int64_t getCurrentPixelsPerLine() const;
    int64_t getCurrentLines() const;
    int64_t getCurrentBytesPerLine() const;
    int getCurrentFiller() const;

    void reload_main_backend_params();
    uint32_t getResolutions(bool adf, uint32_t composition) const;
    // False for a value that is not an offered resolution.
    bool calculateResolutionAndGetResultScale(const uint32_t& requested, const unsigned& set, unsigned& scaleX,
                                              unsigned& scaleY, uint32_t& deviceX, uint32_t& deviceY);

    const VelmoraFramework::VSIPSDK::VSIPParameters& parameters() const { return m_parameters; }
    const VelmoraFramework::VSIPSDK::VSIPCapabilities& capabilities() const { return m_capabilities; }
    // The area as the front end asked for it: left, top, width, length.
    const VelmoraFramework::VSIPSDK::VSIPFIX* requestedArea() const { return m_requested; }
    int optionCount() const { return static_cast<int>(m_options.size()); }

private:
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    void init_options();
    void delete_options();
    // The teardown of a cancel, when one is pending: drops the chain, then closes the job with
    // m_lock released for the time it waits on the scanner. Called with lock held; holds it again
    // on return.
    void finishCancel(std::unique_lock<std::mutex>& lock);
    // Until no teardown runs; with lock held.
    void waitForTeardown(std::unique_lock<std::mutex>& lock);
    // Starts the teardown thread once; under m_lock.
    void startTeardownThread();
    void teardownLoop();
    SANE_Status startLocked();
    // The frame the front end is told of, from the options as they are now.
    void describeFrame(SANE_Parameters& p) const;

    std::unique_ptr<ScannerAccess> m_device;
    // The handle's state below is used under this lock by the front end's calls and by the
    // teardown thread, which ends a cancelled job as soon as no call is in progress, so that the
    // scanner is free again even when the front end leaves the handle idle after cancel. A
    // teardown releases it while it waits on the scanner; start and close wait for its end.
    std::mutex m_lock;
    bool m_tearingDown = false;
    std::condition_variable m_tornDown;
    // Woken by cancel through an eventfd (a write is async-signal-safe); -1 when none could be made.
    const int m_wake;
    std::atomic<bool> m_stopTeardown{false};
    std::thread m_teardown;
    // The frame of the scan in progress, as its first start described it.
    SANE_Parameters m_frame;
    StreamImageProcItem* m_head = nullptr;  // one of the items below, or the device's; never deleted here
    std::unique_ptr<Turner> m_turner;
    std::unique_ptr<Trimmer> m_trimmer;
    // Set by cancel, which may run in a signal handler or another thread without the lock.
    std::atomic<bool> m_cancelPending{false};
    std::vector<std::unique_ptr<Option>> m_owned;  // every option, listed or not
    std::vector<Option*> m_options;                // in SANE option order
    OptionsList m_list;
    int32_t m_startCount = 0;
    VelmoraFramework::VSIPSDK::VSIPParameters m_parameters;
    VelmoraFramework::VSIPSDK::VSIPCapabilities m_capabilities;
    VelmoraFramework::VSIPSDK::VSIPFIX m_requested[4];
    std::vector<TPageFormat> m_pageFormats;
    int m_storedFlags = 0;
};

}  // namespace SANEBackendVMFP
