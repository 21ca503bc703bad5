// WriteJobPJL over hostile PPDs and job options, as the filter runs it: the PPD parsed by libcups
// with its defaults and the job's options marked. Input: one flag byte (bit 0: the key file is
// there), then the PPD text, the options, the user and the title, separated by zero bytes.
// Where the PPD can bring no PJL of its own (no '@' and no hexadecimal group in it), every line of
// the block is the filter's own: a PJL command ending in CR LF, with no control character or DEL
// inside it, and a quoted value only as the whole value at the line's end.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "vf/pstovelps/JobPJL.h"
#include "vf/pstovelps/Keys.h"

namespace {

const pstovelps::PSKeys& TestKeys() {
    static const pstovelps::PSKeys keys = [] {
        pstovelps::PSKeys k;
        k.status = pstovelps::KEYS_OK;
        k.haveTable = true;
        k.havePinKey = true;
        for (int r = 0; r < pstovelps::kKeyRows; ++r) {
            for (size_t i = 0; i < pstovelps::kKeyRowBytes; ++i)
                k.table[r][i] = static_cast<unsigned char>(r * 7 + static_cast<int>(i));
        }
        memcpy(k.pinKey, "1234567890123456789012345", pstovelps::kPinKeyDigits + 1);
        return k;
    }();
    return keys;
}

// The next field of the input, up to a zero byte or the end.
std::string Field(const char*& p, const char* end) {
    const char* stop = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(end - p)));
    if (stop == nullptr) stop = end;
    std::string field(p, stop);
    p = stop < end ? stop + 1 : end;
    return field;
}

ppd_file_t* OpenPPD(const std::string& text) {
    const int fd = memfd_create("job_pjl.ppd", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    const std::string ppd = "*PPD-Adobe: \"4.3\"\n" + text;
    if (write(fd, ppd.data(), ppd.size()) != static_cast<ssize_t>(ppd.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return nullptr;
    }
    return ppdOpenFd(fd);  // closes fd
}

void CheckOwnLines(const std::string& block) {
    CHECK(block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0);
    for (size_t at = 0; at < block.size();) {
        const size_t end = block.find("\r\n", at);
        const std::string line = block.substr(at, end - at);
        CHECK(line.compare(0, 5, "@PJL ") == 0);
        for (const char c : line) CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        const size_t quote = line.find('"');
        if (quote != std::string::npos) {
            CHECK(quote > 0 && line[quote - 1] == '=');
            CHECK(line.size() >= quote + 2 && line.back() == '"');
            CHECK(line.find('"', quote + 1) == line.size() - 1);
        }
        at = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool withKeys = (data[0] & 1) != 0;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const char* const end = reinterpret_cast<const char*>(data + size);
    const std::string ppdText = Field(p, end);
    const std::string optionText = Field(p, end);
    const std::string user = Field(p, end);
    const std::string title = Field(p, end);

    ppd_file_t* ppd = OpenPPD(ppdText);
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(optionText.c_str(), 0, &options);
    if (ppd != nullptr) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, count, options);
    }
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out != nullptr) {
        // The refusals write their reasons to standard error, which would drown the fuzzer's own.
        static const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        fflush(stderr);
        const int saved = dup(2);
        dup2(quiet, 2);
        const int result = pstovelps::WriteJobPJL(ppd, count, options, user.c_str(), title.c_str(),
                                                  withKeys ? &TestKeys() : nullptr, out);
        dup2(saved, 2);
        close(saved);
        fclose(out);
        const std::string block(text, length);
        free(text);
        if (result == 0 && ppdText.find_first_of("@<") == std::string::npos) CheckOwnLines(block);
    }
    cupsFreeOptions(count, options);
    if (ppd != nullptr) ppdClose(ppd);
    return 0;
}
