#pragma once
// Net-SNMP keeps one block of its MIB tables when it is shut down and set up again (as a second
// init after exit does); LeakSanitizer is told that this one is the library's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:netsnmp_init_mib_internals\n"; }
