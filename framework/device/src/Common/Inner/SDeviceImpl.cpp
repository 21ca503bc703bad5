/*
 * SDeviceImpl carries out the device engine. open copies a description's settings and opens the
 * port it makes, and every transfer then goes through runTransfer. That loop checks the whole
 * time-out against a stopwatch, calls the callback, pauses after a time-out and asks a Transfer
 * subclass for one port call and for the accounting of the bytes moved. WriteTransfer,
 * ReadTransfer and EndpointZeroTransfer hold the caller's byte count by reference, so the count
 * grows as portions succeed. A Progress record (stopwatch, byte base, total, whole time-out) lets
 * executeGather run a write and then a read under one clock and report them as one sum. A
 * CORRUPTED port result drops the port but sets m_corrupted, and usable answers IO_ERROR until
 * close clears it.
 */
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
    // Integer division: a 4096-byte portion gives 81 + 5000 = 5081 ms, and any portion under 50
    // bytes gets exactly 5000 ms.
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
    // A null array is accepted only together with a count of 0.
    if (count != 0 && ranges == nullptr) return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (ranges[i].data == nullptr && ranges[i].size != 0) return false;
        // The 64-bit sum lets a total past 32 bits be seen rather than wrapped: two ranges of
        // 3,000,000,000 bytes give 6,000,000,000, and the check below refuses it.
        sum += ranges[i].size;
    }
    return sum <= UINT32_MAX;
}

}  // namespace

// Starts with no port, no corrupted mark and the description defaults.
SDeviceImpl::SDeviceImpl()
    : m_port(nullptr), m_corrupted(false), m_callback(nullptr), m_callbackIsEmpty(false) {
    resetSettings();
}

SDeviceImpl::~SDeviceImpl() {
    // Goes through close, so the port is released and the corrupted mark cleared.
    close();
}

// Called at construction and on every port release, so values given to the setters last only until
// the port is let go; open then replaces them with the description's values.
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
    // While corrupted the port is already null, yet this answers true, so open returns SUCCESS at
    // once without opening anything; close must come first.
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

    // On a null port the settings stay as they were and nothing is logged.
    ISDevicePort* port = info.createPort();
    if (port == nullptr) return SDeviceRes::UNKNOWN;
    // Stored before the port opens so that close below can release it on failure.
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

    // Given before open so the new port has the descriptor from its first call on.
    m_port->setWakeDescriptor(m_wake);
    const SDevicePortRes::E result = m_port->open();
    if (result != SDevicePortRes::SUCCESS) {
        // close rather than innerClose: the port is released, the settings go back to defaults and
        // the mark is cleared. The result is mapped, so CORRUPTED reaches the caller as IO_ERROR.
        close();
        return SDeviceRes::FromPortRes(result);
    }
    return SDeviceRes::SUCCESS;
}

bool SDeviceImpl::innerClose(bool corrupted) {
    // With no port there is nothing to release, and the corrupted mark is left as it is.
    if (m_port == nullptr) return true;
    if (corrupted) m_corrupted = true;
    // releasePort destroys the port: forget it first.
    ISDevicePort* port = m_port;
    m_port = nullptr;
    const bool closed = port->close();
    // Released even when close failed; the answer is false if either step failed.
    const bool released = port->releasePort();
    resetSettings();
    return released && closed;
}

bool SDeviceImpl::close() {
    const bool result = innerClose(false);
    // Cleared even when no port was held: this is what makes a corrupted device openable again.
    m_corrupted = false;
    return result;
}

bool SDeviceImpl::usable(SDeviceRes::E& result) const {
    // Checked first: a corrupted device has no port and would otherwise answer MISUSE.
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
    // With no listener the transfer simply goes on. A false answer from the callback means cancel.
    if (!listens()) return true;
    return (*m_callback)(last, done, progress.total, elapsed, progress.wholeTimeout);
}

ISDeviceCallback* SDeviceImpl::setCallback(ISDeviceCallback* callback) {
    ISDeviceCallback* previous = m_callback;
    m_callback = callback;
    // typeid on the dereferenced pointer gives the dynamic type, so a class derived from
    // SEmptyDeviceCallback is not marked empty.
    m_callbackIsEmpty = callback != nullptr && typeid(*callback) == typeid(SEmptyDeviceCallback);
    return previous;
}

