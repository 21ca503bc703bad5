/*
 * Copies a print job through unchanged, except for a block put in front of each @PJL ENTER
 * LANGUAGE command found in a PJL header. If the input stops inside its leading header, the block
 * goes at the end instead. PassThroughJob feeds input chunks to a PJLInserter, whose Feed calls
 * Step until the chunk is used up. Step passes bytes to the sink at once, except those that may
 * begin a command or the exit sequence; MatchStep holds these in m_held until they match or fail.
 * m_state and m_leading carry the parse across chunks, and Finish, called last, lets out held
 * bytes and closes a cut header.
 */
#include "vf/pstovelps/PassThrough.h"

#include <cstring>
#include <vector>

namespace pstovelps {
namespace {

constexpr char kExit[] = "\x1b%-12345X";          // universal exit language
constexpr char kEnter[] = "@PJL ENTER LANGUAGE";  // the command the block goes in front of
constexpr size_t kExitLength = sizeof kExit - 1;
constexpr size_t kEnterLength = sizeof kEnter - 1;
constexpr size_t kPjlLength = 4;  // "@PJL", the prefix of every PJL command
constexpr const char* kTextCommands[] = {"@PJL COMMENT", "@PJL ECHO"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// A zero count never reaches the sink, so sinks see no empty writes.
int PJLInserter::Emit(const char* bytes, size_t count) {
    return count == 0 ? 0 : m_sink.data(m_sink.context, bytes, count);
}

// The count is cleared before the write, so held bytes go to the sink at most once, even if the
// write fails.
int PJLInserter::EmitHeld() {
    const size_t count = m_heldCount;
    m_heldCount = 0;
    return Emit(m_held, count);
}

int PJLInserter::Block() {
    return m_sink.block(m_sink.context);
}

int PJLInserter::MatchStep(char c, bool* taken) {
    // When c is not taken into the match it is looked at again in the state the mismatch left.
    *taken = true;
    const size_t n = m_heldCount;
    // Each byte must equal the next byte of kExit. A full match opens a PJL header, where commands
    // are looked for. A mismatch lets the held bytes out as plain data and ends the leading
    // header.
    if (m_match == Match::Exit) {
        if (c == kExit[n]) {
            m_held[m_heldCount++] = c;
            if (m_heldCount < kExitLength) return 0;
            m_match = Match::None;
            m_state = State::Command;
            return EmitHeld();
        }
        *taken = false;
        m_match = Match::None;
        m_leading = false;
        m_state = State::Data;
        return EmitHeld();
    }
    // This is tried for Command and Inline matches alike. Each ENTER LANGUAGE found at a header
    // line's start, or inline in a PJL line, calls the sink's block before the command's own
    // bytes. The rest of that line is then copied without further search.
    if (n < kEnterLength && c == kEnter[n] && memcmp(m_held, kEnter, n) == 0) {
        m_held[m_heldCount++] = c;
        if (m_heldCount < kEnterLength) return 0;
        m_match = Match::None;
        m_state = State::EnterLine;
        const int rc = Block();
        return rc != 0 ? rc : EmitHeld();
    }
    if (m_match == Match::Command) {
        // Commands whose words are free text: the command may only be named there.
        for (const char* text : kTextCommands) {
            const size_t length = strlen(text);
            if (n < length && text[n] == c && memcmp(m_held, text, n) == 0) {
                m_held[m_heldCount++] = c;
                if (m_heldCount < length) return 0;
                m_match = Match::None;
                m_state = State::TextLine;
                return EmitHeld();
            }
        }
    }
    *taken = false;
    // Every candidate begins with @PJL, so a mismatch within the first four bytes, such as @PX,
    // means the line holds no PJL command. A later mismatch, as in @PJL SET, marks an ordinary
    // command whose line is copied. An inline @ that fails stays in its PJL line.
    if (m_match == Match::Command && n < kPjlLength) {
        // No PJL command at all: the header has ended and data follows.
        m_leading = false;
        m_state = State::Data;
    } else {
        m_state = State::PJLLine;
    }
    m_match = Match::None;
    return EmitHeld();
}

// Consumes a run of bytes from p and sets *next past them. It consumes nothing when it only
// changes state, and Feed then calls it again on the same byte.
int PJLInserter::Step(const char* p, const char* end, const char** next) {
    *next = p;
    if (m_match != Match::None) {
        bool taken = false;
        const int rc = MatchStep(*p, &taken);
        if (taken) *next = p + 1;
        return rc;
    }
    const char c = *p;
    switch (m_state) {
        case State::Data: {
            // Plain data is copied up to the next escape. That escape may start the exit sequence
            // even long after the leading header has ended.
            const void* esc = memchr(p, kExit[0], static_cast<size_t>(end - p));
            const char* stop = esc != nullptr ? static_cast<const char*>(esc) : end;
            if (stop > p) {
                *next = stop;
                return Emit(p, static_cast<size_t>(stop - p));
            }
            break;
        }
        case State::LineStart:
            // A LF right after the CR that ended the ENTER LANGUAGE line is copied as part of that
            // line. After it, any byte but an escape ends the leading header as data.
            if (m_afterCR && c == '\n') {
                m_afterCR = false;
                *next = p + 1;
                return Emit(p, 1);
            }
            m_afterCR = false;
            if (c != kExit[0]) {
                m_leading = false;
                m_state = State::Data;
                return 0;
            }
            break;
        case State::Command:
            // Between commands blanks pass through. An @ may start a command, an escape may start
            // the exit sequence, and any other byte ends the header as data.
            if (IsBlank(c)) {
                *next = p + 1;
                return Emit(p, 1);
            }
            if (c == kEnter[0]) {
                m_match = Match::Command;
                m_held[m_heldCount++] = c;
                *next = p + 1;
                return 0;
            }
            if (c != kExit[0]) {
                m_leading = false;
                m_state = State::Data;
                return 0;
            }
            break;
        case State::PJLLine:
        case State::TextLine:
        case State::EnterLine: {
            // Commands that a sloppy header runs together on one line still count, but not inside
            // a quoted value such as a job name, which holds whatever the user typed.
            const bool findCommand = m_state == State::PJLLine;
            const char* q = p;
            for (; q < end && *q != '\r' && *q != '\n'; ++q) {
                if (!findCommand) continue;
                if (*q == '"') {
                    m_quoted = !m_quoted;
                } else if (*q == kEnter[0] && !m_quoted) {
                    break;
                }
            }
            // A line cut at the chunk's end is copied as it stands, and m_quoted keeps the quote
            // state for the next chunk.
            if (q == end) {
                *next = end;
                return Emit(p, static_cast<size_t>(end - p));
            }
            // The bytes before an unquoted @ go out now, and the @ itself starts an Inline match.
            if (*q == kEnter[0]) {
                *next = q + 1;
                m_match = Match::Inline;
                m_held[m_heldCount++] = *q;
                return Emit(p, static_cast<size_t>(q - p));
            }
            *next = q + 1;
            m_quoted = false;
            // After the ENTER LANGUAGE line the header may only go on with a new exit sequence, so
            // LineStart follows; other lines return to Command. m_afterCR lets a CR LF pair finish
            // the line.
            if (m_state == State::EnterLine) {
                m_state = State::LineStart;
                m_afterCR = *q == '\r';
            } else {
                m_state = State::Command;
            }
            return Emit(p, static_cast<size_t>(q + 1 - p));
        }
    }
    // c is the escape that may begin a universal exit language sequence.
    m_match = Match::Exit;
    m_held[m_heldCount++] = c;
    *next = p + 1;
    return 0;
}

// Stops at the first nonzero sink result and returns it; bytes already given to the sink stay
// written.
int PJLInserter::Feed(const char* bytes, size_t count) {
    const char* p = bytes;
    const char* const end = bytes + count;
    while (p < end) {
        const char* next = p;
        if (const int rc = Step(p, end, &next)) return rc;
        p = next;
    }
    return 0;
}

int PJLInserter::Finish() {
    // The block is still owed only while the leading header is open. A header cut inside the ENTER
    // LANGUAGE line itself already had its block written. inLine is taken before EmitHeld clears
    // m_heldCount.
    const bool inLeadingHeader =
        m_leading && (m_state == State::Command || m_state == State::PJLLine || m_state == State::TextLine);
    // A header cut inside a command: the block's first command must not run on after it.
    const bool inLine = m_heldCount > 0 || m_state == State::PJLLine || m_state == State::TextLine;
    m_match = Match::None;
    if (const int rc = EmitHeld()) return rc;
    if (!inLeadingHeader) return 0;
    if (inLine) {
        if (const int rc = Emit("\r\n", 2)) return rc;
    }
    return Block();
}

namespace {

struct FileSink {
    FILE* out;
    const char* block;
    size_t blockLength;
};

int WriteData(void* context, const char* bytes, size_t count) {
    const auto* sink = static_cast<FileSink*>(context);
    return fwrite(bytes, 1, count, sink->out) == count ? 0 : -1;
}

int WriteBlock(void* context) {
    const auto* sink = static_cast<FileSink*>(context);
    return WriteData(context, sink->block, sink->blockLength);
}

}  // namespace

// An empty input writes nothing and returns PASS_EMPTY without calling Finish. A read error also
// returns before Finish, so no block is appended.
PassThroughResult PassThroughJob(FILE* in, const char* block, size_t blockLength, FILE* out) {
    // file must outlive the inserter, because the sink's context points to it.
    FileSink file{out, block, blockLength};
    PJLInserter inserter(InsertSink{WriteData, WriteBlock, &file});
    std::vector<char> buffer(64 * 1024);
    bool any = false;
    while (true) {
        const size_t n = fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        any = true;
        if (inserter.Feed(buffer.data(), n) != 0) return PASS_WRITE_ERROR;
    }
    if (ferror(in)) return PASS_READ_ERROR;
    if (!any) return PASS_EMPTY;
    if (inserter.Finish() != 0 || fflush(out) != 0 || ferror(out)) return PASS_WRITE_ERROR;
    return PASS_OK;
}

}  // namespace pstovelps
