// Filter logging: CUPS status lines and the private trace log.

#include "vf/rastertovpl/filter_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The one logging state, shared by log_init_in, the print functions and log_close. A null stream
// means logging is off, and every print returns at once; path holds a name only while the stream
// is open.
struct log_state {
    FILE* stream = nullptr;
    unsigned level = 2;
    bool flush = false;
    char path[4096] = {};
};
log_state g_log;

// Indexed by the kind passed to cups_message. Any kind outside 0 to CUPS_KIND_WARNING gets no
// prefix.
const char* const k_prefix[] = {"DEBUG: ", "DEBUG2: ", "ERROR: ", "PPD: ", "WARNING: "};

void write_stderr(int kind, const char* format, va_list args) {
    char text[4096];
    const char* prefix = (kind >= 0 && kind <= CUPS_KIND_WARNING) ? k_prefix[kind] : "";
    const size_t plen = strlen(prefix);
    memcpy(text, prefix, plen);
    // The size leaves one byte for the newline. vsnprintf returns the length it wanted, not what
    // fit, so len is clamped next: a 7-byte prefix with a 5000-character message gives 5007,
    // clamped to 4094, so the newline lands at 4094 and 4095 bytes are written.
    int n = vsnprintf(text + plen, sizeof(text) - plen - 1, format, args);
    size_t len = plen + (n < 0 ? 0 : static_cast<size_t>(n));
    if (len > sizeof(text) - 2) len = sizeof(text) - 2;
    text[len++] = '\n';
    // One write per line, so that CUPS never sees two lines run into each other.
    fwrite(text, 1, len, stderr);
}

// The low four bits are a verbosity level and the higher bits are category flags. A message passes
// if its level is at most the configured one and, when it carries any category bits, it shares at
// least one of them. With configured 0x14, message 0x23 fails (0x20 & 0x10 is 0); with configured
// 0x34 it passes.
bool passes(unsigned message, unsigned configured) {
    if ((message & 15u) > (configured & 15u)) return false;
    if ((message & ~15u) != 0 && (message & configured & ~15u) == 0) return false;
    return true;
}