int SDeviceImpl::setWakeDescriptor(int fd) {
    const int previous = m_wake;
    m_wake = fd;
    // The current port gets the new descriptor at once; ports made later get it in open.
    if (m_port != nullptr) m_port->setWakeDescriptor(fd);
    return previous;
}

// What differs between the transfers that the retry loop drives.
class SDeviceImpl::Transfer {
public:
    explicit Transfer(const char* name) : m_name(name) {}
    virtual ~Transfer() {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The prefix of the log lines ("DEVICE WRITE").
    const char* name() const { return m_name; }
    // Logs where the transfer stands before an attempt.
    virtual void logStep() const {}
    // The time reported to the final callback: read after the port call (writes) or before it.
    virtual bool timedAfterCall() const { return false; }
    // One port call; asked is the most the call may report as moved. left: what remains of the
    // whole time-out, which no port call outlasts.
    virtual SDevicePortRes::E call(ISDevicePort& port, uint32_t left, uint32_t& asked,
                                   unsigned int& moved) = 0;
    // Takes the bytes of a successful call: MORE, COMPLETE, or FAULTY (logged; ends with UNKNOWN).
    enum Verdict { MORE, COMPLETE, FAULTY };
    virtual Verdict takeSuccess(unsigned int moved) = 0;
    // Keeps bytes that moved before a time-out; true when they complete the transfer. A transfer
    // that keeps none (endpoint zero) also does not check them against what was asked.
    virtual bool keepsTimedOutBytes() const { return true; }
    virtual bool takeTimedOut(unsigned int moved) = 0;
    // Bytes done so far.
    virtual uint32_t done() const = 0;

private:
    const char* m_name;
};

// Sends the caller's ranges in portions. m_index and m_offset mark the first unsent byte, and
// m_written, the caller's counter, grows with each accepted portion.
class SDeviceImpl::WriteTransfer : public SDeviceImpl::Transfer {
public:
    WriteTransfer(const SDeviceImpl& device, const SConstByteRange* ranges, unsigned int count,
                  unsigned int& written)
        : Transfer("DEVICE WRITE"), m_device(device), m_ranges(ranges), m_count(count), m_written(written) {}

    void logStep() const override {
        VF_LOG_TO(Log(), 0, "DEVICE WRITE: buffer = %d, remaining size = %d", m_index,
                  m_ranges[m_index].size - m_offset);
    }
    bool timedAfterCall() const override { return true; }

    SDevicePortRes::E call(ISDevicePort& port, uint32_t left, uint32_t& asked, unsigned int& moved) override {
        // The portion: the rest of this range and, for a port that gathers, the following ranges
        // as far as they fit, so that a header and its payload leave at once.
        const uint32_t limit = m_device.m_dataPortionSize;
        // A port that does not gather gets one piece per call, so such a portion never crosses a
        // range boundary.
        const unsigned int most = port.gathersWrites() ? kMaxPieces : 1;
        SConstByteRange pieces[kMaxPieces];
        unsigned int pieceCount = 0;
        m_portion = 0;
        for (unsigned int i = m_index; i < m_count && pieceCount < most; ++i) {
            // The first range always gives a piece, even an empty one. With a limit of 1024 and
            // ranges of 10, 2000 and 5 bytes, the pieces are 10 and 1014; the portion is then full
            // and the loop stops.
            if (i != m_index && m_portion == limit) break;
            const uint32_t from = i == m_index ? m_offset : 0;
            const uint32_t take = AtMost(m_ranges[i].size - from, limit - m_portion);
            pieces[pieceCount++] = {static_cast<const unsigned char*>(m_ranges[i].data) + from, take};
            m_portion += take;
        }
        // An explicit write time-out wins over the automatic one; either is cut to what is left of
        // the whole time-out.
        const uint32_t timeout = AtMost(m_device.m_writeCommandTimeout != 0 ? m_device.m_writeCommandTimeout
                                                                            : AutomaticTimeout(m_portion),
                                        left);
        asked = m_portion;
        // A single piece goes through the plain write.
        if (pieceCount == 1) return port.write(pieces[0].data, pieces[0].size, moved, timeout);
        return port.writeGather(pieces, pieceCount, moved, timeout);
    }

