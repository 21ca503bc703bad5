#pragma once
// Plain helpers of the package: reading the SNMP community from CUPS's SNMP configuration, a
// line reader for text files and command output, the locale's default page format, path
// joining, lower-casing and bounded copies. mkpath and strtolower answer a static buffer that
// their next call overwrites (not for concurrent use).

#include <cstddef>

// The longest community taken from the configuration, the whole value of the longest line CUPS
// reads from it (1023 characters); destinations hold one more byte.
constexpr size_t kSnmpCommunityMax = 1023;

// 1 when stat of the path succeeds (symbolic links followed), else 0.
int file_exists(const char* path);

// Takes each line (with its newline; lines over 1023 bytes in pieces) and the context; 0 goes on.
typedef int (*textfile_line_handler)(char* line, char* context);

// Hands the lines of a file, or of a command's output when path is "exec:" and a shell command,
// to handler. Answers 0 at the end of the input, -3 for a null path or handler, -1 when the file
// cannot be opened or the command started, -2 on a read error; a handler's non-zero answer ends
// the reading and is returned, -3..-1 and 1 all as 1. A path must never come from outside input.
int textfile_process(const char* path, textfile_line_handler handler, char* context);

// Removes one trailing newline; answers text.
char* chomp(char* text);

// Line handler of the SNMP configuration, read as CUPS reads it: a line whose directive is
// "Community" (any case, followed by any blank) with a value, once a comment is cut off (the
// first "#" starts it; after a backslash it is a "#" of the value and the line has no comment),
// copies the value, without surrounding blanks, into community and answers 1; else 0 (also for a
// value over kSnmpCommunityMax characters, which is never cut).
int config_handler(char* line, char* community);

// The community of the first Community line with a value in the CUPS SNMP configuration (further
// ones are logged, without their values); 1 when found, else 0 with community untouched. Lines
// end as CUPS ends them (LF, CR or CR LF); a Community line longer than CUPS reads is not used,
// and standard error says so with an ERROR: line.
int get_snmp_community(char* community);
// The same from the given configuration file.
int get_snmp_community_from(const char* path, char* community);

// "Letter" or "A4", the default paper of the user's locale (sets the process's LC_PAPER from the
// environment).
const char* get_page_format_for_default_locale();

// Copies at most n - 1 characters (padding with zero bytes as strncpy) and always terminates
// within n bytes; n 0 writes nothing. Answers dest.
char* strncpyz(char* dest, const char* src, size_t n);

// directory, "/" unless it ends with one, and name, cut to fit size bytes. Answers buffer.
char* mkpath_r(const char* directory, const char* name, char* buffer, size_t size);
char* mkpath(const char* directory, const char* name);

// src lower-cased by the locale, cut to fit size bytes. Answers dest.
char* strtolower_r(const char* src, char* dest, size_t size);
char* strtolower(const char* src);
