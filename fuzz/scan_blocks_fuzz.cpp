// The scan session's block reading as a front end drives it: a job opened on the simulated scanner,
// then getImageBlock for every block the input describes (READ, READ IMAGE, decompression and
// conversion, blocks of any size the protocol allows up to a cap), with a cancel callback that
// refuses from a point the input chooses on, and the job closed at the end. Nothing a scanner
// sends may crash, hang or read past a buffer; a block the session hands out holds its whole
// image; once the callback has refused, no block is handed out any more.
//
// Input: an option byte (bits 0-1 colour mode: bi-level, grey, colour, colour; bits 2-3 the
// compressions the scanner offers: none, JBIG, lossy JPEG, all; bit 4 the blocks as read instead
// of decoded; bit 5 colour as lines), a byte k (the callback refuses from its k-th question on;
// 0 never), then blocks: announced size (3 bytes), lines and width (2 bytes each), n (2 bytes)
// and n bytes of data, big-endian; the scanner pads the data with zeros to the announced size.
//
// Decoding costs that grow with the declared image (a JBIG header of more than 16 M pixels, a
// JPEG frame of more than 4 M pixels) are the block decoding target's: such inputs are skipped
// here, so that a run never stalls in the decoders.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "QuietLogging.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/SimulatedScannerPort.h"
#include "vf/Common/SDevice.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;

namespace {

const uint32_t kLargestBlock = 1u << 20;
const size_t kMostBlocks = 8;

// Refuses from its k-th question on (k 0: never).
class CancelAt : public Common::ISCallback {
public:
    explicit CancelAt(unsigned k) : m_k(k) {}
    bool execute(const Parameters&) override {
        ++m_asked;
        if (m_k != 0 && m_asked >= m_k) refused = true;
        return !refused;
    }
    bool refused = false;

private:
    unsigned m_k;
    unsigned m_asked = 0;
};

uint32_t BE(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A JBIG header at the start, or a JPEG frame header anywhere, that declares a large image.
bool DeclaresLargeImage(const std::vector<uint8_t>& d, bool jbig, bool jpeg) {
    if (jbig && d.size() >= 12 && uint64_t(BE(&d[4], 4)) * BE(&d[8], 4) > (uint64_t(1) << 24)) return true;
    for (size_t i = 0; jpeg && i + 9 <= d.size(); ++i) {
        const uint8_t m = d[i + 1];
        if (d[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
        if (uint64_t(BE(&d[i + 5], 2)) * BE(&d[i + 7], 2) > (uint64_t(1) << 22)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool logging = QuietLogging();
    (void)logging;
    if (size < 2) return 0;
    const uint8_t options = data[0];
    static const uint32_t kModes[4] = {VSIPParamImageComposition::LINEART, VSIPParamImageComposition::GRAY,
                                       VSIPParamImageComposition::RGB, VSIPParamImageComposition::RGB};
    static const uint8_t kCompressions[4] = {0x01, 0x11, 0x41, 0x51};

    vftest::SimulatedPage page;
    for (size_t at = 2; at + 9 <= size && page.size() < kMostBlocks;) {
        vftest::SimulatedBlock block;
        const uint32_t announced = BE(data + at, 3);
        block.lines = static_cast<uint16_t>(BE(data + at + 3, 2));
        block.width = static_cast<uint16_t>(BE(data + at + 5, 2));
        const size_t n = BE(data + at + 7, 2);
        at += 9;
        const size_t take = n < size - at ? n : size - at;
        if (announced > kLargestBlock) return 0;
        block.data.assign(data + at, data + at + take);
        at += take;
        if (DeclaresLargeImage(block.data, (options & 0x04) != 0, (options & 0x08) != 0)) return 0;
        block.data.resize(announced > block.data.size() ? announced : block.data.size());
        block.announcedSize = announced;
        page.push_back(std::move(block));
    }
    if (page.empty()) return 0;

    vftest::SimulatedCapabilities caps;
    caps.compressionTypes = kCompressions[(options >> 2) & 3];
    caps.colorStructure = (options >> 5) & 1;
    vftest::ScannerSimulator scanner(caps);
    scanner.setPages({page});
    vftest::SimulatedScannerInfo info(scanner);
    info.errorRetryCount = 0;
    info.errorRetryPause = 0;
    info.readCommandTimeout = 20;
    info.wholeTimeout = 100;

    Common::SDevice device;
    if (device.open(info) != Common::SDeviceRes::SUCCESS) return 0;
    CancelAt callback(data[1]);
    VSIPSessionConfig config;
    config.standardInquiryOnly = true;
    VSIPSessionImpl session(device, callback, config);
    session.setCmdWaitTimeout(50);
    session.setCmdRetryDelay(0);
    session.setReadCmdWaitTimeout(50);
    session.setReadCmdRetryDelay(0);

    VSIPParameters parameters;
    parameters.imageComposition = kModes[options & 3];
    parameters.resolutionX = parameters.resolutionY = VSIPParamResolution::_150;
    parameters.width = VSIPFIX(1, 0);
    parameters.length = VSIPFIX(1, 0);
    VSIPResponseParameters response;
    if (session.open(parameters, response) != VSIPRes::SUCCESS) return 0;

    const uint32_t conversion =
        (options & 0x10) ? VSIPOutputConversionType::AS_IS : VSIPOutputConversionType::RGB_TRIPLETS;
    for (size_t i = 0; i < page.size(); ++i) {
        const bool cancelledBefore = callback.refused;
        VSIPImageBlock block;
        const VSIPRes::E result = session.getImageBlock(conversion, block);
        if (result != VSIPRes::SUCCESS) break;
        CHECK(!cancelledBefore);
        CHECK(block.getDataBufferSize() >= block.getDataSize());
        CHECK(static_cast<uint64_t>(block.getWidthInBytes()) * block.getHeight() <= block.getDataBufferSize());
        if (block.isLastBlock()) break;
    }
    session.close();
    return 0;
}