    Verdict takeSuccess(unsigned int moved) override {
        // Success with 0 of a nonzero portion would retry forever, so it ends the transfer. A
        // 0-byte portion (empty ranges only) may move nothing and still advances.
        if (m_portion != 0 && moved == 0) {
            VF_LOG_TO(Log(), 0, "DEVICE WRITE: port didn't process data, unexpected behavior");
            return FAULTY;
        }
        return advance(moved) ? COMPLETE : MORE;
    }

    // What the port took before it timed out is on its way to the device: the retry sends only
    // the rest, or the device would see those bytes twice.
    bool takeTimedOut(unsigned int moved) override { return moved != 0 && advance(moved); }

    uint32_t done() const override { return m_written; }

private:
    // Takes moved bytes into account from the current range on; true when every range is done.
    // An empty range is used up by the call that reaches it.
    bool advance(uint32_t moved) {
        // Through the reference this updates the caller's count at once, so a transfer that fails
        // later still reports what was sent.
        m_written += moved;
        while (m_index < m_count) {
            const uint32_t left = m_ranges[m_index].size - m_offset;
            // Continuing the example: 1024 moved passes the 10-byte range (1014 left), and 1014 <
            // 2000 leaves index 1 at offset 1014.
            if (moved < left) {
                m_offset += moved;
                break;
            }
            moved -= left;
            ++m_index;
            m_offset = 0;
            // Stops in front of the next range even when it is empty. A later advance passes a
            // range with nothing left without using any bytes, so trailing empty ranges are used
            // up by later calls with 0-byte portions.
            if (moved == 0) break;
        }
        return m_index == m_count;
    }

    // Read at every call, so a setter called from the callback changes the next portion's size and
    // time-out.
    const SDeviceImpl& m_device;
    const SConstByteRange* m_ranges;
    unsigned int m_count;
    unsigned int& m_written;
    unsigned int m_index = 0;
    uint32_t m_offset = 0;   // into m_ranges[m_index]
    uint32_t m_portion = 0;  // bytes handed to the port by the last call
};

// Reads into one buffer. m_read is both the caller's counter and the offset of the next port read.
class SDeviceImpl::ReadTransfer : public SDeviceImpl::Transfer {
public:
    ReadTransfer(const SDeviceImpl& device, void* data, unsigned int size, unsigned int& read, bool once)
        : Transfer("DEVICE READ"),
          m_device(device),
          m_buffer(static_cast<unsigned char*>(data)),
          m_size(size),
          m_read(read),
          m_once(once) {}

    void logStep() const override {
        VF_LOG_TO(Log(), 0, "DEVICE READ: remaining size = %d", m_size - m_read);
    }

    SDevicePortRes::E call(ISDevicePort& port, uint32_t left, uint32_t& asked, unsigned int& moved) override {
        // For a size of 10000, a portion size of 4096 and 8192 bytes read, the call asks for 1808.
        asked = AtMost(m_size - m_read, m_device.m_dataPortionSize);
        const uint32_t timeout = AtMost(
            m_device.m_readCommandTimeout != 0 ? m_device.m_readCommandTimeout : AutomaticTimeout(asked),
            left);
        return port.read(m_buffer + m_read, asked, moved, timeout);
    }

    Verdict takeSuccess(unsigned int moved) override {
        // A single read ends on any success, even one with 0 bytes: the result is then SUCCESS
        // with nothing read.
        if (m_once) {
            m_read += moved;
            return COMPLETE;
        }
        // For an exact read a 0-byte success is taken as end of input; it ends with UNKNOWN
        // instead of looping.
        if (moved == 0) {
            VF_LOG_TO(Log(), 0, "DEVICE READ: port returned EOF, unexpected behavior");
            return FAULTY;
        }
        m_read += moved;
        return m_read == m_size ? COMPLETE : MORE;
    }