// The configuration lies in a folder that every user may write to: only a regular file that
// root or we own and that nobody else may change is taken, never through a symbolic link.
FILE* open_trusted_config(const char* path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO placed at the path; S_ISREG then refuses
    // it. O_NOFOLLOW makes the open fail on a symbolic link.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the FILE owns fd; only on failure is fd closed here.
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

// The log file is ours alone: no symbolic link is followed, a new file gets mode 0600, and a file
// that someone else owns is not written; nor is one with a second name (a hard link made in the
// shared folder to another of our files), which the truncation or the writes would change.
FILE* open_log_file(const char* path, bool append) {
    // Mode 0600 applies only to a file this call creates. Truncation waits until after the checks
    // instead of using O_TRUNC, so a refused file is never emptied.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0),
                  0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink > 1 ||
        (!append && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    // Blocking is restored once the checks pass, so writes to the log wait instead of failing.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, append ? "a" : "w");
    if (f == nullptr) close(fd);
    return f;
}

// There is no error check: leading blanks are skipped, and text that is not a number gives 0.
long read_number(const char* text) { return strtol(text, nullptr, 10); }

}  // namespace

// Source, line and function are ignored; only the kind and the formatted text reach stderr.
void cups_message(int kind, const char*, unsigned, const char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_stderr(kind, format, args);
    va_end(args);
}

// Copies at most size - 1 bytes and always ends with a NUL; a size of 0 writes nothing at all.
void copy_bounded(char* destination, const char* source, size_t size) {
    if (size == 0) return;
    size_t n = strnlen(source, size - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

uint64_t now_ms() {
    struct timespec ts;
    // A failing clock gives 0, which run_time_text then treats as a start in the future.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The result lives in a static buffer that the next call overwrites. If the clock went backwards
// the result is "0.000"; an elapsed 12345 ms gives "12.345".
const char* run_time_text(uint64_t start_ms) {
    static char text[32];
    const uint64_t now = now_ms();
    const uint64_t elapsed = now > start_ms ? now - start_ms : 0;
    snprintf(text, sizeof(text), "%lu.%03lu", static_cast<unsigned long>(elapsed / 1000),
             static_cast<unsigned long>(elapsed % 1000));
    return text;
}

// A given time has microseconds 0; otherwise the current time with microseconds is used. The text
// is 26 characters plus a NUL, so a 28-byte buffer fits it.
const char* timestamp_text(char* buffer, size_t size, const time_t* when) {
    time_t seconds;
    long micros = 0;
    if (when != nullptr) {
        seconds = *when;
    } else {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        seconds = tv.tv_sec;
        micros = tv.tv_usec;
    }
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) {
        copy_bounded(buffer, "<incorrect>", size);
        return buffer;
    }
    snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%06d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros));
    return buffer;
}

const char* timestamp_text() {
    static char text[28];
    return timestamp_text(text, sizeof(text), nullptr);
}

void log_init(const char* program) { log_init_in("/tmp", program); }

// Only the part after the last slash names the files: "/usr/lib/cups/filter/rastertovpl" reads
// "<folder>/rastertovpl.lcf". Without that file, or if it is refused, logging stays off.
void log_init_in(const char* folder, const char* program) {
    const char* slash = strrchr(program, '/');
    const char* name = slash != nullptr ? slash + 1 : program;
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s.lcf", folder, name);
    FILE* config = open_trusted_config(path);
    if (config == nullptr) return;

    bool append = false, use_pid = false, use_timestamp = false, flush = false;
    long level = 2;
    char line[4096];
    struct entry {
        const char* key;
        int which;
    };
    static const entry keys[] = {
        {"APPEND_MODE", 0}, {"FLUSH_MODE", 1}, {"LOG_LEVEL", 2}, {"USE_PID", 3}, {"USE_TIMESTAMP", 4}};
    // A key matches as a prefix of the line, so "LOG_LEVEL=5" sets level 5, and a later line
    // overrides an earlier one. Lines without '=' are skipped.
    while (fgets(line, sizeof(line), config) != nullptr) {
        const char* eq = strchr(line, '=');
        if (eq == nullptr) continue;
        for (const entry& e : keys) {
            if (strncmp(line, e.key, strlen(e.key)) != 0) continue;
            const long value = read_number(eq + 1);
            switch (e.which) {
                case 0: append = value != 0; break;
                case 1: flush = value != 0; break;
                case 2: level = value; break;
                case 3: use_pid = value != 0; break;
                case 4: use_timestamp = value != 0; break;
            }
            break;
        }
    }
    fclose(config);

    char file[4096];
    // snprintf returns the length it wanted, so when the folder is too long the clamp keeps leaf
    // inside file.
    const size_t folder_len = static_cast<size_t>(snprintf(file, sizeof(file), "%s/", folder));
    char* leaf = file + (folder_len < sizeof(file) ? folder_len : sizeof(file) - 1);
    const size_t room = sizeof(file) - static_cast<size_t>(leaf - file);
    const unsigned pid = static_cast<unsigned>(getpid());
    if (use_timestamp) {
        char stamp[28];
        timestamp_text(stamp, sizeof(stamp), nullptr);
        if (use_pid)
            snprintf(leaf, room, "%s-%u-%s.log", name, pid, stamp);
        else
            snprintf(leaf, room, "%s-%s.log", name, stamp);
        // "2026-01-31 08:15:00.123456" becomes "2026-01-31-08:15:00.log".
        char* blank = strchr(leaf, ' ');
        if (blank != nullptr) {
            *blank = '-';
            char* dot = strchr(blank, '.');
            // The copy also writes the NUL, which cuts off the microseconds. It runs only while it
            // fits in room.
            if (dot != nullptr && static_cast<size_t>(dot - leaf) + 5 < room) memcpy(dot, ".log", 5);
        }
    } else if (use_pid) {
        snprintf(leaf, room, "%s-%u.log", name, pid);
    } else {
        snprintf(leaf, room, "%s.log", name);
    }

    // The settings are stored even if the open fails; with a null stream they have no effect.
    g_log.level = static_cast<unsigned>(level);
    g_log.flush = flush;
    g_log.stream = open_log_file(file, append);
    if (g_log.stream == nullptr) {
        fprintf(stderr, "%s file open error\n", file);
        return;
    }
    copy_bounded(g_log.path, file, sizeof(g_log.path));
}

// Null whenever logging is off, including after log_close.
const char* log_file_path() { return g_log.stream != nullptr ? g_log.path : nullptr; }

void log_vprint(unsigned level, const char* format, va_list args) {
    if (g_log.stream == nullptr || !passes(level, g_log.level)) return;
    vfprintf(g_log.stream, format, args);
    if (g_log.flush) fflush(g_log.stream);
}

void log_print(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_vprint(level, format, args);
    va_end(args);
}

// The filter is tested once before any output. The location prefix, the message and the newline
// are then written as three calls, each flushed in flush mode.
void log_message(unsigned level, const char* source, unsigned line, const char* function, const char* format,
                 ...) {
    if (g_log.stream == nullptr || !passes(level, g_log.level)) return;
    log_print(level, "[%s:%u:%s] ", source, line, function);
    va_list args;
    va_start(args, format);
    log_vprint(level, format, args);
    va_end(args);
    log_print(level, "\n");
}

// count entries of arguments are read and printed one per line.
void log_args(unsigned level, int count, char* const* arguments) {
    for (int i = 0; i < count; ++i) log_print(level, "argv[%d]=<%s>\n", i, arguments[i]);
}

// Returns 0 when there is no log. Because log_init_in writes nothing, calling this right after it
// sets the buffer before the first write, as setvbuf needs.
int log_setvbuf(char* buffer, int mode, size_t size) {
    if (g_log.stream == nullptr) return 0;
    return setvbuf(g_log.stream, buffer, mode, size);
}

void log_close() {
    if (g_log.stream == nullptr) return;
    fflush(g_log.stream);
    struct stat st, by_path;
    // Delete an empty log, but only the file we wrote, not one put in its place since.
    if (fstat(fileno(g_log.stream), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        lstat(g_log.path, &by_path) == 0 && by_path.st_ino == st.st_ino && by_path.st_dev == st.st_dev)
        unlink(g_log.path);
    fclose(g_log.stream);
    g_log.stream = nullptr;
    // Clearing the path makes log_file_path return null again.
    g_log.path[0] = '\0';
}

// The message is cut at 2047 characters and logged at level 1. It is then sent to CUPS as an
// error, with any leading "ERROR: " removed so the prefix is not doubled. The process exits with
// status 1, so this never returns.
void filter_fatal(const char* source, unsigned line, const char* function, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_message(1, source, line, function, "%s", text);
    const char* shown = strncmp(text, "ERROR: ", 7) == 0 ? text + 7 : text;
    cups_message(CUPS_KIND_ERROR, source, line, function, "%s", shown);
    exit(1);
}
