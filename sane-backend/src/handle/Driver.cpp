/*
 * Holds the options and scan parameters of one SANE handle and runs jobs through a ScannerAccess,
 * a Device unless one is passed in. open loads capabilities and builds the options;
 * reload_main_backend_params turns option values into protocol parameters; start builds a chain of
 * the device, an optional Trimmer and an optional Turner; read pulls bytes from the chain's head.
 * m_lock guards the chain, frame and parameters. cancel only sets flags and writes an eventfd.
 * finishCancel, run by the front end's next call or by a teardown thread the eventfd wakes, drops
 * the chain and cancels the device with the lock released. The teardown flags make start and close
 * wait until that work ends.
 */
#include "vf/sane/Driver.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "vf/Logger/SLogger.h"
#include "vf/sane/Cutter.h"
#include "vf/sane/Device.h"
#include "vf/sane/Trimmer.h"
#include "vf/sane/Turner.h"
#include "vf/sane/dump.h"
#include "vf/sane/option/Option.h"
#include "vf/sane/option/OptionDocSource.h"
#include "vf/sane/option/OptionImageComposition.h"
#include "vf/sane/option/OptionPageFormat.h"
#include "vf/sane/utils/ConfigParser.h"

namespace SANEBackendVMFP {

using namespace VelmoraFramework::VSIPSDK;
using VelmoraFramework::VFString;

namespace {
const char kCategory[] = "driver";

// The test relies on the composition values up to RGB being the known modes; any larger value is
// refused by start.
bool KnownComposition(uint32_t c) { return c <= VSIPParamImageComposition::RGB; }

int64_t Clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : (v > high ? high : v); }
}  // namespace

// Every mode other than RGB and GRAY, lineart and halftone included, counts as 1 bit per pixel.
int PixAndByteOperations::getBitPerPix(uint32_t composition) {
    if (composition == VSIPParamImageComposition::RGB) return 24;
    if (composition == VSIPParamImageComposition::GRAY) return 8;
    return 1;
}

int64_t PixAndByteOperations::pxu2Byte(uint32_t composition, int64_t pixels) {
    if (composition == VSIPParamImageComposition::RGB) return 3 * pixels;
    if (composition == VSIPParamImageComposition::GRAY) return pixels;
    // One-bit lines are rounded up to whole bytes: 2481 pixels take 311 bytes.
    return (pixels + 7) / 8;
}

SANE_Status CopyStatusText(const char* text, char* buffer) {
    // With a null buffer nothing is written; with a null or empty text the buffer becomes an empty
    // string. The result is GOOD in all cases.
    if (buffer == nullptr) return SANE_STATUS_GOOD;
    if (text == nullptr || text[0] == '\0') {
        buffer[0] = '\0';
        return SANE_STATUS_GOOD;
    }
    const size_t size = std::strlen(buffer);
    if (size == 0) return SANE_STATUS_GOOD;
    const size_t n = std::min(size - 1, std::strlen(text));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return SANE_STATUS_GOOD;
}

SANE_Status ScannerAccess::start(const VSIPParameters&, unsigned, unsigned, Cutter* cutter, const PageGeometry&) {
    // The caller hands the cutter over, so it is deleted here even though nothing is started.
    delete cutter;
    return SANE_STATUS_UNSUPPORTED;
}

Driver::Driver(const char* saneName) : Driver(saneName, std::unique_ptr<ScannerAccess>(new Device(saneName))) {}

Driver::Driver(const char*, std::unique_ptr<ScannerAccess> scanner)
    : m_device(std::move(scanner)), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::memset(&m_frame, 0, sizeof m_frame);
}

Driver::~Driver() {
    if (m_teardown.joinable()) {
        // The stop flag is stored before the wake-up, so the woken thread returns instead of
        // tearing down.
        m_stopTeardown.store(true, std::memory_order_release);
        const uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) < 0) {
            // The counter is full: the thread is awake anyway.
        }
        m_teardown.join();
    }
    if (m_wake >= 0) ::close(m_wake);
    // The chain's items go before the device they read from.
    m_head = nullptr;
    m_trimmer.reset();
    m_turner.reset();
    delete_options();
    // The device is closed last, after the options that were built from its capabilities.
    if (m_device) m_device->close();
}