    // Bytes that arrived before the time-out are kept; the retry reads after them instead of over
    // them. A single read is then done: something came.
    bool takeTimedOut(unsigned int moved) override {
        m_read += moved;
        // For a single read, a time-out with 0 bytes goes on to a retry, and one with 3 bytes ends
        // as success.
        return m_read == m_size || (m_once && moved != 0);
    }

    uint32_t done() const override { return m_read; }

private:
    const SDeviceImpl& m_device;
    unsigned char* m_buffer;
    unsigned int m_size;
    unsigned int& m_read;
    bool m_once;
};

// One control request made whole: transferred is set only on success, so after a time-out it stays
// 0.
class SDeviceImpl::EndpointZeroTransfer : public SDeviceImpl::Transfer {
public:
    EndpointZeroTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                         unsigned short index, void* data, unsigned short length, unsigned int timeoutMs,
                         unsigned int& transferred)
        : Transfer("DEVICE EP0 request"),
          m_requestType(requestType),
          m_request(request),
          m_value(value),
          m_index(index),
          m_data(data),
          m_length(length),
          m_timeoutMs(timeoutMs),
          m_transferred(transferred) {}

    // The caller's time-out goes to the port as given (0: the port's own), within the whole one.
    SDevicePortRes::E call(ISDevicePort& port, uint32_t left, uint32_t& asked, unsigned int& moved) override {
        // Asking for the full length lets a port that claims more than length be caught as faulty.
        asked = m_length;
        return port.requestOnEndpointZero(m_requestType, m_request, m_value, m_index, m_data, m_length, moved,
                                          m_timeoutMs != 0 ? AtMost(m_timeoutMs, left) : 0);
    }
    Verdict takeSuccess(unsigned int moved) override {
        m_transferred = moved;
        return COMPLETE;
    }
    bool keepsTimedOutBytes() const override { return false; }
    // A time-out never completes this transfer: it is retried or ends as TIMEOUT.
    bool takeTimedOut(unsigned int) override { return false; }
    uint32_t done() const override { return m_transferred; }

private:
    unsigned char m_requestType;
    unsigned char m_request;
    unsigned short m_value;
    unsigned short m_index;
    void* m_data;
    unsigned short m_length;
    unsigned int m_timeoutMs;
    unsigned int& m_transferred;
};

SDeviceRes::E SDeviceImpl::finish(SDevicePortRes::E last, uint32_t done, const Progress& progress,
                                  uint32_t reported) {
    // The callback sees the bytes of earlier steps through base. A false answer turns any result,
    // success included, into CANCEL.
    if (!notify(last, done + progress.base, progress, reported)) return SDeviceRes::CANCEL;
    return SDeviceRes::FromPortRes(last);
}

