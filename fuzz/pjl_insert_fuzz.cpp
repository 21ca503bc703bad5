// The PJL block insertion: the output less its blocks is the input (and a line end that a header
// cut inside a command gets before its final block), whatever the pieces it came in.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vf/pstovelps/PassThrough.h"

namespace {

struct Output {
    std::string data;
    std::vector<size_t> blocks;  // where in the data each block went
};

int Data(void* context, const char* bytes, size_t count) {
    static_cast<Output*>(context)->data.append(bytes, count);
    return 0;
}

int Block(void* context) {
    auto* out = static_cast<Output*>(context);
    out->blocks.push_back(out->data.size());
    return 0;
}

Output Run(const char* data, size_t size, size_t piece) {
    Output out;
    pstovelps::PJLInserter inserter(pstovelps::InsertSink{Data, Block, &out});
    for (size_t at = 0; at < size; at += piece)
        inserter.Feed(data + at, piece < size - at ? piece : size - at);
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
    // A header cut inside a command gets a line end of its own before the final block.
    const size_t end = whole.data.size();
    const bool lineEndAdded = end == size + 2 && !whole.blocks.empty() && whole.blocks.back() == end &&
                              whole.data.compare(size, 2, "\r\n") == 0;
    if ((end != size && !lineEndAdded) || whole.data.compare(0, size, data, size) != 0) abort();
    if (pieces.data != whole.data || pieces.blocks != whole.blocks) abort();
    // A block stands only in front of the command, or at the very end.
    const std::string command = "@PJL ENTER LANGUAGE";
    for (size_t at : whole.blocks) {
        if (at != end && whole.data.compare(at, command.size(), command) != 0) abort();
    }
    return 0;
}