void Driver::delete_options() {
    // m_options holds borrowed pointers and m_owned owns the objects. Resetting m_list clears its
    // pointers, so docSource being null means no options exist.
    m_options.clear();
    m_owned.clear();
    m_list = OptionsList();
}

SANE_Status Driver::open() {
    const SANE_Status status = m_device->open(m_capabilities);
    if (status != SANE_STATUS_GOOD) return status;
    // Options are built only after capabilities are loaded, because their ranges come from
    // m_capabilities.
    init_options();
    m_parameters.orientation = VSIPDocOrientation::SIDEWAYS;
    // Sideways orientation is the default, and the timeout protocol is switched on only when the
    // scanner offers it.
    if (m_capabilities.timeoutProtocol) m_parameters.timeoutProtocol = true;
    return SANE_STATUS_GOOD;
}

void Driver::close() {
    // Takes the lock, finishes any pending cancel, and waits for a teardown in progress, so the
    // device is never closed while it is being cancelled.
    std::unique_lock<std::mutex> lock(m_lock);
    finishCancel(lock);
    waitForTeardown(lock);
    m_device->close();
}

void Driver::startTeardownThread() {
    // Only one thread is started, lazily from start, and none starts when no eventfd was made.
    if (m_teardown.joinable() || m_wake < 0) return;
    // The thread takes no signal: the front end's handlers run on its own threads.
    sigset_t all, before;
    sigfillset(&all);
    // A new thread inherits the caller's mask, so every signal is blocked just for the creation
    // and the caller's mask is then restored.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        m_teardown = std::thread(&Driver::teardownLoop, this);
    } catch (const std::system_error&) {
        // Without the thread, a cancel is finished by the front end's next start, read or close.
        VF_LOG(kCategory, 4, "no teardown thread: a cancelled job ends at the next call");
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Driver::teardownLoop() {
    for (;;) {
        pollfd p = {m_wake, POLLIN, 0};
        // An interrupted poll is retried; any other error ends the thread.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        uint64_t count = 0;
        // Reading resets the counter; EAGAIN means it was already drained, and the loop goes on.
        if (::read(m_wake, &count, sizeof count) < 0 && errno != EAGAIN) return;
        if (m_stopTeardown.load(std::memory_order_acquire)) return;
        std::unique_lock<std::mutex> lock(m_lock);
        // When no cancel is pending, finishCancel returns at once, so a spurious wake-up costs one
        // lock.
        finishCancel(lock);
    }
}

void Driver::init_options() {
    delete_options();
    VF_LOG(kCategory, 1, "[init_options] start");
    ConfigParser::hwoption_set_t hw;
    // The set is zeroed so that found stays false when the configuration has nothing for this
    // model, and the configured sets then stay 0.
    std::memset(&hw, 0, sizeof hw);
    uint32_t configuredResolutions = 0, configuredCompositions = 0;
    std::set<VFString> formatNames;
    const VFString model = m_device->model();
    ConfigParser::load_options(model.c_str(), &hw);
    if (hw.found) {
        VF_LOG(kCategory, 1, "[init_options] model <%s> find in config file", model.c_str());
        configuredResolutions = ConfigParser::getResolutions(hw.resolutionText);
        configuredCompositions = ConfigParser::getComposition(hw.compositionText);
        ConfigParser::getPageFormatsSet(hw.pageFormatText, formatNames);
    }

    // Records ownership and returns the same pointer, so each new option can be cast and stored in
    // one expression.
    auto own = [this](Option* o) {
        m_owned.emplace_back(o);
        return o;
    };
    m_list.preview = static_cast<OptionPreview*>(own(new OptionPreview));
    m_list.imageComposition = static_cast<OptionImageComposition*>(
        own(new OptionImageComposition(m_capabilities.imageCompositions, configuredCompositions)));
    m_list.resolution = static_cast<OptionResolution*>(
        own(new OptionResolution(AllResolutions(m_capabilities), configuredResolutions)));
    m_list.left = static_cast<OptionSide*>(own(new OptionSide));
    m_list.right = static_cast<OptionSide*>(own(new OptionSide));
    m_list.top = static_cast<OptionSide*>(own(new OptionSide));
    m_list.bottom = static_cast<OptionSide*>(own(new OptionSide));
    // The order matters: docSource needs preview, and pageFormat needs the four sides and
    // docSource. The setPageFormat calls then close the links back to pageFormat.
    m_list.docSource = static_cast<OptionDocSource*>(own(new OptionDocSource(m_capabilities, m_list.preview)));
    m_list.pageFormat = static_cast<OptionPageFormat*>(own(new OptionPageFormat(
        m_list.left, m_list.right, m_list.top, m_list.bottom, m_capabilities, m_list.docSource, formatNames)));
    m_list.docSource->setPageFormat(m_list.pageFormat);
    for (OptionSide* side : {m_list.left, m_list.right, m_list.top, m_list.bottom}) side->setPageFormat(m_list.pageFormat);

    const bool hasADF = (m_capabilities.sourceTypes & VSIPCapsSourceType::ADF) != 0;
    const bool hasFlatbed = (m_capabilities.sourceTypes & VSIPCapsSourceType::kFlatbed) != 0;
    const bool hasMultipleDocSources = hasADF && hasFlatbed;
    VF_LOG(kCategory, 1, "[init_options] hasADF=%d", hasADF ? 1 : 0);
    VF_LOG(kCategory, 1, "[init_options] hasMultipleDocSources=%d", hasMultipleDocSources ? 1 : 0);
    // A feeder-only scanner has no glass to preview, so preview is disabled.
    if (hasADF && !hasFlatbed) m_list.preview->disable();

    // The count is option 0 and is set after all pushes, so it includes itself: 12 options with
    // docSource listed, 11 without.
    OptionCount* count = new OptionCount;
    m_owned.emplace_back(count);
    m_options.reserve(32);
    m_options.push_back(count);
    m_options.push_back(m_list.preview);
    m_options.push_back(own(new OptionGroup("Image Quality")));
    m_options.push_back(m_list.imageComposition);
    m_options.push_back(m_list.resolution);
    m_options.push_back(own(new OptionGroup("Scan Area")));
    // The source option is listed only when both feeder and flatbed exist, though it is always
    // built and used.
    if (hasMultipleDocSources) m_options.push_back(m_list.docSource);
    m_options.push_back(m_list.pageFormat);
    m_options.push_back(m_list.left);
    m_options.push_back(m_list.top);
    m_options.push_back(m_list.right);
    m_options.push_back(m_list.bottom);
    count->setCount(static_cast<int>(m_options.size()));

    m_pageFormats.clear();
    // If the list cannot be loaded, only A4 and a custom entry are offered.
    if (!PageFromats::getPageFormatList(m_pageFormats)) {
        m_pageFormats.clear();
        m_pageFormats.push_back({210, 297, 9921, 14031, "a4", "A4"});
        m_pageFormats.push_back({0, 0, 0, 0, "custom", "Custom"});
    }
    VF_LOG(kCategory, 1, "[init_options] exit");
}

const SANE_Option_Descriptor* Driver::get_option_descriptor(int n) {
    // Negative indexes and those past the built list give null.
    if (n < 0 || n >= optionCount()) {
        VF_LOG(kCategory, 4, "[get_option_descriptor] index out of range: %d", n);
        return nullptr;
    }
    return m_options[static_cast<size_t>(n)]->get_descriptor();
}

SANE_Status Driver::control_option(int n, SANE_Action action, void* value, int* info) {
    // Two private negative indexes answer GET only once options exist. -1 writes one byte, 1 for
    // the feeder and 0 otherwise; -2 copies the device's status text into value.
    if ((n == -1 || n == -2) && action == SANE_ACTION_GET_VALUE && m_list.docSource != nullptr) {
        if (value == nullptr) return SANE_STATUS_INVAL;
        if (n == -1) {
            const int adf = m_list.docSource->is_adf() ? 1 : 0;
            *static_cast<unsigned char*>(value) = static_cast<unsigned char>(adf);
            VF_LOG(kCategory, 1, "[control_option] -1: is_adf return %d", adf);
            return SANE_STATUS_GOOD;
        }
        return m_device->status_description(static_cast<char*>(value));
    }
    // Any other negative index, or any action on -1 or -2 besides GET, ends here as UNSUPPORTED.
    if (n < 0 || n >= optionCount()) {
        VF_LOG(kCategory, 4, "[control_option] index out of range: %d", n);
        return SANE_STATUS_UNSUPPORTED;
    }
    Option* option = m_options[static_cast<size_t>(n)];
    // On the feeder, setting the right edge to a listed format's width moves the left edge to
    // centre the sheet. With a feeder 216 mm wide and A4 at 210 mm, the offset is 3, so left
    // becomes 3 and right becomes 213.
    if (action == SANE_ACTION_SET_VALUE && option == m_list.right && m_list.docSource->is_adf()) {
        if (value == nullptr) return SANE_STATUS_INVAL;
        // On the feeder a width that is a listed format's width is centred across the feeder.
        SANE_Int& v = *static_cast<SANE_Int*>(value);
        VF_LOG(kCategory, 0, "Current Page Format : %s", m_list.pageFormat->current());
        for (const TPageFormat& f : m_pageFormats) {
            if (f.width_mm != v) continue;
            // A format wider than the feeder gives a negative offset, which is clamped to 0.
            SANE_Int offset = static_cast<SANE_Int>((static_cast<int64_t>(m_list.docSource->maxWidth_mm()) - v) / 2);
            if (offset < 0) offset = 0;
            SANE_Int leftInfo = 0;
            m_list.left->control(SANE_ACTION_SET_VALUE, &offset, &leftInfo);
            // info is or-ed into, not overwritten, and tells the front end to reload because left
            // changed too.
            if (info != nullptr) *info |= leftInfo | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_INEXACT;
            v += offset;
            VF_LOG(kCategory, 0, "New Width value : %d", v);
            break;
        }
    }
    // Every action, with the value as adjusted above, then goes to the option itself.
    return option->control(action, value, info);
}

void Driver::reload_main_backend_params() {
    VF_LOG(kCategory, 1, "[get_main_backend_params] start");
    // Without options, m_parameters keep their previous values.
    if (m_list.docSource == nullptr) return;
    m_parameters.imageComposition = m_list.imageComposition->bv();
    m_parameters.sourceType = m_list.docSource->sourceType;
    const int64_t maxWmm = m_list.docSource->maxWidth_mm(), maxLmm = m_list.docSource->maxLength_mm();
    const int64_t maxW = mm_to_pxu(static_cast<int>(maxWmm)), maxL = mm_to_pxu(static_cast<int>(maxLmm));
    // The ranges follow the source while the values stay: the area is held inside the current
    // source here, where it is used.
    const int64_t l = Clamp(m_list.left->bv(), 0, maxWmm), r = Clamp(m_list.right->bv(), 0, maxWmm);
    const int64_t t = Clamp(m_list.top->bv(), 0, maxLmm), b = Clamp(m_list.bottom->bv(), 0, maxLmm);
    int64_t top = 0;
    const bool preview = m_list.preview->bv();
    if (!preview) {
        VF_LOG(kCategory, 1, "[get_main_backend_params] ---  ACQUIRE mode ----");
        m_parameters.resolutionX = m_parameters.resolutionY = static_cast<uint32_t>(m_list.resolution->bv());
        // Swapped edges are allowed: left 150 and right 50 give a width of 100 and an offset of
        // 50.
        m_parameters.width = UnitsToFix(mm_to_pxu(static_cast<int>(std::llabs(r - l))));
        m_parameters.length = UnitsToFix(mm_to_pxu(static_cast<int>(std::llabs(b - t))));
        m_parameters.offsetX = UnitsToFix(mm_to_pxu(static_cast<int>(l < r ? l : r)));
        top = t < b ? t : b;
    } else {
        VF_LOG(kCategory, 1, "[get_main_backend_params] --- PREVIEW mode --- ");
        // Preview scans the whole source at 75 dpi from offset zero, whatever the sides say.
        m_parameters.resolutionX = m_parameters.resolutionY = VSIPParamResolution::_75;
        m_parameters.width = UnitsToFix(maxW);
        m_parameters.length = UnitsToFix(maxL);
        m_parameters.offsetX = VSIPFIX();
    }
    m_parameters.offsetY = UnitsToFix(mm_to_pxu(static_cast<int>(top)));
    // m_requested keeps the area as asked, before any minimum-size enlargement: offsetX, offsetY,
    // width, length. describeFrame and the trimmer read it.
    m_requested[0] = m_parameters.offsetX;
    m_requested[1] = m_parameters.offsetY;
    m_requested[2] = m_parameters.width;
    m_requested[3] = m_parameters.length;
    if (!preview) {
        // Each axis references its requested and actual size and offset, so one loop enlarges
        // width and length alike.
        struct Axis {
            int64_t mm, max;
            VSIPFIX &requestedSize, &size, &requestedOffset, &offset;
        } axes[] = {
            {std::llabs(r - l), maxW, m_requested[2], m_parameters.width, m_requested[0], m_parameters.offsetX},
            {std::llabs(b - t), maxL, m_requested[3], m_parameters.length, m_requested[1], m_parameters.offsetY},
        };
        for (Axis& a : axes) {
            // The requested size is at least 1 mm, so an area of zero width still asks for a 1 mm
            // strip.
            a.requestedSize = UnitsToFix(mm_to_pxu(static_cast<int>(a.mm < 1 ? 1 : a.mm)));
            // An area already at the minimum leaves the size unchanged, and with it the offset, so
            // start builds no trimmer for this axis.
            if (FixToUnits(a.requestedSize) >= kMinimumScanUnits) continue;
            a.size = kMinimumScanFix;
            // The enlarged area stays on the glass.
            if (a.max >= kMinimumScanUnits && a.max - kMinimumScanUnits < FixToUnits(a.requestedOffset))
                a.offset = UnitsToFix(a.max - kMinimumScanUnits);
        }
    }
    VF_LOG(kCategory, 1, "[get_main_backend_params] exit");
}

SANE_Status Driver::get_parameters(SANE_Parameters* p) {
    if (p == nullptr) return SANE_STATUS_INVAL;
    // Never waits on the scanner: a cancelled job is torn down elsewhere, without this lock.
    std::lock_guard<std::mutex> lock(m_lock);
    // During a scan: the frame being delivered; option changes apply from the next job.
    if (m_head != nullptr && !m_cancelPending.load(std::memory_order_acquire)) {
        *p = m_frame;
        return SANE_STATUS_GOOD;
    }
    // Outside a scan, or with a cancel pending, the answer is computed from the current options,
    // as the next start will use them.
    reload_main_backend_params();
    describeFrame(*p);
    dump_SANE_Parameters(*p);
    dump_OptionsList(m_list);
    return SANE_STATUS_GOOD;
}

void Driver::describeFrame(SANE_Parameters& parameters) const {
    SANE_Parameters* p = &parameters;
    // The unknown mode cannot be scanned (start refuses it); it is described as colour throughout.
    const uint32_t composition =
        KnownComposition(m_parameters.imageComposition) ? m_parameters.imageComposition : VSIPParamImageComposition::RGB;
    // The frame is built from m_requested, the area asked for rather than the enlarged scanned
    // one, so it matches what the trimmer hands out.
    const int64_t pixels = UnitsToPixels(FixToUnits(m_requested[2]), m_parameters.resolutionX);
    const int64_t lines = UnitsToPixels(FixToUnits(m_requested[3]), m_parameters.resolutionY);
    p->pixels_per_line = static_cast<SANE_Int>(pixels);
    p->lines = static_cast<SANE_Int>(lines);
    // A 1-bit line of 2550 pixels is described as 319 bytes.
    p->bytes_per_line = static_cast<SANE_Int>(PixAndByteOperations::pxu2Byte(composition, pixels));
    p->last_frame = SANE_TRUE;
    if (composition == VSIPParamImageComposition::GRAY) {
        p->format = SANE_FRAME_GRAY;
        p->depth = 8;
    } else if (composition == VSIPParamImageComposition::LINEART || composition == VSIPParamImageComposition::HALF_TONE) {
        p->format = SANE_FRAME_GRAY;
        p->depth = 1;
    } else {
        p->format = SANE_FRAME_RGB;
        p->depth = 8;
    }
}

// These read m_parameters, the possibly enlarged area at whatever resolution m_parameters holds at
// the time, requested or device.
int64_t Driver::getCurrentPixelsPerLine() const {
    return UnitsToPixels(FixToUnits(m_parameters.width), m_parameters.resolutionX);
}

int64_t Driver::getCurrentLines() const { return UnitsToPixels(FixToUnits(m_parameters.length), m_parameters.resolutionY); }

int64_t Driver::getCurrentBytesPerLine() const {
    return PixAndByteOperations::pxu2Byte(m_parameters.imageComposition, getCurrentPixelsPerLine());
}

int Driver::getCurrentFiller() const {
    const uint32_t c = m_parameters.imageComposition;
    // The padding byte is 0 for the 1-bit modes and 255 for gray and colour.
    return c == VSIPParamImageComposition::LINEART || c == VSIPParamImageComposition::HALF_TONE ? 0 : 255;
}

uint32_t Driver::getResolutions(bool adf, uint32_t composition) const {
    return ResolutionSetFor(m_capabilities, adf, composition);
}

bool Driver::calculateResolutionAndGetResultScale(const uint32_t& requested, const unsigned& set, unsigned& scaleX,
                                                  unsigned& scaleY, uint32_t& deviceX, uint32_t& deviceY) {
    ResolutionChoice choice;
    const bool ok = ChooseResolution(requested, set, choice);
    scaleX = choice.scaleX;
    scaleY = choice.scaleY;
    deviceX = choice.deviceX;
    deviceY = choice.deviceY;
    return ok;
}

SANE_Status Driver::start() {
    // A finished cancel and teardown come first, so that a new job never overlaps the scanner's
    // abort of the old one.
    std::unique_lock<std::mutex> lock(m_lock);
    finishCancel(lock);
    waitForTeardown(lock);
    startTeardownThread();
    SANE_Status status = startLocked();
    // A cancel that came while the start ran wins over how the start ended.
    if (m_cancelPending.load(std::memory_order_acquire)) {
        finishCancel(lock);
        status = SANE_STATUS_CANCELLED;
    }
    return status;
}

SANE_Status Driver::startLocked() {
    // m_startCount counts starts within one job, and each failure sets it back to 0 so that the
    // next start begins a new job.
    ++m_startCount;
    VF_LOG(kCategory, 1, "[start] m_startCount = %d", m_startCount);
    if (m_list.docSource == nullptr) {
        m_startCount = 0;
        return SANE_STATUS_INVAL;
    }
    // A later start with a chain is the feeder's next page: the head's startPage asks the device,
    // and the device's status, for example NO_DOCS, ends the batch.
    if (m_startCount > 1 && m_head != nullptr) {
        // The feeder's next page; the device's status tells whether there is one.
        m_head->startPage();
        return m_device->saneStatus();
    }
    m_startCount = 1;
    VF_LOG(kCategory, 1, "START FROM THE BEGINING");
    // The previous chain is dropped before reload_main_backend_params rewrites the parameters it
    // was built from.
    m_head = nullptr;
    m_trimmer.reset();
    m_turner.reset();
    reload_main_backend_params();
    // The error text refers to an unknown mode, which describeFrame would otherwise report as
    // colour.
    if (!KnownComposition(m_parameters.imageComposition)) {
        VF_LOG(kCategory, 4, "[start] the device offers no colour mode");
        m_startCount = 0;
        return SANE_STATUS_INVAL;
    }
    const uint32_t composition = m_parameters.imageComposition;
    // The frame is captured under the lock, and get_parameters returns this copy until the job
    // ends.
    describeFrame(m_frame);
    // These are taken before the device resolution replaces the requested one below, so they are
    // at the requested resolution.
    const int64_t requestedBpl = getCurrentBytesPerLine(), requestedLines = getCurrentLines();
    const uint32_t requestedX = m_parameters.resolutionX, requestedY = m_parameters.resolutionY;
    const uint32_t set = getResolutions(m_list.docSource->is_adf(), composition);
    VF_LOG(kCategory, 1, "requestedResolutionX=%u requestedResolutionY=%u", requestedX, requestedY);
    unsigned scaleX = 1, scaleY = 1;
    // These defaults are overwritten by whatever ChooseResolution returns.
    uint32_t deviceX = 300, deviceY = 300;
    if (!calculateResolutionAndGetResultScale(requestedX, set, scaleX, scaleY, deviceX, deviceY)) {
        m_startCount = 0;
        return SANE_STATUS_INVAL;
    }
    VF_LOG(kCategory, 1, "deviceResolutionX=%u deviceResolutionY=%u", deviceX, deviceY);
    m_parameters.resolutionX = deviceX;
    m_parameters.resolutionY = deviceY;

    // The scanned area differs from the requested one when the minimum size enlarged it; the
    // cutter then delivers the scanned area at the requested resolution and a trimmer cuts the
    // request out of it. The chain: the device, the trimmer, the turner of a long-edge duplex.
    const bool trim = m_requested[2] != m_parameters.width || m_requested[3] != m_parameters.length;
    PageGeometry page;
    if (trim) {
        // When trimming, the page is the enlarged scanned area at the requested resolution;
        // otherwise it is exactly the requested frame.
        page.pixels = UnitsToPixels(FixToUnits(m_parameters.width), requestedX);
        page.lines = UnitsToPixels(FixToUnits(m_parameters.length), requestedY);
        page.bytesPerLine = PixAndByteOperations::pxu2Byte(composition, page.pixels);
    } else {
        page.pixels = UnitsToPixels(FixToUnits(m_requested[2]), requestedX);
        page.lines = requestedLines;
        page.bytesPerLine = requestedBpl;
    }
    page.resolutionX = requestedX;
    page.resolutionY = requestedY;
    // The cutter reads lines of getCurrentPixelsPerLine pixels, now at the device resolution set
    // above, and writes lines of page.bytesPerLine.
    Cutter* cutter = new Cutter(static_cast<unsigned long>(page.bytesPerLine),
                                static_cast<unsigned long>(getCurrentPixelsPerLine()),
                                PixAndByteOperations::getBitPerPix(composition), static_cast<int>(scaleX),
                                static_cast<int>(scaleY), static_cast<unsigned>(getCurrentFiller()));
    StreamImageProcItem* last = m_device->stream();
    // A scanner access without a stream item cannot feed a chain; the cutter was never handed on,
    // so it is deleted here.
    if (last == nullptr) {
        delete cutter;
        m_startCount = 0;
        return SANE_STATUS_UNSUPPORTED;
    }
    // Device::start takes the cutter, and it deletes the cutter itself when it fails before
    // opening a session.
    const SANE_Status status = m_device->start(m_parameters, scaleX, scaleY, cutter, page);
    VF_LOG(kCategory, 1, "WxH: requested: %sx%s actual: %sx%s", m_requested[2].toString().c_str(),
           m_requested[3].toString().c_str(), m_parameters.width.toString().c_str(),
           m_parameters.length.toString().c_str());
    if (status != SANE_STATUS_GOOD) {
        // No job: the next start is a first one again, whether or not the front end cancels.
        m_startCount = 0;
        return status;
    }
    if (trim) {
        // The window's position is the difference between the requested and scanned offsets in
        // pixels: an offset pulled back from 950 to 900 units leaves the window 50 units in.
        const int64_t left = UnitsToPixels(FixToUnits(m_requested[0]), requestedX) -
                             UnitsToPixels(FixToUnits(m_parameters.offsetX), requestedX);
        const int64_t top = UnitsToPixels(FixToUnits(m_requested[1]), requestedY) -
                            UnitsToPixels(FixToUnits(m_parameters.offsetY), requestedY);
        const int64_t width = UnitsToPixels(FixToUnits(m_requested[2]), requestedX);
        const int64_t height = UnitsToPixels(FixToUnits(m_requested[3]), requestedY);
        // The window stays inside the scanned page.
        const int64_t x = Clamp(left, 0, page.pixels - width < 0 ? 0 : page.pixels - width);
        const int64_t y = Clamp(top, 0, page.lines - height < 0 ? 0 : page.lines - height);
        m_trimmer.reset(new Trimmer(static_cast<unsigned long>(x), static_cast<unsigned long>(y),
                                    static_cast<unsigned long>(width), static_cast<unsigned long>(height), last));
        last = m_trimmer.get();
    }
    // A back side is turned after the trimming: the window lies where the scanner saw it.
    if (m_list.docSource->is_longEgde()) {
        m_turner.reset(new Turner(last));
        last = m_turner.get();
    }
    VF_LOG(kCategory, 1, "Driver::start() needTotalBytes = %d", static_cast<int>(requestedBpl * requestedLines));
    m_head = last;
    // Page 1 of the job is started on the chain now; later pages follow through startPage in
    // startLocked.
    m_head->startPage();
    return status;
}

SANE_Status Driver::read(unsigned char* buffer, int maxLength, int& length) {
    VF_LOG(kCategory, 1, "");
    // Every answer but GOOD carries no data.
    length = 0;
    if (maxLength < 0) return SANE_STATUS_INVAL;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_cancelPending.load(std::memory_order_acquire)) {
        finishCancel(lock);
        return SANE_STATUS_CANCELLED;
    }
    // With no chain there is no job, and the read reports CANCELLED.
    if (m_head == nullptr) return SANE_STATUS_CANCELLED;
    size_t bytes = 0;
    const StreamImageProcItem::StreamStatus status = m_head->read(buffer, static_cast<size_t>(maxLength), bytes);
    // A cancel that came while the read ran wins over what it read.
    if (m_cancelPending.load(std::memory_order_acquire)) {
        finishCancel(lock);
        return SANE_STATUS_CANCELLED;
    }
    length = static_cast<int>(bytes);
    switch (status) {
        case StreamImageProcItem::STREAM_GOOD:
            return SANE_STATUS_GOOD;
        case StreamImageProcItem::STREAM_EOF:
            return SANE_STATUS_EOF;
        case StreamImageProcItem::STREAM_DEVICE_STATUS:
            // The device status explains the stop, for example JAMMED or NO_DOCS.
            return m_device->saneStatus();
        default:
            return SANE_STATUS_IO_ERROR;
    }
}

