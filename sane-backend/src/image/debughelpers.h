#pragma once
// Trace lines of the image helpers on category "debughelpers", level 0.

// Formats into a 256-byte buffer (at most 254 characters; longer texts are cut) and logs it.
// Nothing is formatted unless the level is enabled.
void external_log_function(const char* format, ...) __attribute__((format(printf, 1, 2)));
