#pragma once
// Copies a print job unchanged except for the job PJL block, which goes in front of the
// "@PJL ENTER LANGUAGE" command of every PJL header that begins with the universal exit language
// sequence. Text that only looks like the command inside the page data, or in the words of a
// COMMENT or ECHO command, is left alone. The job is fed in pieces of any size; a command split
// between pieces is still found.

#include <cstddef>
#include <cstdio>

namespace pstovelps {

// Where the inserter sends the job's own bytes and where it asks for a block. Each returns 0, or
// non-zero to stop (a failed write).
struct InsertSink {
    int (*data)(void* context, const char* bytes, size_t count);
    int (*block)(void* context);
    void* context;
};

class PJLInserter {
public:
    explicit PJLInserter(const InsertSink& sink) : m_sink(sink) {}

    // Returns 0, or the sink's non-zero result.
    int Feed(const char* bytes, size_t count);
    // Ends the job: a leading header that the input ends inside still gets its block at the end.
    int Finish();

private:
    enum class State {
        LineStart,  // the start of the job, or the line after an ENTER LANGUAGE command
        Data,       // page data: only a universal exit language sequence matters
        Command,    // at the start of a command inside a PJL header
        PJLLine,    // inside a PJL command other than ENTER LANGUAGE
        TextLine,   // inside a COMMENT or ECHO command, whose words are free text
        EnterLine,  // inside the ENTER LANGUAGE command
    };
    enum class Match {
        None,
        Exit,     // a universal exit language sequence
        Command,  // a PJL command at the start of a header line
        Inline,   // the ENTER LANGUAGE command run on after another command on its line
    };

    int Step(const char* p, const char* end, const char** next);
    int MatchStep(char c, bool* taken);
    int Emit(const char* bytes, size_t count);
    int EmitHeld();
    int Block();

    InsertSink m_sink;
    State m_state = State::LineStart;
    Match m_match = Match::None;
    bool m_leading = true;   // still in the headers that lead the job
    bool m_afterCR = false;  // a carriage return ended the last line; a line feed may follow
    bool m_quoted = false;   // inside a quoted value of a PJL command
    char m_held[24] = {};    // bytes of a sequence or command that may still match
    size_t m_heldCount = 0;
};

enum PassThroughResult {
    PASS_OK = 0,
    PASS_EMPTY = 1,  // no input at all
    PASS_READ_ERROR = 2,
    PASS_WRITE_ERROR = 3,
};

// Copies in to out with block inserted by the rules above.
PassThroughResult PassThroughJob(FILE* in, const char* block, size_t blockLength, FILE* out);

}  // namespace pstovelps