// Only flags and a wake-up: a front end may call this from a signal handler or another thread
// while a read runs. The job is closed and the chain dropped by the teardown thread as soon as no
// call of the front end is in progress, or by the front end's next call, whichever comes first.
// The session's flag goes first: a teardown that takes the pending flag then always finds it set,
// and one that ran before clears it again at the next call, so that no flag outlives its cancel
// into the next job.
void Driver::cancel() {
    m_device->requestCancel();
    m_cancelPending.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // The counter is full: the thread is awake anyway.
    }
}

void Driver::finishCancel(std::unique_lock<std::mutex>& lock) {
    // The exchange lets only one caller tear down each cancel; every other caller returns at once.
    if (!m_cancelPending.exchange(false, std::memory_order_acq_rel)) return;
    VF_LOG(kCategory, 1, "CANCEL");
    m_startCount = 0;
    // The chain is dropped under the lock before it is released, so a read that follows sees no
    // head and reports CANCELLED.
    m_head = nullptr;
    m_trimmer.reset();
    m_turner.reset();
    // The scanner's part waits on the scanner (ABORT, RELEASE): without the lock, so that
    // parameters and options answer meanwhile. One teardown at a time.
    waitForTeardown(lock);
    m_tearingDown = true;
    lock.unlock();
    m_device->cancel();
    lock.lock();
    m_tearingDown = false;
    // The flag is cleared under the lock, and waiters in start, close and other teardowns are
    // woken.
    m_tornDown.notify_all();
}

