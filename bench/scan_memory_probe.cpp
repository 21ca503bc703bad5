// Peak memory of what a broken or hostile scanner can make the host do with a few bytes: a JBIG
// block whose header announces a huge image, decoded through VSIPImageBlock::Decompress, and READ
// answers announcing huge blocks, taken through VSIPSession::getImageBlock from the simulated
// scanner (in process, over its USB-side port). Each case runs in a child process of its own; the
// kernel's high-water mark of resident memory is reset before the case and read after it.
//
//   bench_scan_memory_probe
//
// Prints per case the result, the resident memory before, the peak during the case and the
// growth in MiB. The goal: every case under 16 MiB above its baseline.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/PeakMemory.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/SimulatedScannerPort.h"
#include "support/scanner/TestPages.h"
#include "vf/Common/SDevice.h"
#include "vf/Logger/SLogger.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"
#include "vf/VSIPSDK/VSIPSession.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using T = VSIPImageBlockDataType;

namespace {

// A 23-byte all-white T.85 block: the header, then data that ends at once in an SDNORM, so that
// the decoder reads zeros which typical prediction turns into white lines.
std::vector<uint8_t> WhiteJbig(uint32_t width, uint32_t height) {
    std::vector<uint8_t> block(20, 0);
    block[2] = 1;
    for (size_t i = 0; i < 4; ++i) {
        block[4 + i] = uint8_t(width >> (24 - 8 * i));
        block[8 + i] = uint8_t(height >> (24 - 8 * i));
        block[12 + i] = uint8_t(height >> (24 - 8 * i));
    }
    block[19] = 0x08;
    const uint8_t data[3] = {0x00, 0xFF, 0x02};
    block.insert(block.end(), data, data + 3);
    return block;
}

VSIPRes::E DecompressJbig(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = WhiteJbig(width, height);
    VSIPImageBlock in, out;
    if (in.init(T::JBIG_DATA, uint32_t(bytes.size()), 0, 0, true, T::BW_BITS) != VSIPRes::SUCCESS)
        return VSIPRes::UNKNOWN_ERROR;
    std::memcpy(in.getDataBufferPtr(), bytes.data(), bytes.size());
    return VSIPImageBlock::Decompress(in, out);
}

// One block of a grey JBIG scan through the session; the scanner's READ answer is replaced by
// `answer` (when not empty) and its block announces `announced` bytes but sends `sent`.
VSIPRes::E ReadThroughSession(const std::vector<uint8_t>& answer, int64_t announced, size_t sent) {
    vftest::ScannerSimulator scanner;
    vftest::SimulatedBlock block;
    block.data.assign(sent, 0x5A);
    block.announcedSize = announced;
    scanner.addPage({block});
    if (!answer.empty()) scanner.addFault(vftest::SimulatedFault::ReplaceAt(vftest::vsip::READ, answer));
    vftest::SimulatedScannerInfo info(scanner);
    info.readCommandTimeout = 500;
    info.errorRetryCount = 0;
    Common::SDevice device;
    if (device.open(info) != Common::SDeviceRes::SUCCESS) return VSIPRes::DEVICE_ACCESS_ERROR;
    Common::SEmptyCallback callback;
    VSIPContinueWaitHostStart hostStart;
    VSIPSession session(device, callback, hostStart, VSIPSessionConfig{false, true});
    session.setReadCmdWaitTimeout(1000);
    VSIPParameters p;
    p.imageComposition = VSIPParamImageComposition::LINEART;
    p.sourceType = VSIPParamSourceType::FLATBED;
    p.width = VSIPFIX(1, 0);
    p.length = VSIPFIX(1, 0);
    const VSIPRes::E opened = session.open(p);
    if (opened != VSIPRes::SUCCESS) return opened;
    VSIPImageBlock out;
    const VSIPRes::E result = session.getImageBlock(out);
    session.close();
    return result;
}

std::vector<uint8_t> ReadAnswer(uint8_t message, uint32_t size, uint16_t state) {
    std::vector<uint8_t> answer(32, 0);
    answer[0] = 0xA8;
    answer[2] = 29;
    answer[3] = message;
    for (size_t i = 0; i < 4; ++i) answer[4 + i] = uint8_t(size >> (24 - 8 * i));
    answer[12] = uint8_t(state >> 8);
    answer[13] = uint8_t(state);
    return answer;
}

struct Case {
    const char* name;
    std::function<VSIPRes::E()> run;
};

}  // namespace

int main() {
    Logger::SLoggerData quiet;
    quiet.properties[VFString("log4cplus.rootLogger")] = VFString("OFF, NULL");
    quiet.properties[VFString("log4cplus.appender.NULL")] = VFString("log4cplus::NullAppender");
    Logger::SLogger::Configure(quiet);
    const Case cases[] = {
        {"JBIG block, 23 bytes, 65536 x 131072 (1 GiB)", [] { return DecompressJbig(65536, 131072); }},
        {"JBIG block, 23 bytes, 65536 x 524287 (4 GiB - 8 KiB)", [] { return DecompressJbig(65536, 524287); }},
        {"JBIG block, 23 bytes, 8192 x 262145 (limit + 1 KiB)", [] { return DecompressJbig(8192, 262145); }},
        {"READ NO_CODE, size 0x50000000", [] { return ReadThroughSession(ReadAnswer(0x00, 0x50000000, 0), -1, 16); }},
        {"READ STATE ready, size 0x50000000",
         [] { return ReadThroughSession(ReadAnswer(0x20, 0x50000000, 0x0001), -1, 16); }},
        {"READ END_BLOCK, size 0x50000000",
         [] { return ReadThroughSession(ReadAnswer(0x81, 0x50000000, 0), -1, 16); }},
        {"READ END_BLOCK, size 0x40000000, 5000 bytes sent",
         [] { return ReadThroughSession({}, 0x40000000, 5000); }},
    };
    std::printf("%-55s %-16s %10s %10s %10s\n", "case", "result", "base MiB", "peak MiB", "growth MiB");
    bool within = true;
    for (const Case& c : cases) {
        int pipefd[2];
        std::fflush(stdout);
        if (pipe(pipefd) != 0) return 2;
        const pid_t child = fork();
        if (child == 0) {
            close(pipefd[0]);
            vftest::PeakMemory memory;
            const VSIPRes::E result = c.run();
            char line[256];
            std::snprintf(line, sizeof line, "%-16s %10.1f %10.1f %10.1f%s", VSIPRes::toString(result),
                          double(memory.Baseline()) / 1048576.0, double(vftest::PeakMemory::Peak()) / 1048576.0,
                          double(memory.Growth()) / 1048576.0, memory.resettable() ? "" : " (mark not reset)");
            const ssize_t written = write(pipefd[1], line, std::strlen(line));
            std::_Exit(written > 0 && memory.Growth() < (16u << 20) ? 0 : 1);
        }
        close(pipefd[1]);
        char line[256] = {0};
        const ssize_t got = read(pipefd[0], line, sizeof line - 1);
        close(pipefd[0]);
        int status = 0;
        waitpid(child, &status, 0);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        within = within && ok;
        std::printf("%-55s %s\n", c.name, got > 0 ? line : "(child died)");
    }
    std::printf("%s\n", within ? "all cases under 16 MiB above their baseline" : "SOME CASES ABOVE 16 MiB");
    return within ? 0 : 1;
}
