// The PJL block insertion: the output less its blocks is the input, whatever the pieces it came in.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vf/pstovelps/PassThrough.h"

namespace {

struct Output {
    std::string data;
    std::string marked;  // data with a marker byte 0xFF 0x00 for each block
    size_t blocks = 0;
};

int Data(void* context, const char* bytes, size_t count) {
    auto* out = static_cast<Output*>(context);
    out->data.append(bytes, count);
    out->marked.append(bytes, count);
    return 0;
}

int Block(void* context) {
    auto* out = static_cast<Output*>(context);
    ++out->blocks;
    out->marked.append("\xff\0", 2);
    return 0;
}

Output Run(const char* data, size_t size, size_t piece) {
    Output out;
    pstovelps::PJLInserter inserter(pstovelps::InsertSink{Data, Block, &out});
    for (size_t at = 0; at < size; at += piece) inserter.Feed(data + at, piece < size - at ? piece : size - at);
    inserter.Finish();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + bytes[0] % 64;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    --size;
    const Output whole = Run(data, size, size == 0 ? 1 : size);
    const Output pieces = Run(data, size, piece);
    if (whole.data.size() != size || whole.data.compare(0, size, data, size) != 0) abort();
    if (pieces.marked != whole.marked) abort();
    // A block stands only in front of the command, or at the very end.
    const std::string command = "@PJL ENTER LANGUAGE";
    size_t commands = 0;
    for (size_t at = whole.data.find(command); at != std::string::npos; at = whole.data.find(command, at + 1)) ++commands;
    if (whole.blocks > commands + 1) abort();
    for (size_t at = whole.marked.find(std::string("\xff\0", 2)); at != std::string::npos;
         at = whole.marked.find(std::string("\xff\0", 2), at + 2)) {
        if (at + 2 != whole.marked.size() && whole.marked.compare(at + 2, command.size(), command) != 0) abort();
    }
    return 0;
}