void Driver::waitForTeardown(std::unique_lock<std::mutex>& lock) {
    // The predicate is rechecked after each wake, so spurious wake-ups wait again.
    m_tornDown.wait(lock, [this] { return !m_tearingDown; });
}

void dump_OptionsList(const OptionsList& o) {
    const char kDump[] = "dump";
    // Before options are built there is nothing to log.
    if (o.preview == nullptr) return;
    VF_LOG(kDump, 1, "Scanning Option List:----------------");
    VF_LOG(kDump, 1, "OptionPreview:                  %s", o.preview->bv() ? "Yes" : "No");
    VF_LOG(kDump, 1, "OptionResolution:               %s", VSIPParamResolution::toString(static_cast<uint32_t>(o.resolution->bv())));
    VF_LOG(kDump, 1, "OptionImageComposition:         %s", VSIPParamImageComposition::toString(o.imageComposition->bv()));
    VF_LOG(kDump, 1, "OptionDocSource:                %s", VSIPParamSourceType::toString(o.docSource->sourceType));
    VF_LOG(kDump, 1, "OptionPageFormat:               %s", o.pageFormat->current());
    VF_LOG(kDump, 1, "OptionSide left:                %d", o.left->bv());
    VF_LOG(kDump, 1, "OptionSide right:               %d", o.right->bv());
    VF_LOG(kDump, 1, "OptionSide top:                 %d", o.top->bv());
    VF_LOG(kDump, 1, "OptionSide bottom:              %d", o.bottom->bv());
    VF_LOG(kDump, 1, "offset:                         %d", o.offset);
    VF_LOG(kDump, 1, "-------------------------------------");
}

}  // namespace SANEBackendVMFP
