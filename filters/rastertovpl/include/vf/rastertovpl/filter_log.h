#pragma once
// The raster filter's two diagnostic channels: status lines for CUPS on standard error, and a
// private trace log that exists only when its configuration file does.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#define FILTER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Kinds of cups_message; any other value writes the text without a prefix.
enum {
    CUPS_KIND_DEBUG = 0,
    CUPS_KIND_DEBUG2 = 1,
    CUPS_KIND_ERROR = 2,
    CUPS_KIND_PPD = 3,
    CUPS_KIND_WARNING = 4,
};

void cups_message(int kind, const char* source, unsigned line, const char* function, const char* format,
                  ...) FILTER_PRINTF(5, 6);

// Configures the private log from "/tmp/<name>.lcf"; log_init_in takes the folder (tests).
void log_init(const char* program);
void log_init_in(const char* folder, const char* program);
void log_print(unsigned level, const char* format, ...) FILTER_PRINTF(2, 3);
void log_vprint(unsigned level, const char* format, va_list args);
void log_message(unsigned level, const char* source, unsigned line, const char* function, const char* format,
                 ...) FILTER_PRINTF(5, 6);
void log_args(unsigned level, int count, char* const* arguments);
void log_close();
int log_setvbuf(char* buffer, int mode, size_t size);
// The open log's path, or nullptr when logging is off.
const char* log_file_path();

uint64_t now_ms();
const char* run_time_text(uint64_t start_ms);
const char* timestamp_text(char* buffer, size_t size, const time_t* when);
const char* timestamp_text();
void copy_bounded(char* destination, const char* source, size_t size);

// A job that cannot go on: the reason goes to the private log and to CUPS, and the process ends
// with status 1 (running the end handler).
[[noreturn]] void filter_fatal(const char* source, unsigned line, const char* function, const char* format,
                               ...) FILTER_PRINTF(4, 5);

// Each source file defines FILTER_SOURCE, the name its log lines carry.
#define FLOG(level, ...) log_message((level), FILTER_SOURCE, __LINE__, __func__, __VA_ARGS__)
#define FCUPS(kind, ...) cups_message((kind), FILTER_SOURCE, __LINE__, __func__, __VA_ARGS__)
#define FFATAL(...) filter_fatal(FILTER_SOURCE, __LINE__, __func__, __VA_ARGS__)
