// The eight entry points of the printf engine: two character types times four sinks.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "VFFormatEngine.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace {

using Inner::RunFormat;

// Character by character: a failed write must end the output right there.
template <class Self, class C>
struct PutEach {
    bool write(const C* text, size_t n) {
        Self& self = static_cast<Self&>(*this);
        for (size_t i = 0; i < n; ++i) {
            if (!self.put(text[i])) return false;
        }
        return true;
    }
};

struct StreamSink : PutEach<StreamSink, char> {
    FILE* stream;
    size_t count = 0;
    bool put(char c) {
        if (std::fputc(static_cast<unsigned char>(c), stream) == EOF) return false;
        ++count;
        return true;
    }
};

struct WideStreamSink : PutEach<WideStreamSink, wchar_t> {
    FILE* stream;
    size_t count = 0;
    bool put(wchar_t c) {
        if (std::fputwc(c, stream) == WEOF) return false;
        ++count;
        return true;
    }
};

struct StdoutSink : PutEach<StdoutSink, char> {
    size_t count = 0;
    bool put(char c) {
        if (std::putc(static_cast<unsigned char>(c), stdout) == EOF) return false;
        ++count;
        return true;
    }
};

struct WideStdoutSink : PutEach<WideStdoutSink, wchar_t> {
    size_t count = 0;
    bool put(wchar_t c) {
        if (std::putwchar(c) == WEOF) return false;
        ++count;
        return true;
    }
};

template <class C>
struct BufferSink {
    C* out;
    size_t count = 0;
    bool put(C c) {
        out[count++] = c;
        return true;
    }
    bool write(const C* text, size_t n) {
        std::memcpy(out + count, text, n * sizeof(C));
        count += n;
        return true;
    }
};

// At most room characters; once they are used up the output ends.
template <class C>
struct BoundedSink {
    C* out;
    size_t room;
    size_t count = 0;
    bool put(C c) {
        if (count == room) return false;
        out[count++] = c;
        return true;
    }
    bool write(const C* text, size_t n) {
        const size_t fits = n < room - count ? n : room - count;
        std::memcpy(out + count, text, fits * sizeof(C));
        count += fits;
        return fits == n;
    }
};

template <class C>
uint32_t ToBuffer(C* buffer, const C* format, va_list args) {
    if (buffer == nullptr) return 0;
    BufferSink<C> sink{buffer};
    RunFormat(sink, format, args);
    buffer[sink.count] = C(0);
    return static_cast<uint32_t>(sink.count);
}

template <class C>
uint32_t ToBoundedBuffer(C* buffer, size_t size, const C* format, va_list args) {
    if (buffer == nullptr || size == 0) return 0;
    BoundedSink<C> sink{buffer, size - 1};
    RunFormat(sink, format, args);
    buffer[sink.count] = C(0);
    return static_cast<uint32_t>(sink.count);
}

template <class Sink, class C>
uint32_t ToStream(FILE* stream, const C* format, va_list args) {
    // fflush(nullptr) would flush every stream of the process.
    if (stream == nullptr) return 0;
    Sink sink{{}, stream};
    RunFormat(sink, format, args);
    std::fflush(stream);
    return static_cast<uint32_t>(sink.count);
}

}  // namespace

uint32_t VFStringRoutines::VPrintf(const char* format, va_list args) {
    StdoutSink sink;
    return static_cast<uint32_t>(RunFormat(sink, format, args));
}

uint32_t VFStringRoutines::VFprintf(FILE* stream, const char* format, va_list args) {
    return ToStream<StreamSink>(stream, format, args);
}

uint32_t VFStringRoutines::VSprintf(char* buffer, const char* format, va_list args) {
    return ToBuffer(buffer, format, args);
}

uint32_t VFStringRoutines::VSnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return ToBoundedBuffer(buffer, size, format, args);
}

uint32_t VFStringRoutines::VPrintf(const wchar_t* format, va_list args) {
    WideStdoutSink sink;
    return static_cast<uint32_t>(RunFormat(sink, format, args));
}

uint32_t VFStringRoutines::VFprintf(FILE* stream, const wchar_t* format, va_list args) {
    return ToStream<WideStreamSink>(stream, format, args);
}

uint32_t VFStringRoutines::VSprintf(wchar_t* buffer, const wchar_t* format, va_list args) {
    return ToBuffer(buffer, format, args);
}

uint32_t VFStringRoutines::VSnprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
    return ToBoundedBuffer(buffer, size, format, args);
}

uint32_t VFStringRoutines::Sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VSprintf(buffer, format, args);
    va_end(args);
    return n;
}

uint32_t VFStringRoutines::Sprintf(wchar_t* buffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VSprintf(buffer, format, args);
    va_end(args);
    return n;
}

uint32_t VFStringRoutines::Snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VSnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

uint32_t VFStringRoutines::Fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VFprintf(stream, format, args);
    va_end(args);
    return n;
}

}  // namespace VelmoraFramework
