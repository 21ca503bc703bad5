#include "Common/Inner/SDeviceImpl.h"

#include <typeinfo>

#include "vf/Logger/SLogger.h"
#include "vf/SThread.h"

namespace VelmoraFramework {
namespace Common {
namespace Inner {

namespace {

const char* const kCategory = "VF_CMN_DEVICE";

// Asked for once: these lines run on every transfer.
const Logger::SLogger& Log() {
    static const Logger::SLogger logger = Logger::SLogger::GetInstance(kCategory);
    return logger;
}

// A port call with no time-out of its own waits 5 s plus 1 ms for every 50 bytes.
uint32_t AutomaticTimeout(uint32_t portion) {
    return portion / 50 + 5000;
}

// Most ranges handed to the port in one gathered write.
const unsigned int kMaxPieces = 16;

uint32_t AtMost(uint32_t value, uint32_t limit) {
    return value < limit ? value : limit;
}

// Sums the range sizes; false when a range has no data behind a size or the sum does not fit
// the 32-bit counts the callers get back.
bool SumRanges(const SConstByteRange* ranges, unsigned int count, uint64_t& sum) {
    sum = 0;
    if (count != 0 && ranges == nullptr) return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (ranges[i].data == nullptr && ranges[i].size != 0) return false;
        sum += ranges[i].size;
    }
    return sum <= UINT32_MAX;
}

}  // namespace

SDeviceImpl::SDeviceImpl()
    : m_port(nullptr), m_corrupted(false), m_callback(nullptr), m_callbackIsEmpty(false) {
    resetSettings();
}

SDeviceImpl::~SDeviceImpl() {
    close();
}

void SDeviceImpl::resetSettings() {
    m_writeCommandTimeout = ISDeviceInfo::kDefaultWriteCommandTimeout;
    m_readCommandTimeout = ISDeviceInfo::kDefaultReadCommandTimeout;
    m_betweenWriteAndReadPause = ISDeviceInfo::kDefaultBetweenWriteAndReadPause;
    m_wholeTimeout = ISDeviceInfo::kDefaultWholeTimeout;
    m_errorRetryPause = ISDeviceInfo::kDefaultErrorRetryPause;
    m_errorRetryCount = ISDeviceInfo::kDefaultErrorRetryCount;
    m_dataPortionSize = ISDeviceInfo::kDefaultDataPortionSize;
}

bool SDeviceImpl::isOpened() const {
    return m_corrupted || (m_port != nullptr && m_port->isOpened());
}

SDeviceRes::E SDeviceImpl::open(const ISDeviceInfo& info) {
    if (isOpened()) return SDeviceRes::SUCCESS;
    // Portions of 0 bytes would never move anything.
    if (info.dataPortionSize == 0) {
        VF_LOG_TO(Log(), 0, "DEVICE OPEN: data portion size 0 refused");
        return SDeviceRes::MISUSE;
    }
    // A port that is no longer open is given back before a new one is made.
    if (m_port != nullptr) innerClose(false);

    ISDevicePort* port = info.createPort();
    if (port == nullptr) return SDeviceRes::UNKNOWN;
    m_port = port;

    m_writeCommandTimeout = info.writeCommandTimeout;
    m_readCommandTimeout = info.readCommandTimeout;
    m_betweenWriteAndReadPause = info.betweenWriteAndReadPause;
    m_wholeTimeout = info.wholeTimeout;
    m_errorRetryPause = info.errorRetryPause;
    m_errorRetryCount = info.errorRetryCount;
    m_dataPortionSize = info.dataPortionSize;
    VF_LOG_TO(
        Log(), 0,
        "Open parameters:\n  write timeout (ms): %d\n  read timeout (ms): %d\n  pause between write and read "
        "(ms): %d\n  whole timeout (ms): %d\n  retry pause (ms): %d\n  retry count: %d\n  data portion size "
        "(b): %d",
        m_writeCommandTimeout, m_readCommandTimeout, m_betweenWriteAndReadPause, m_wholeTimeout,
        m_errorRetryPause, m_errorRetryCount, m_dataPortionSize);

    const SDevicePortRes::E result = m_port->open();
    if (result != SDevicePortRes::SUCCESS) {
        close();
        return SDeviceRes::FromPortRes(result);
    }
    return SDeviceRes::SUCCESS;
}

bool SDeviceImpl::innerClose(bool corrupted) {
    if (m_port == nullptr) return true;
    if (corrupted) m_corrupted = true;
    // releasePort destroys the port: forget it first.
    ISDevicePort* port = m_port;
    m_port = nullptr;
    const bool closed = port->close();
    const bool released = port->releasePort();
    resetSettings();
    return released && closed;
}

bool SDeviceImpl::close() {
    const bool result = innerClose(false);
    m_corrupted = false;
    return result;
}

bool SDeviceImpl::usable(SDeviceRes::E& result) const {
    if (m_corrupted) {
        result = SDeviceRes::IO_ERROR;
        return false;
    }
    if (m_port == nullptr || !m_port->isOpened()) {
        result = SDeviceRes::MISUSE;
        return false;
    }
    return true;
}

bool SDeviceImpl::notify(SDevicePortRes::E last, uint32_t done, const Progress& progress, uint32_t elapsed) {
    if (m_callback == nullptr || m_callbackIsEmpty) return true;
    return (*m_callback)(last, done, progress.total, elapsed, progress.wholeTimeout);
}

ISDeviceCallback* SDeviceImpl::setCallback(ISDeviceCallback* callback) {
    ISDeviceCallback* previous = m_callback;
    m_callback = callback;
    m_callbackIsEmpty = callback != nullptr && typeid(*callback) == typeid(SEmptyDeviceCallback);
    return previous;
}

// The callback runs on our thread and may close the device; every port call checks for that.

SDeviceRes::E SDeviceImpl::doWrite(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                                   bool retry, const Progress& progress) {
    written = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    if (count == 0) return SDeviceRes::SUCCESS;

    uint32_t retriesLeft = retry ? m_errorRetryCount : 0;
    unsigned int index = 0;
    uint32_t offset = 0;  // into ranges[index]
    SDevicePortRes::E last = SDevicePortRes::SUCCESS;
    uint32_t reported = 0;

    // Takes moved bytes into account from the current range on; true when every range is done.
    // An empty range is used up by the call that reaches it.
    auto advance = [&](uint32_t moved) {
        written += moved;
        while (index < count) {
            const uint32_t left = ranges[index].size - offset;
            if (moved < left) {
                offset += moved;
                break;
            }
            moved -= left;
            ++index;
            offset = 0;
            if (moved == 0) break;
        }
        return index == count;
    };

    for (;;) {
        const SConstByteRange& range = ranges[index];
        VF_LOG_TO(Log(), 0, "DEVICE WRITE: buffer = %d, remaining size = %d", index, range.size - offset);
        const uint32_t now = progress.stopwatch.elapsed();
        if (now >= progress.wholeTimeout) {
            last = SDevicePortRes::TIMEOUT;
            reported = progress.wholeTimeout;
            break;
        }
        if (!notify(last, written + progress.base, progress, now)) return SDeviceRes::CANCEL;
        if (m_port == nullptr) return SDeviceRes::MISUSE;
        if (last != SDevicePortRes::SUCCESS) SThread::Sleep(m_errorRetryPause);

        // The portion: the rest of this range, then the following ranges as far as they fit, so
        // that a port that gathers sends a header and its payload at once.
        SConstByteRange pieces[kMaxPieces];
        unsigned int pieceCount = 0;
        uint32_t portion = 0;
        for (unsigned int i = index; i < count && pieceCount < kMaxPieces; ++i) {
            if (i != index && portion == m_dataPortionSize) break;
            const uint32_t from = i == index ? offset : 0;
            const uint32_t take = AtMost(ranges[i].size - from, m_dataPortionSize - portion);
            pieces[pieceCount++] = {static_cast<const unsigned char*>(ranges[i].data) + from, take};
            portion += take;
        }
        const uint32_t timeout =
            m_writeCommandTimeout != 0 ? m_writeCommandTimeout : AutomaticTimeout(portion);
        unsigned int moved = 0;
        const SDevicePortRes::E result = m_port->writeGather(pieces, pieceCount, moved, timeout);
        reported = AtMost(progress.stopwatch.elapsed(), progress.wholeTimeout);

        if ((result == SDevicePortRes::SUCCESS || result == SDevicePortRes::TIMEOUT) && moved > portion) {
            VF_LOG_TO(Log(), 0, "DEVICE WRITE: port reported more data than asked, unexpected behavior");
            last = SDevicePortRes::UNKNOWN;
            break;
        }
        if (result == SDevicePortRes::SUCCESS) {
            if (portion != 0 && moved == 0) {
                VF_LOG_TO(Log(), 0, "DEVICE WRITE: port didn't process data, unexpected behavior");
                last = SDevicePortRes::UNKNOWN;
                break;
            }
            last = SDevicePortRes::SUCCESS;
            retriesLeft = retry ? m_errorRetryCount : 0;
            if (advance(moved)) break;
            continue;
        }
        if (result == SDevicePortRes::TIMEOUT) {
            VF_LOG_TO(Log(), 0, "DEVICE WRITE: error: %ts", SDevicePortRes::ToString(result));
            // What the port took before it timed out is on its way to the device: the retry
            // sends only the rest, or the device would see those bytes twice.
            if (moved != 0 && advance(moved)) {
                last = SDevicePortRes::SUCCESS;
                break;
            }
            last = SDevicePortRes::TIMEOUT;
            if (retriesLeft == 0) break;
            --retriesLeft;
            continue;
        }
        VF_LOG_TO(Log(), 0, "DEVICE WRITE: unrecoverable error: %ts", SDevicePortRes::ToString(result));
        if (result == SDevicePortRes::CORRUPTED) innerClose(true);
        last = result;
        break;
    }

    if (!notify(last, written + progress.base, progress, reported)) return SDeviceRes::CANCEL;
    return SDeviceRes::FromPortRes(last);
}

SDeviceRes::E SDeviceImpl::doRead(void* data, unsigned int size, unsigned int& read, bool retry, bool once,
                                  const Progress& progress) {
    read = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    if (data == nullptr && size != 0) return SDeviceRes::MISUSE;

    uint32_t retriesLeft = retry ? m_errorRetryCount : 0;
    SDevicePortRes::E last = SDevicePortRes::SUCCESS;
    uint32_t reported = AtMost(progress.stopwatch.elapsed(), progress.wholeTimeout);
    unsigned char* const buffer = static_cast<unsigned char*>(data);

    while (size != 0) {
        VF_LOG_TO(Log(), 0, "DEVICE READ: remaining size = %d", size - read);
        const uint32_t now = progress.stopwatch.elapsed();
        if (now >= progress.wholeTimeout) {
            last = SDevicePortRes::TIMEOUT;
            reported = progress.wholeTimeout;
            break;
        }
        if (!notify(last, read + progress.base, progress, now)) return SDeviceRes::CANCEL;
        if (m_port == nullptr) return SDeviceRes::MISUSE;
        if (last != SDevicePortRes::SUCCESS) SThread::Sleep(m_errorRetryPause);

        const uint32_t portion = AtMost(size - read, m_dataPortionSize);
        const uint32_t timeout = m_readCommandTimeout != 0 ? m_readCommandTimeout : AutomaticTimeout(portion);
        unsigned int moved = 0;
        const SDevicePortRes::E result = m_port->read(buffer + read, portion, moved, timeout);
        reported = AtMost(now, progress.wholeTimeout);

        if ((result == SDevicePortRes::SUCCESS || result == SDevicePortRes::TIMEOUT) && moved > portion) {
            VF_LOG_TO(Log(), 0, "DEVICE READ: port reported more data than asked, unexpected behavior");
            last = SDevicePortRes::UNKNOWN;
            break;
        }
        if (result == SDevicePortRes::SUCCESS) {
            if (once) {
                read += moved;
                last = SDevicePortRes::SUCCESS;
                break;
            }
            if (moved == 0) {
                VF_LOG_TO(Log(), 0, "DEVICE READ: port returned EOF, unexpected behavior");
                last = SDevicePortRes::UNKNOWN;
                break;
            }
            read += moved;
            retriesLeft = retry ? m_errorRetryCount : 0;
            last = SDevicePortRes::SUCCESS;
            if (read == size) break;
            continue;
        }
        if (result == SDevicePortRes::TIMEOUT) {
            VF_LOG_TO(Log(), 0, "DEVICE READ: error: %ts", SDevicePortRes::ToString(result));
            // Bytes that arrived before the time-out are kept; the retry reads after them
            // instead of over them. A single read is then done: something came.
            read += moved;
            if (read == size || (once && moved != 0)) {
                last = SDevicePortRes::SUCCESS;
                break;
            }
            last = SDevicePortRes::TIMEOUT;
            if (retriesLeft == 0) break;
            --retriesLeft;
            continue;
        }
        VF_LOG_TO(Log(), 0, "DEVICE READ: unrecoverable error: %ts", SDevicePortRes::ToString(result));
        if (result == SDevicePortRes::CORRUPTED) innerClose(true);
        last = result;
        break;
    }

    if (!notify(last, read + progress.base, progress, reported)) return SDeviceRes::CANCEL;
    return SDeviceRes::FromPortRes(last);
}

SDeviceRes::E SDeviceImpl::writeGather(const SConstByteRange* ranges, unsigned int count,
                                       unsigned int& written, bool retry) {
    written = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    uint64_t total = 0;
    if (!SumRanges(ranges, count, total)) return SDeviceRes::MISUSE;
    const SElapser stopwatch;
    const Progress progress{stopwatch, 0, static_cast<uint32_t>(total), m_wholeTimeout};
    return doWrite(ranges, count, written, retry, progress);
}

SDeviceRes::E SDeviceImpl::read(void* data, unsigned int size, unsigned int& read, bool retry) {
    const SElapser stopwatch;
    const Progress progress{stopwatch, 0, size, m_wholeTimeout};
    return doRead(data, size, read, retry, false, progress);
}

SDeviceRes::E SDeviceImpl::readOnce(void* data, unsigned int size, unsigned int& read, bool retry) {
    const SElapser stopwatch;
    const Progress progress{stopwatch, 0, size, m_wholeTimeout};
    return doRead(data, size, read, retry, true, progress);
}

SDeviceRes::E SDeviceImpl::executeGather(const SConstByteRange* ranges, void* answer, unsigned int count,
                                         unsigned int answerSize, unsigned int& read, bool retry) {
    read = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    uint64_t writeTotal = 0;
    if (!SumRanges(ranges, count, writeTotal) || writeTotal + answerSize > UINT32_MAX)
        return SDeviceRes::MISUSE;

    const SElapser stopwatch;
    const uint32_t total = static_cast<uint32_t>(writeTotal + answerSize);
    unsigned int written = 0;
    SDeviceRes::E result =
        doWrite(ranges, count, written, retry, Progress{stopwatch, 0, total, m_wholeTimeout});
    if (result != SDeviceRes::SUCCESS) return result;
    if (written != writeTotal) return SDeviceRes::UNKNOWN;

    SThread::Sleep(m_betweenWriteAndReadPause);

    unsigned int got = 0;
    result = doRead(answer, answerSize, got, retry, false,
                    Progress{stopwatch, static_cast<uint32_t>(writeTotal), total, m_wholeTimeout});
    read = got;
    if (result != SDeviceRes::SUCCESS) return result;
    return got == answerSize ? SDeviceRes::SUCCESS : SDeviceRes::UNKNOWN;
}

bool SDeviceImpl::resetReadBuffer() {
    return m_port != nullptr && m_port->resetReadBuffer();
}

SDeviceRes::E SDeviceImpl::requestOnEndPointZero(unsigned char requestType, unsigned char request,
                                                 unsigned short value, unsigned short index, void* data,
                                                 unsigned short length, unsigned int& transferred,
                                                 unsigned int timeoutMs, bool retry) {
    transferred = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;

    const SElapser stopwatch;
    const Progress progress{stopwatch, 0, length, m_wholeTimeout};
    uint32_t retriesLeft = retry ? m_errorRetryCount : 0;
    SDevicePortRes::E last = SDevicePortRes::SUCCESS;
    uint32_t reported = 0;

    for (;;) {
        const uint32_t now = stopwatch.elapsed();
        if (now >= progress.wholeTimeout) {
            last = SDevicePortRes::TIMEOUT;
            reported = progress.wholeTimeout;
            break;
        }
        if (!notify(last, transferred, progress, now)) return SDeviceRes::CANCEL;
        if (m_port == nullptr) return SDeviceRes::MISUSE;
        if (last != SDevicePortRes::SUCCESS) SThread::Sleep(m_errorRetryPause);

        unsigned int moved = 0;
        const SDevicePortRes::E result =
            m_port->requestOnEndpointZero(requestType, request, value, index, data, length, moved, timeoutMs);
        reported = AtMost(now, progress.wholeTimeout);
        if (result == SDevicePortRes::SUCCESS) {
            if (moved > length) {
                VF_LOG_TO(Log(), 0,
                       "DEVICE EP0 request: port reported more data than asked, unexpected behavior");
                last = SDevicePortRes::UNKNOWN;
                break;
            }
            transferred = moved;
            last = SDevicePortRes::SUCCESS;
            break;
        }
        if (result == SDevicePortRes::TIMEOUT) {
            VF_LOG_TO(Log(), 0, "DEVICE EP0 request: error: %ts", SDevicePortRes::ToString(result));
            last = SDevicePortRes::TIMEOUT;
            if (retriesLeft == 0) break;
            --retriesLeft;
            continue;
        }
        VF_LOG_TO(Log(), 0, "DEVICE EP0 request: unrecoverable error: %ts",
               SDevicePortRes::ToString(result));
        if (result == SDevicePortRes::CORRUPTED) innerClose(true);
        last = result;
        break;
    }

    if (!notify(last, transferred, progress, reported)) return SDeviceRes::CANCEL;
    return SDeviceRes::FromPortRes(last);
}

bool SDeviceImpl::setWriteCommandTimeout(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Write timeout change: %d -> %d", m_writeCommandTimeout, value);
    m_writeCommandTimeout = value;
    return true;
}

bool SDeviceImpl::setReadCommandTimeout(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Read timeout change: %d -> %d", m_readCommandTimeout, value);
    m_readCommandTimeout = value;
    return true;
}

bool SDeviceImpl::setBetweenWriteAndReadPause(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Write/read pause change: %d -> %d", m_betweenWriteAndReadPause, value);
    m_betweenWriteAndReadPause = value;
    return true;
}

bool SDeviceImpl::setWholeTimeout(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Whole timeout change: %d -> %d", m_wholeTimeout, value);
    m_wholeTimeout = value;
    return true;
}

bool SDeviceImpl::setErrorRetryPause(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Retry pause change: %d -> %d", m_errorRetryPause, value);
    m_errorRetryPause = value;
    return true;
}

bool SDeviceImpl::setErrorRetryCount(unsigned int value) {
    VF_LOG_TO(Log(), 0, "Retry count change: %d -> %d", m_errorRetryCount, value);
    m_errorRetryCount = value;
    return true;
}

bool SDeviceImpl::setDataPortionSize(unsigned int value) {
    // Portions of 0 bytes would never move anything: keep what we have.
    if (value == 0) {
        VF_LOG_TO(Log(), 0, "Data portion size change: %d -> 0 refused", m_dataPortionSize);
        return false;
    }
    VF_LOG_TO(Log(), 0, "Data portion size change: %d -> %d", m_dataPortionSize, value);
    m_dataPortionSize = value;
    return true;
}

bool SDeviceImpl::getWriteCommandTimeout(unsigned int& value) const {
    value = m_writeCommandTimeout;
    return true;
}

bool SDeviceImpl::getReadCommandTimeout(unsigned int& value) const {
    value = m_readCommandTimeout;
    return true;
}

bool SDeviceImpl::getBetweenWriteAndReadPause(unsigned int& value) const {
    value = m_betweenWriteAndReadPause;
    return true;
}

bool SDeviceImpl::getWholeTimeout(unsigned int& value) const {
    value = m_wholeTimeout;
    return true;
}

bool SDeviceImpl::getErrorRetryPause(unsigned int& value) const {
    value = m_errorRetryPause;
    return true;
}

bool SDeviceImpl::getErrorRetryCount(unsigned int& value) const {
    value = m_errorRetryCount;
    return true;
}

bool SDeviceImpl::getDataPortionSize(unsigned int& value) const {
    value = m_dataPortionSize;
    return true;
}

bool SDeviceImpl::getLocalIpAddress(VFString& address) const {
    return m_port != nullptr && m_port->isOpened() && m_port->getLocalIpAddress(address);
}

bool SDeviceImpl::getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const {
    return m_port != nullptr && m_port->isOpened() && m_port->getLocalIpAddress(address);
}

bool SDeviceImpl::getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const {
    return m_port != nullptr && m_port->isOpened() && m_port->getLocalIpAddress(address);
}

}  // namespace Inner
}  // namespace Common
}  // namespace VelmoraFramework
