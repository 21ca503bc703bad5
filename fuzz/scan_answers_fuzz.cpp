// Feeds the scan protocol's answer parsers with the input as the scanner's bytes, through a
// scripted port: INQUIRY and EXTENDED INQUIRY (on the bulk pipe and on endpoint zero) turned into
// capabilities, the state words of OBJECT POSITION, SET WINDOW, CHECK START EVENT and the
// authentication commands, and READ answers turned into block descriptions and blocks. Nothing a
// scanner sends may crash, hang or read past a buffer; a block the session accepts must hold its
// whole image.
//
// Input: one option byte (bit 0 standard inquiry only, bits 1-2 colour mode, bits 3-5 compression,
// bit 6 colour as lines), one length byte n and n bytes of an endpoint-zero answer, then the byte
// stream that the bulk reads deliver in order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzCheck.h"
#include "support/ScriptedDevicePort.h"
#include "vf/Common/SDevice.h"
#include "QuietLogging.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;

namespace {

// Blocks larger than this are not read here: allocating the protocol's 1 GiB limit on every run
// would only slow the fuzzer down; the size checks do not depend on the size.
const uint32_t kLargestBlock = 1u << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool logging = QuietLogging();
    (void)logging;
    if (size < 2) return 0;
    const uint8_t options = data[0];
    const size_t ep0Size = data[1] < size - 2 ? data[1] : size - 2;

    vftest::ScriptedDeviceInfo info;
    info.errorRetryCount = 0;
    info.errorRetryPause = 0;
    info.wholeTimeout = 1000;
    vftest::PortOutcome ep0;
    ep0.data.assign(data + 2, data + 2 + ep0Size);
    info.script->ep0.push_back(ep0);
    // Later endpoint-zero requests (repetitions, the wake request) find the device gone.
    vftest::PortOutcome gone;
    gone.result = Common::SDevicePortRes::IO_ERROR;
    info.script->ep0.insert(info.script->ep0.end(), 4, gone);
    info.script->input.assign(data + 2 + ep0Size, data + size);

    Common::SDevice device;
    if (device.open(info) != Common::SDeviceRes::SUCCESS) return 0;
    Common::SEmptyCallback callback;
    VSIPSessionConfig config;
    config.standardInquiryOnly = (options & 1) != 0;
    VSIPSessionImpl session(device, callback, config);
    // Busy answers are repeated without a pause; every repetition takes more input.
    session.setCmdWaitTimeout(50);
    session.setCmdRetryDelay(0);
    session.setReadCmdWaitTimeout(50);
    session.setReadCmdRetryDelay(0);
    VSIPProtocol& protocol = session.protocol();

    VSIPCapabilities caps;
    session.getCapabilitiesOnEndPointZero(caps);
    session.getCapabilitiesStandard(caps);
    protocol.objectPos();
    VSIPParameters parameters;
    parameters.imageComposition = (options >> 1) & 3;
    VSIPWindow window;
    CalculateScanArea(caps, parameters, caps.currentOrientation, window.offsetX, window.offsetY, window.width,
                      window.length);
    VSIPSetWndResponse setWindow;
    protocol.setParameters(BuildSetWindow(caps, parameters, window), setWindow);
    uint16_t startValue = 0;
    protocol.checkStartEvent(VSIPCheckStartEventCommand(0, false, false), startValue);

    const uint32_t compression = (options >> 3) & 7;
    for (int i = 0; i < 4; ++i) {
        VSIPReadResponse read;
        if (protocol.read(read) != VSIPRes::SUCCESS) break;
        const VSIPBlockDescription d =
            DescribeBlock(read, compression, parameters.imageComposition, (options >> 6) & 1);
        if (d.size > kLargestBlock) break;
        VSIPImageBlock block;
        if (session.readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, block) ==
            VSIPRes::SUCCESS) {
            CHECK(block.getDataBufferSize() >= block.getDataSize());
            CHECK(static_cast<uint64_t>(block.getWidthInBytes()) * block.getHeight() <= block.getDataBufferSize());
        }
    }

    const uint8_t key[4] = {1, 2, 3, 4};
    VSIPExchangePublicKeyResponse keyAnswer;
    protocol.exchangePublicKey(VSIPExchangePublicKeyCommand(key, sizeof key), keyAnswer);
    uint8_t verdict = 0;
    protocol.userAuthentication(VSIPUserAuthenticationCommand(0, false, key, 4, key, 4), verdict);
    protocol.setTimeoutProtocol();
    protocol.release();
    return 0;
}