// The callback runs on our thread and may close the device; every port call checks for that.
SDeviceRes::E SDeviceImpl::runTransfer(Transfer& transfer, bool retry, const Progress& progress) {
    const char* const name = transfer.name();
    // Counts the time-outs allowed in a row. With a count of 2 there are at most three attempts
    // before the result is TIMEOUT, and with retry false the first time-out ends the transfer.
    uint32_t retriesLeft = retry ? m_errorRetryCount : 0;
    // Starting from SUCCESS, the first attempt has no pause and the first callback sees SUCCESS.
    SDevicePortRes::E last = SDevicePortRes::SUCCESS;
    uint32_t reported = 0;

    for (;;) {
        transfer.logStep();
        const uint32_t now = progress.stopwatch.elapsed();
        // Checked before every attempt, the first too: a whole time-out of 0 ends with TIMEOUT
        // before any port call.
        if (now >= progress.wholeTimeout) {
            last = SDevicePortRes::TIMEOUT;
            reported = progress.wholeTimeout;
            break;
        }
        // The callback comes before each attempt; cancelling here ends without the final callback.
        if (!notify(last, transfer.done() + progress.base, progress, now)) return SDeviceRes::CANCEL;
        // The callback may have closed the device: with the port gone, no port call is made.
        if (m_port == nullptr) return SDeviceRes::MISUSE;
        uint32_t left = progress.wholeTimeout - now;
        // Only a time-out reaches here with last failed, since every other failure breaks out of
        // the loop. If the pause used up the whole time-out, the attempt still runs with 1 ms.
        if (last != SDevicePortRes::SUCCESS && m_errorRetryPause != 0) {
            SThread::Sleep(m_errorRetryPause);
            const uint32_t after = progress.stopwatch.elapsed();
            left = after < progress.wholeTimeout ? progress.wholeTimeout - after : 1;
        }

        uint32_t asked = 0;
        unsigned int moved = 0;
        const SDevicePortRes::E result = transfer.call(*m_port, left, asked, moved);
        // Only a callback sees the time reported; without one, no clock reading for it.
        reported = AtMost(transfer.timedAfterCall() && listens() ? progress.stopwatch.elapsed() : now,
                          progress.wholeTimeout);

        const bool countsBytes = result == SDevicePortRes::SUCCESS ||
                                 (result == SDevicePortRes::TIMEOUT && transfer.keepsTimedOutBytes());
        // A port claiming more than asked would push the counts past the buffers, so the transfer
        // ends as UNKNOWN.
        if (countsBytes && moved > asked) {
            VF_LOG_TO(Log(), 0, "%s: port reported more data than asked, unexpected behavior", name);
            last = SDevicePortRes::UNKNOWN;
            break;
        }
        if (result == SDevicePortRes::SUCCESS) {
            const Transfer::Verdict verdict = transfer.takeSuccess(moved);
            if (verdict == Transfer::FAULTY) {
                last = SDevicePortRes::UNKNOWN;
                break;
            }
            last = SDevicePortRes::SUCCESS;
            if (verdict == Transfer::COMPLETE) break;
            // A successful portion restores the full number of retries: only time-outs in a row
            // are limited.
            retriesLeft = retry ? m_errorRetryCount : 0;
            continue;
        }
        if (result == SDevicePortRes::TIMEOUT) {
            VF_LOG_TO(Log(), 0, "%s: error: %ts", name, SDevicePortRes::ToString(result));
            // For example, a 100-byte read with 40 bytes done that times out after 60 more ends as
            // success.
            if (transfer.takeTimedOut(moved)) {
                last = SDevicePortRes::SUCCESS;
                break;
            }
            last = SDevicePortRes::TIMEOUT;
            if (retriesLeft == 0) break;
            --retriesLeft;
            continue;
        }
        VF_LOG_TO(Log(), 0, "%s: unrecoverable error: %ts", name, SDevicePortRes::ToString(result));
        // The port is dropped and the device marked. The final callback still sees CORRUPTED, the
        // caller gets IO_ERROR, and later calls get IO_ERROR until close.
        if (result == SDevicePortRes::CORRUPTED) innerClose(true);
        last = result;
        break;
    }
    return finish(last, transfer.done(), progress, reported);
}

SDeviceRes::E SDeviceImpl::doWrite(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                                   bool retry, const Progress& progress) {
    // Cleared before any check, so every early return reports 0.
    written = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    // With nothing to send the callback is not called at all.
    if (count == 0) return SDeviceRes::SUCCESS;
    WriteTransfer transfer(*this, ranges, count, written);
    return runTransfer(transfer, retry, progress);
}

SDeviceRes::E SDeviceImpl::doRead(void* data, unsigned int size, unsigned int& read, bool retry, bool once,
                                  const Progress& progress) {
    read = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    // Checked after usable, so a closed device answers MISUSE or IO_ERROR before the arguments are
    // looked at.
    if (data == nullptr && size != 0) return SDeviceRes::MISUSE;
    // A 0-byte read makes no port call; only the final callback runs.
    if (size == 0)
        return finish(SDevicePortRes::SUCCESS, 0, progress,
                      AtMost(progress.stopwatch.elapsed(), progress.wholeTimeout));
    ReadTransfer transfer(*this, data, size, read, once);
    return runTransfer(transfer, retry, progress);
}

