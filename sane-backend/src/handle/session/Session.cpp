#include "vf/sane/session/Session.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vf/Logger/SLogger.h"
#include "vf/sane/Cutter.h"

namespace SANEBackendVMFP {

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {
const char kCategory[] = "session/session";

// The decoded layout a job of this colour mode must deliver.
uint32_t BlockTypeFor(uint32_t composition) {
    switch (composition) {
        case VSIPParamImageComposition::RGB:
            return VSIPImageBlockDataType::RGB_TRIPLETS;
        case VSIPParamImageComposition::GRAY:
            return VSIPImageBlockDataType::GRAY_BYTES;
        default:
            return VSIPImageBlockDataType::BW_BITS;
    }
}
}  // namespace

// --- Session

Session::Session(const Canceler* canceler) : Session(canceler, std::unique_ptr<IVFSession>(new VFSession(canceler))) {}

Session::Session(const Canceler* canceler, std::unique_ptr<IVFSession> link)
    : m_canceler(canceler), m_vfSession(std::move(link)), m_block(new VSIPImageBlock) {
    VF_LOG(kCategory, 1, "Create new Session");
}

Session::~Session() {
    // The protocol session ends before the cutter and the block it never sees.
    m_vfSession.reset();
    m_cutter.reset();
    m_block.reset();
}

VSIPRes::E Session::open(const Common::ISDeviceInfo* info, VSIPParameters parameters, Cutter* cutter,
                         unsigned long totalBytes, VSIPResponseParameters& response) {
    VF_LOG(kCategory, 0, "start --------------------------");
    m_parameters = parameters;
    if (cutter != m_cutter.get()) m_cutter.reset(cutter);
    x_need_bytes = totalBytes;
    init_data();
    if (info == nullptr) return VSIPRes::INVALID_PARAMETER;
    const VSIPRes::E result = m_vfSession->open(*info, m_parameters, m_response);
    response = m_response;
    return result;
}

void Session::init_data() {
    VF_LOG(kCategory, 0, "start --------------------------");
    m_linesUsed = 0;
    m_blockLines = 0;
    m_blockBpl = 0;
    t_applyed_bytes = 0;
    length_to_send = x_need_bytes;
    m_block.reset(new VSIPImageBlock);
    if (m_cutter) m_cutter->free();
}

VSIPRes::E Session::ask_for_next_page() {
    VF_LOG(kCategory, 0, "start --------------------------");
    if (!m_vfSession->isOpened()) return VSIPRes::NO_DOCUMENT;
    bool next = false;
    const VSIPRes::E result = m_vfSession->queryNextPage(next);
    if (result != VSIPRes::SUCCESS) {
        VF_LOG(kCategory, 4, "session.QueryNextPage() return: %s", VSIPRes::toString(result));
        return cancelWins(result);
    }
    VF_LOG(kCategory, 1, "is_next_page = %d", next ? 1 : 0);
    if (!next) return VSIPRes::NO_DOCUMENT;
    init_data();
    return VSIPRes::SUCCESS;
}

// A cancel wakes the waits on the scanner, and a woken wait fails in its own words: a time-out,
// or a transfer that the device callback stopped, which the protocol reports as an unknown
// error. The flag is raised before the wake, so a failure that finds it set is the cancel's.
VSIPRes::E Session::cancelWins(VSIPRes::E result) const {
    if (result != VSIPRes::SUCCESS && m_canceler != nullptr && m_canceler->isCancel()) return VSIPRes::CANCEL;
    return result;
}

VSIPRes::E Session::nextBlock() {
    VF_LOG(kCategory, 1, "ASK NEW PORTION OF DATA FROM DEVICE");
    m_block->free();
    m_linesUsed = m_blockLines = m_blockBpl = 0;
    const VSIPRes::E result = m_vfSession->getImageBlock(*m_block);
    if (result != VSIPRes::SUCCESS) return result;
    const uint32_t type = m_block->getDataType();
    if (type == VSIPImageBlockDataType::NULL_DATA || m_block->getHeight() == 0) return VSIPRes::SUCCESS;
    // The block's lines are read at the stride of its own layout, and only as far as its buffer
    // holds them; a layout other than the job's would be read at the wrong depth.
    if (type != BlockTypeFor(m_parameters.imageComposition)) {
        VF_LOG(kCategory, 4, "block of type %s in a job of mode %s", VSIPImageBlockDataType::toString(type),
               VSIPParamImageComposition::toString(m_parameters.imageComposition));
        return VSIPRes::PROTOCOL_ERROR;
    }
    const uint64_t bpl = VSIPImageBlockDataType::BytesPerLine(type, m_block->getWidth());
    const uint64_t available = std::min<uint64_t>(m_block->getDataSize(), m_block->getDataBufferSize());
    if (bpl == 0 || m_block->getData() == nullptr || bpl * m_block->getHeight() > available) {
        VF_LOG(kCategory, 4, "block of %u lines of %lu bytes does not fit its %lu bytes", m_block->getHeight(),
               static_cast<unsigned long>(bpl), static_cast<unsigned long>(available));
        return VSIPRes::PROTOCOL_ERROR;
    }
    m_blockBpl = bpl;
    m_blockLines = m_block->getHeight();
    m_cutter->setRealBytesPerLine(static_cast<unsigned long>(bpl));
    return VSIPRes::SUCCESS;
}

uint32_t Session::get_data(unsigned char* buffer, unsigned long maxLength, unsigned long& length) {
    length = 0;
    VF_LOG(kCategory, 0, "maxLen = %d length_to_send = %lu", static_cast<int>(maxLength),
           static_cast<unsigned long>(length_to_send));
    if (length_to_send == 0) {
        VF_LOG(kCategory, 0, "*len = %d // data finished ", 0);
        return kEndOfPage;
    }
    if (!m_cutter) return VSIPRes::INVALID_PARAMETER;
    const uint64_t limit = std::min<uint64_t>(length_to_send, maxLength);
    uint64_t done = 0;
    while (done < limit) {
        // A cancelled job answers CANCEL, also when it had copied something already.
        if (m_canceler != nullptr && m_canceler->isCancel()) return VSIPRes::CANCEL;
        if (m_cutter->hasData()) {
            const uint64_t n = m_cutter->getData(buffer + done, static_cast<unsigned long>(limit - done));
            done += n;
            t_applyed_bytes += n;
        } else if (m_linesUsed < m_blockLines) {
            const unsigned long taken =
                m_cutter->apply(m_block->getData() + m_linesUsed * m_blockBpl,
                                static_cast<unsigned long>(m_blockLines - m_linesUsed));
            if (taken == 0) return VSIPRes::UNKNOWN_ERROR;  // nothing would ever move on
            m_linesUsed += taken;
        } else if (m_block->isLastBlock()) {
            // Lines a scaler held back come out before any filler.
            if (m_cutter->flush()) continue;
            VF_LOG(kCategory, 1, "m_block->isLastBlock() == true");
            if (x_need_bytes <= t_applyed_bytes) {
                VF_LOG(kCategory, 1, "x_need_bytes:%lu <= t_applyed_bytes:%lu => finish",
                       static_cast<unsigned long>(x_need_bytes), static_cast<unsigned long>(t_applyed_bytes));
                break;
            }
            VF_LOG(kCategory, 1, "x_need_bytes:%lu > t_applyed_bytes:%lu => use filler",
                   static_cast<unsigned long>(x_need_bytes), static_cast<unsigned long>(t_applyed_bytes));
            const uint64_t n = std::min(limit - done, x_need_bytes - t_applyed_bytes);
            std::memset(buffer + done, m_cutter->getFiller(), n);
            done += n;
            t_applyed_bytes += n;
        } else {
            const VSIPRes::E result = nextBlock();
            if (result != VSIPRes::SUCCESS) return cancelWins(result);
        }
    }
    length = static_cast<unsigned long>(done);
    length_to_send -= done;
    VF_LOG(kCategory, 0, "*len = %d // all is OK", static_cast<int>(done));
    return VSIPRes::SUCCESS;
}

void Session::close() { m_vfSession->close(); }

bool Session::isOpen() { return m_vfSession->isOpened(); }

// --- SessionMonitor

namespace {
std::unique_ptr<ISession> RealSession(const Canceler* canceler) { return std::unique_ptr<ISession>(new Session(canceler)); }
}  // namespace

SessionMonitor::SessionMonitor(SessionFactory factory) : m_factory(factory != nullptr ? factory : RealSession) {}

SessionMonitor::~SessionMonitor() { close(); }

VSIPRes::E SessionMonitor::open(const Common::ISDeviceInfo* info, VSIPParameters parameters, Cutter* cutter,
                                unsigned long totalBytes, VSIPResponseParameters& response) {
    std::lock_guard<SMutex> lock(m_lock);
    // The flag is cleared by close, so that a cancel that comes once the front end's start has
    // begun stops this job too.
    m_session.reset();  // closes the job before
    m_session = m_factory(&m_canceler);
    const VSIPRes::E result = m_session->open(info, parameters, cutter, totalBytes, response);
    // As in a read: a wait woken by a cancel fails in its own words, and the cancel is the answer.
    return result != VSIPRes::SUCCESS && m_canceler.isCancel() ? VSIPRes::CANCEL : result;
}

VSIPRes::E SessionMonitor::ask_for_next_page() {
    std::lock_guard<SMutex> lock(m_lock);
    if (!m_session) return VSIPRes::CANCEL;
    return m_session->ask_for_next_page();
}

uint32_t SessionMonitor::get_data(unsigned char* buffer, unsigned long maxLength, unsigned long& length) {
    std::lock_guard<SMutex> lock(m_lock);
    if (!m_session) {
        length = 0;
        return VSIPRes::CANCEL;
    }
    return m_session->get_data(buffer, maxLength, length);
}

void SessionMonitor::close() {
    std::lock_guard<SMutex> lock(m_lock);
    // No read runs while the lock is held: the flag has stopped it. The job is ended with the flag
    // still set, so that ABORT and RELEASE know of the cancel and wait only briefly; the flag is
    // cleared after them.
    if (m_session) {
        m_session->close();
        m_session.reset();
    }
    m_canceler.reset();
}

bool SessionMonitor::isOpen() {
    std::lock_guard<SMutex> lock(m_lock);
    return m_session != nullptr;
}

}  // namespace SANEBackendVMFP