SDeviceRes::E SDeviceImpl::writeGather(const SConstByteRange* ranges, unsigned int count,
                                       unsigned int& written, bool retry) {
    written = 0;
    SDeviceRes::E refused;
    if (!usable(refused)) return refused;
    uint64_t total = 0;
    // Bad ranges are refused before the stopwatch starts, with no callback.
    if (!SumRanges(ranges, count, total)) return SDeviceRes::MISUSE;
    const SElapser stopwatch;
    // The whole time-out is copied now, so a setter called from the callback does not change it
    // for this transfer.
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
    // Both parts must fit one 32-bit total, because the callback sees them as one count.
    if (!SumRanges(ranges, count, writeTotal) || writeTotal + answerSize > UINT32_MAX)
        return SDeviceRes::MISUSE;

    const SElapser stopwatch;
    const uint32_t total = static_cast<uint32_t>(writeTotal + answerSize);
    unsigned int written = 0;
    SDeviceRes::E result =
        doWrite(ranges, count, written, retry, Progress{stopwatch, 0, total, m_wholeTimeout});
    if (result != SDeviceRes::SUCCESS) return result;
    // A write that reports success with fewer bytes than the ranges hold stops before the read.
    if (written != writeTotal) return SDeviceRes::UNKNOWN;

    // The stopwatch keeps running through the pause, so a long pause uses up the whole time-out
    // and the read may end at once with TIMEOUT.
    SThread::Sleep(m_betweenWriteAndReadPause);

    unsigned int got = 0;
    result = doRead(answer, answerSize, got, retry, false,
                    Progress{stopwatch, static_cast<uint32_t>(writeTotal), total, m_wholeTimeout});
    // Passed out even on failure, so the caller learns how much of the answer came.
    read = got;
    if (result != SDeviceRes::SUCCESS) return result;
    return got == answerSize ? SDeviceRes::SUCCESS : SDeviceRes::UNKNOWN;
}

bool SDeviceImpl::resetReadBuffer() {
    // No usable check: any held port gets the call, opened or not; without one the answer is
    // false.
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
    EndpointZeroTransfer transfer(requestType, request, value, index, data, length, timeoutMs, transferred);
    // The callback's total is the request length, whatever the request's direction.
    return runTransfer(transfer, retry, Progress{stopwatch, 0, length, m_wholeTimeout});
}

bool SDeviceImpl::setWriteCommandTimeout(unsigned int value) {
    // Each setter logs and stores the value at once; transfers read it at their next step. A write
    // time-out of 0 means the automatic one.
    VF_LOG_TO(Log(), 0, "Write timeout change: %d -> %d", m_writeCommandTimeout, value);
    m_writeCommandTimeout = value;
    return true;
}

bool SDeviceImpl::setReadCommandTimeout(unsigned int value) {
    // A read time-out of 0 means the automatic one from the portion size.
    VF_LOG_TO(Log(), 0, "Read timeout change: %d -> %d", m_readCommandTimeout, value);
    m_readCommandTimeout = value;
    return true;
}

bool SDeviceImpl::setBetweenWriteAndReadPause(unsigned int value) {
    // Slept in full by executeGather between its write and its read.
    VF_LOG_TO(Log(), 0, "Write/read pause change: %d -> %d", m_betweenWriteAndReadPause, value);
    m_betweenWriteAndReadPause = value;
    return true;
}

bool SDeviceImpl::setWholeTimeout(unsigned int value) {
    // A value of 0 makes every later transfer end with TIMEOUT before any port call.
    VF_LOG_TO(Log(), 0, "Whole timeout change: %d -> %d", m_wholeTimeout, value);
    m_wholeTimeout = value;
    return true;
}

bool SDeviceImpl::setErrorRetryPause(unsigned int value) {
    // 0: retries follow a time-out without sleeping.
    VF_LOG_TO(Log(), 0, "Retry pause change: %d -> %d", m_errorRetryPause, value);
    m_errorRetryPause = value;
    return true;
}

bool SDeviceImpl::setErrorRetryCount(unsigned int value) {
    // Read when a transfer starts and after each successful portion; without retry it is not used.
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

// Every getter answers true and gives the value from open, a setter, or the defaults after a
// release.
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
    // Only an opened port answers, so a corrupted or closed device gives false.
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
