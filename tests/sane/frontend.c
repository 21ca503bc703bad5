/* The backend as a SANE front end meets it: the library loaded the way the dll backend loads it
 * (dlopen of libsane-vmfp_merinta.so.1, dlsym of each sane_vmfp_merinta_* entry point) and a
 * handle opened on the simulated network scanner.
 *
 * options: every option walked with every action and class of value. Each answer is checked
 * against the SANE 1 standard: statuses, values within their constraints, values and texts never
 * written or read beyond the option's size, read-only and inactive options refused, and the info
 * bits INEXACT, RELOAD_OPTIONS and RELOAD_PARAMS set whenever the value, another option or the
 * parameters change.
 *
 * scan: one page read with max_len 1, 7, a whole page and more, each giving the same bytes, as
 * many as get_parameters promised; then scans cancelled from a second thread and from a signal
 * handler while sane_read runs, each followed by a read that answers CANCELLED and by a whole
 * page again.
 *
 * Last, a handle cancelled after a page and left idle: a second process and a second handle
 * scan at once.
 *
 *   frontend options|scan LIBRARY SIMULATOR [SIMULATOR ARGUMENTS...]
 *   frontend page LIBRARY NAME      (the second process: one page from the device NAME)
 *
 * The simulator is started on a free loopback address of its own choice; the program reads the
 * address from its first line. Exit 0: every check held; 1: a check failed; 77: the backend
 * cannot open a network scanner in this build (skipped). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sane/sane.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define SKIPPED 77
#define GUARD 0xA5
#define MAX_OPTIONS 64
#define TEXT_MAX 1024

typedef SANE_Status (*InitFn)(SANE_Int*, SANE_Auth_Callback);
typedef void (*ExitFn)(void);
typedef SANE_Status (*OpenFn)(SANE_String_Const, SANE_Handle*);
typedef void (*CloseFn)(SANE_Handle);
typedef const SANE_Option_Descriptor* (*DescriptorFn)(SANE_Handle, SANE_Int);
/* The action as a plain int: the walk passes values outside the enumeration too. */
typedef SANE_Status (*ControlFn)(SANE_Handle, SANE_Int, int, void*, SANE_Int*);
typedef SANE_Status (*ParametersFn)(SANE_Handle, SANE_Parameters*);
typedef SANE_Status (*StartFn)(SANE_Handle);
typedef SANE_Status (*ReadFn)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
typedef void (*CancelFn)(SANE_Handle);

static struct {
    InitFn init;
    ExitFn exit;
    OpenFn open;
    CloseFn close;
    DescriptorFn descriptor;
    ControlFn control;
    ParametersFn parameters;
    StartFn start;
    ReadFn read;
    CancelFn cancel;
} sane;

static SANE_Handle handle;
static int failures;
static int checks;
static char where[256]; /* what is being done, for the failure messages */

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "FAIL [%s]: ", where);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++failures;
}

#define CHECK(condition, ...)                 \
    do {                                      \
        ++checks;                             \
        if (!(condition)) fail(__VA_ARGS__);  \
    } while (0)

static void* resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "FAIL: %s is not exported: %s\n", name, dlerror());
        exit(1);
    }
    return symbol;
}

static const char* status_name(SANE_Status status) {
    static const char* const names[] = {"GOOD", "UNSUPPORTED", "CANCELLED", "DEVICE_BUSY", "INVAL", "EOF",
                                        "JAMMED", "NO_DOCS", "COVER_OPEN", "IO_ERROR", "NO_MEM", "ACCESS_DENIED"};
    return (unsigned)status < sizeof names / sizeof names[0] ? names[status] : "(no SANE status)";
}

/* ---- the simulated scanner --------------------------------------------------------------- */

static pid_t simulator = -1;

static void stop_simulator(void) {
    if (simulator > 0) {
        kill(simulator, SIGTERM);
        waitpid(simulator, NULL, 0);
        simulator = -1;
    }
}

/* Starts the simulator with "--address ''" (a free loopback address) and the given arguments;
 * the address it listens on goes to address. */
static int start_simulator(char** arguments, int count, char* address, size_t size) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 0;
    char** argv = calloc((size_t)count + 4, sizeof *argv);
    if (argv == NULL) return 0;
    argv[0] = arguments[0];
    argv[1] = "--address";
    argv[2] = "";
    for (int i = 1; i < count; ++i) argv[i + 2] = arguments[i];
    simulator = fork();
    if (simulator == 0) {
        /* Gone with this program, however it ends. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        execv(argv[0], argv);
        _exit(127);
    }
    free(argv);
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256] = "";
    const int read = lines != NULL && fgets(line, sizeof line, lines) != NULL;
    if (lines != NULL) fclose(lines);
    /* vsip-scanner-sim: listening on 127.x.y.z:9400 with 1 page(s) */
    const char* at = strstr(line, "listening on ");
    if (!read || at == NULL) return 0;
    at += strlen("listening on ");
    const size_t length = strcspn(at, ":");
    if (length == 0 || length >= size) return 0;
    memcpy(address, at, length);
    address[length] = '\0';
    return 1;
}

/* ---- values ------------------------------------------------------------------------------ */

static int option_count(void) {
    SANE_Int count = 0;
    if (sane.control(handle, 0, SANE_ACTION_GET_VALUE, &count, NULL) != SANE_STATUS_GOOD) return 0;
    return count;
}

static int readable(const SANE_Option_Descriptor* d) {
    return d->type != SANE_TYPE_GROUP && SANE_OPTION_IS_ACTIVE(d->cap) && (d->cap & SANE_CAP_SOFT_DETECT);
}

static int settable(const SANE_Option_Descriptor* d) {
    return d->type != SANE_TYPE_GROUP && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

/* A value buffer of exactly the option's size (so that AddressSanitizer sees any access beyond
 * it); guarded variants have guard bytes after it instead. */
static unsigned char* exact_buffer(const SANE_Option_Descriptor* d) { return malloc(d->size > 0 ? (size_t)d->size : 1); }

/* Reads option n into a guarded buffer and checks that nothing was written past its size. */
static SANE_Status get_value(int n, const SANE_Option_Descriptor* d, unsigned char* out) {
    unsigned char buffer[TEXT_MAX + 16];
    const size_t size = (size_t)d->size;
    if (size > TEXT_MAX) {
        fail("option %d: size %zu beyond what the walk expects", n, size);
        return SANE_STATUS_INVAL;
    }
    memset(buffer, GUARD, sizeof buffer);
    const SANE_Status status = sane.control(handle, n, SANE_ACTION_GET_VALUE, buffer, NULL);
    for (size_t i = size; i < size + 16; ++i)
        if (buffer[i] != GUARD) {
            fail("option %d (%s): get wrote byte %zu beyond its size %zu", n, d->name, i, size);
            break;
        }
    if (status == SANE_STATUS_GOOD && d->type == SANE_TYPE_STRING)
        CHECK(memchr(buffer, '\0', size) != NULL, "option %d (%s): text not terminated within %zu bytes", n, d->name,
              size);
    memcpy(out, buffer, size);
    return status;
}

static int word_listed(const SANE_Word* list, SANE_Word v) {
    for (SANE_Word i = 1; i <= list[0]; ++i)
        if (list[i] == v) return 1;
    return 0;
}

static int string_listed(const SANE_String_Const* list, const char* text) {
    for (int i = 0; list[i] != NULL; ++i)
        if (strcmp(list[i], text) == 0) return 1;
    return 0;
}

/* Does the value (as get answers it) satisfy the option's constraint? */
static int within_constraint(const SANE_Option_Descriptor* d, const unsigned char* value) {
    SANE_Word w;
    memcpy(&w, value, sizeof w);
    switch (d->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        return w >= d->constraint.range->min && w <= d->constraint.range->max;
    case SANE_CONSTRAINT_WORD_LIST:
        return word_listed(d->constraint.word_list, w);
    case SANE_CONSTRAINT_STRING_LIST:
        return string_listed(d->constraint.string_list, (const char*)value);
    default:
        return d->type != SANE_TYPE_BOOL || w == SANE_TRUE || w == SANE_FALSE;
    }
}

/* ---- snapshots of the whole handle --------------------------------------------------------- */

typedef struct {
    int count;
    SANE_Int cap[MAX_OPTIONS];
    SANE_Int size[MAX_OPTIONS];
    char constraint[MAX_OPTIONS][TEXT_MAX]; /* the constraint spelled out */
    int hasValue[MAX_OPTIONS];
    unsigned char value[MAX_OPTIONS][TEXT_MAX];
    SANE_Parameters parameters;
} Snapshot;

static void spell_constraint(const SANE_Option_Descriptor* d, char* out, size_t size) {
    size_t used = (size_t)snprintf(out, size, "%d:", (int)d->constraint_type);
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        snprintf(out + used, size - used, "%d..%d/%d", d->constraint.range->min, d->constraint.range->max,
                 d->constraint.range->quant);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (SANE_Word i = 0; i <= d->constraint.word_list[0] && used < size; ++i)
            used += (size_t)snprintf(out + used, size - used, "%d,", d->constraint.word_list[i]);
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (int i = 0; d->constraint.string_list[i] != NULL && used < size; ++i)
            used += (size_t)snprintf(out + used, size - used, "%s|", d->constraint.string_list[i]);
    }
}

static void check_parameters(const SANE_Parameters* p) {
    CHECK(p->format == SANE_FRAME_GRAY || p->format == SANE_FRAME_RGB, "frame format %d", (int)p->format);
    CHECK(p->last_frame == SANE_TRUE, "last_frame %d", p->last_frame);
    CHECK(p->pixels_per_line > 0 && p->lines > 0, "area %d x %d", p->pixels_per_line, p->lines);
    if (p->depth == 1)
        CHECK(p->format == SANE_FRAME_GRAY && p->bytes_per_line == (p->pixels_per_line + 7) / 8,
              "1-bit lines: %d pixels in %d bytes", p->pixels_per_line, p->bytes_per_line);
    else
        CHECK(p->depth == 8 && p->bytes_per_line == p->pixels_per_line * (p->format == SANE_FRAME_RGB ? 3 : 1),
              "depth %d: %d pixels in %d bytes", p->depth, p->pixels_per_line, p->bytes_per_line);
}

static void snapshot(Snapshot* s) {
    memset(s, 0, sizeof *s);
    s->count = option_count();
    for (int n = 0; n < s->count && n < MAX_OPTIONS; ++n) {
        const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
        if (d == NULL) continue;
        s->cap[n] = d->cap;
        s->size[n] = d->size;
        spell_constraint(d, s->constraint[n], sizeof s->constraint[n]);
        if (readable(d) && d->size > 0 && d->size <= TEXT_MAX)
            s->hasValue[n] = get_value(n, d, s->value[n]) == SANE_STATUS_GOOD;
    }
    CHECK(sane.parameters(handle, &s->parameters) == SANE_STATUS_GOOD, "get_parameters");
    check_parameters(&s->parameters);
}

static int same_value(const Snapshot* a, const Snapshot* b, int n) {
    if (a->hasValue[n] != b->hasValue[n]) return 0;
    if (!a->hasValue[n]) return 1;
    const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
    if (d->type == SANE_TYPE_STRING) return strcmp((const char*)a->value[n], (const char*)b->value[n]) == 0;
    return memcmp(a->value[n], b->value[n], (size_t)a->size[n]) == 0;
}

/* Did anything of option n other than its value change (its descriptor)? */
static int same_descriptor(const Snapshot* a, const Snapshot* b, int n) {
    return a->cap[n] == b->cap[n] && a->size[n] == b->size[n] && strcmp(a->constraint[n], b->constraint[n]) == 0;
}

static int same_parameters(const SANE_Parameters* a, const SANE_Parameters* b) {
    return a->format == b->format && a->depth == b->depth && a->lines == b->lines &&
           a->pixels_per_line == b->pixels_per_line && a->bytes_per_line == b->bytes_per_line;
}

/* The info bits a set must carry for what it changed, and nothing but the three bits. */
static void check_info(int n, SANE_Int info, const Snapshot* before, const Snapshot* after, int exact) {
    CHECK((info & ~(SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS)) == 0,
          "info 0x%x holds unknown bits", (unsigned)info);
    CHECK(after->count == before->count, "the number of options changed from %d to %d", before->count, after->count);
    CHECK(exact || (info & SANE_INFO_INEXACT), "the value read back differs from the one set, without INEXACT");
    CHECK(!exact || !(info & SANE_INFO_INEXACT), "INEXACT although the value read back is the one set");
    if (!same_parameters(&before->parameters, &after->parameters))
        CHECK(info & SANE_INFO_RELOAD_PARAMS, "the parameters changed (%dx%d %d bytes -> %dx%d %d bytes) without RELOAD_PARAMS",
              before->parameters.pixels_per_line, before->parameters.lines, before->parameters.bytes_per_line,
              after->parameters.pixels_per_line, after->parameters.lines, after->parameters.bytes_per_line);
    for (int m = 0; m < before->count && m < after->count && m < MAX_OPTIONS; ++m) {
        if (m == n) {
            CHECK(same_descriptor(before, after, m) || (info & SANE_INFO_RELOAD_OPTIONS),
                  "option %d's own descriptor changed without RELOAD_OPTIONS", m);
            continue;
        }
        CHECK((same_value(before, after, m) && same_descriptor(before, after, m)) || (info & SANE_INFO_RELOAD_OPTIONS),
              "option %d changed without RELOAD_OPTIONS", m);
    }
}

/* ---- the walk ---------------------------------------------------------------------------- */

/* Sets option n from value (size bytes, in a buffer of exactly that size) and checks the answer:
 * GOOD with the right info bits and a value within the constraint, or a refusal that changed
 * nothing. expectGood: 1 must succeed, 0 must be refused, -1 either. */
static SANE_Status set_and_check(int n, const void* value, size_t size, int expectGood) {
    const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
    Snapshot* before = malloc(sizeof *before);
    Snapshot* after = malloc(sizeof *after);
    if (before == NULL || after == NULL) exit(1);
    snapshot(before);
    unsigned char* buffer = malloc(size > 0 ? size : 1);
    memcpy(buffer, value, size);
    SANE_Int info = 0;
    const SANE_Status status = sane.control(handle, n, SANE_ACTION_SET_VALUE, buffer, &info);
    snapshot(after);
    if (expectGood == 1) CHECK(status == SANE_STATUS_GOOD, "set answered %s", status_name(status));
    if (expectGood == 0) CHECK(status != SANE_STATUS_GOOD, "set answered GOOD for a value it must refuse");
    if (status == SANE_STATUS_GOOD) {
        /* The value read back is the one asked for, or INEXACT says it is not. */
        int exact;
        if (d->type == SANE_TYPE_STRING)
            exact = strcmp((const char*)after->value[n], (const char*)value) == 0;
        else
            exact = memcmp(after->value[n], value, sizeof(SANE_Word)) == 0;
        check_info(n, info, before, after, exact);
        if (after->hasValue[n])
            CHECK(within_constraint(d, after->value[n]), "the value read back lies outside the constraint");
    } else {
        CHECK(status == SANE_STATUS_INVAL || status == SANE_STATUS_UNSUPPORTED, "a refusal as %s",
              status_name(status));
        for (int m = 0; m < before->count && m < MAX_OPTIONS; ++m)
            CHECK(same_value(before, after, m) && same_descriptor(before, after, m),
                  "a refused set changed option %d", m);
        CHECK(same_parameters(&before->parameters, &after->parameters), "a refused set changed the parameters");
    }
    free(buffer);
    free(before);
    free(after);
    return status;
}

static void set_word(int n, SANE_Word v, int expectGood) {
    snprintf(where + strlen(where), sizeof where - strlen(where), " = %d", v);
    set_and_check(n, &v, sizeof v, expectGood);
}

static void set_text(int n, const SANE_Option_Descriptor* d, const char* text, int expectGood) {
    char* value = calloc(1, (size_t)d->size);
    strncpy(value, text, (size_t)d->size - 1);
    snprintf(where + strlen(where), sizeof where - strlen(where), " = \"%s\"", text);
    set_and_check(n, value, (size_t)d->size, expectGood);
    free(value);
}

static void describe(int n, const SANE_Option_Descriptor* d, const char* what) {
    snprintf(where, sizeof where, "option %d \"%s\": %s", n, d->name != NULL ? d->name : "(group)", what);
}

/* The descriptor as the standard shapes it. */
static void check_descriptor(int n, const SANE_Option_Descriptor* d) {
    describe(n, d, "descriptor");
    if (n == 0) {
        CHECK(d->type == SANE_TYPE_INT && d->size == sizeof(SANE_Word), "option 0 is not the SANE_Int count");
        CHECK(d->name != NULL && d->name[0] == '\0', "option 0 has a name");
    }
    if (d->type == SANE_TYPE_GROUP) {
        CHECK(d->title != NULL, "a group without a title");
        return;
    }
    if (n != 0) {
        CHECK(d->name != NULL && d->name[0] >= 'a' && d->name[0] <= 'z', "the name does not begin with a letter");
        for (const char* c = d->name; c != NULL && *c != '\0'; ++c)
            CHECK((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-', "a name with '%c'", *c);
    }
    CHECK(d->title != NULL && d->desc != NULL, "title and description");
    CHECK(!((d->cap & SANE_CAP_SOFT_SELECT) && (d->cap & SANE_CAP_HARD_SELECT)), "both soft and hard select");
    CHECK(!(d->cap & SANE_CAP_SOFT_SELECT) || (d->cap & SANE_CAP_SOFT_DETECT), "soft select without soft detect");
    if (d->type == SANE_TYPE_STRING) {
        CHECK(d->size > 0, "a text of size %d", d->size);
    } else {
        CHECK(d->size > 0 && d->size % (SANE_Int)sizeof(SANE_Word) == 0, "size %d is no whole number of words",
              d->size);
    }
    switch (d->constraint_type) {
    case SANE_CONSTRAINT_NONE:
        break;
    case SANE_CONSTRAINT_RANGE:
        CHECK(d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED, "a range on type %d", (int)d->type);
        CHECK(d->constraint.range != NULL && d->constraint.range->min <= d->constraint.range->max, "an empty range");
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        CHECK(d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED, "a word list on type %d", (int)d->type);
        CHECK(d->constraint.word_list != NULL && d->constraint.word_list[0] > 0, "an empty word list");
        for (SANE_Word i = 2; d->constraint.word_list != NULL && i <= d->constraint.word_list[0]; ++i)
            CHECK(d->constraint.word_list[i - 1] < d->constraint.word_list[i], "word list not ascending at %d", i);
        break;
    case SANE_CONSTRAINT_STRING_LIST:
        CHECK(d->type == SANE_TYPE_STRING, "a string list on type %d", (int)d->type);
        CHECK(d->constraint.string_list != NULL && d->constraint.string_list[0] != NULL, "an empty string list");
        /* Every choice must fit the option's size, or the front end could never set it. */
        for (int i = 0; d->constraint.string_list != NULL && d->constraint.string_list[i] != NULL; ++i)
            CHECK(strlen(d->constraint.string_list[i]) < (size_t)d->size, "entry \"%s\" does not fit %d bytes",
                  d->constraint.string_list[i], d->size);
        break;
    default:
        fail("constraint type %d", (int)d->constraint_type);
    }
}

/* GET: the value, within the constraint and the size; a null value refused. */
static void walk_get(int n, const SANE_Option_Descriptor* d) {
    unsigned char value[TEXT_MAX];
    describe(n, d, "get");
    if (d->type == SANE_TYPE_GROUP) {
        SANE_Word dummy[4];
        CHECK(sane.control(handle, n, SANE_ACTION_GET_VALUE, dummy, NULL) != SANE_STATUS_GOOD,
              "a group has a value");
        return;
    }
    const SANE_Status status = get_value(n, d, value);
    if (!SANE_OPTION_IS_ACTIVE(d->cap)) {
        CHECK(status != SANE_STATUS_GOOD, "an inactive option answered its value");
    } else if (d->cap & SANE_CAP_SOFT_DETECT) {
        CHECK(status == SANE_STATUS_GOOD, "answered %s", status_name(status));
        if (status == SANE_STATUS_GOOD) CHECK(within_constraint(d, value), "the value lies outside the constraint");
    }
    describe(n, d, "get with a null value");
    CHECK(sane.control(handle, n, SANE_ACTION_GET_VALUE, NULL, NULL) == SANE_STATUS_INVAL, "not refused as INVAL");
    /* An exact buffer: AddressSanitizer catches a write beyond the option's size. */
    unsigned char* exact = exact_buffer(d);
    describe(n, d, "get into a buffer of exactly its size");
    sane.control(handle, n, SANE_ACTION_GET_VALUE, exact, NULL);
    free(exact);
}

/* SET with values of every class. */
static void walk_set(int n) {
    const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
    if (d->type == SANE_TYPE_GROUP) {
        SANE_Word dummy[4] = {0, 0, 0, 0};
        describe(n, d, "set on a group");
        CHECK(sane.control(handle, n, SANE_ACTION_SET_VALUE, dummy, NULL) != SANE_STATUS_GOOD, "a group was set");
        return;
    }
    unsigned char current[TEXT_MAX];
    describe(n, d, "set");
    if (get_value(n, d, current) != SANE_STATUS_GOOD) memset(current, 0, sizeof current);

    describe(n, d, "set with a null value");
    CHECK(sane.control(handle, n, SANE_ACTION_SET_VALUE, NULL, NULL) == SANE_STATUS_INVAL, "not refused as INVAL");

    if (!settable(d)) {
        /* Read-only or inactive: refused, and nothing changes. */
        describe(n, d, SANE_OPTION_IS_ACTIVE(d->cap) ? "set on a read-only option" : "set on an inactive option");
        set_and_check(n, current, (size_t)d->size, 0);
        return;
    }

    if (d->type == SANE_TYPE_STRING) {
        const SANE_String_Const* list = d->constraint.string_list;
        /* Copies: a source change replaces the page formats' list while the walk runs. */
        char entries[16][TEXT_MAX];
        int count = 0;
        for (int i = 0; list != NULL && list[i] != NULL && count < 16; ++i)
            snprintf(entries[count++], TEXT_MAX, "%s", list[i]);
        for (int i = 0; i < count; ++i) {
            describe(n, d, "set a listed text");
            set_text(n, sane.descriptor(handle, n), entries[i], string_listed(sane.descriptor(handle, n)->constraint.string_list, entries[i]));
        }
        describe(n, d, "set an unlisted text");
        set_text(n, d, "No Such Entry", 0);
        describe(n, d, "set the empty text");
        set_text(n, d, "", 0);
        if (count > 0) {
            char altered[TEXT_MAX];
            snprintf(altered, sizeof altered, "%s", entries[0]);
            altered[0] = (char)(altered[0] ^ 0x20); /* another letter case */
            describe(n, d, "set a listed text in another case");
            set_text(n, d, altered, 0);
        }
        /* A text that fills the whole buffer without a terminator, then one whose terminator
         * lies beyond the option's size: both refused, nothing read past the size. */
        const size_t size = (size_t)d->size;
        char* unterminated = malloc(size);
        memset(unterminated, 'A', size);
        describe(n, d, "set a text without a terminator");
        set_and_check(n, unterminated, size, 0);
        free(unterminated);
        char* longer = malloc(size + 8);
        memset(longer, 'B', size + 7);
        longer[size + 7] = '\0';
        describe(n, d, "set a text longer than the option's size");
        set_and_check(n, longer, size + 8, 0);
        free(longer);
        if (count > 0) {
            describe(n, d, "set back the first entry");
            set_text(n, sane.descriptor(handle, n), entries[0], -1);
        }
        return;
    }

    if (d->type == SANE_TYPE_BOOL) {
        describe(n, d, "set");
        set_word(n, SANE_TRUE, 1);
        describe(n, d, "set");
        set_word(n, SANE_FALSE, 1);
        /* Not a boolean: refused, or taken as true with INEXACT. */
        describe(n, d, "set a word that is no boolean");
        set_word(n, 5, -1);
        describe(n, d, "set a text into a boolean");
        SANE_Word text;
        memcpy(&text, "abc", 4);
        set_and_check(n, &text, sizeof text, -1);
        describe(n, d, "set");
        set_word(n, SANE_FALSE, 1);
        return;
    }

    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        SANE_Word words[64];
        const SANE_Word count = d->constraint.word_list[0] < 63 ? d->constraint.word_list[0] : 63;
        memcpy(words, d->constraint.word_list, ((size_t)count + 1) * sizeof(SANE_Word));
        for (SANE_Word i = 1; i <= count; ++i) {
            describe(n, d, "set a listed word");
            set_word(n, words[i], 1);
        }
        const SANE_Word outside[] = {0, -1, 1, words[1] - 1, words[count] + 1, 301, INT_MAX, INT_MIN};
        for (size_t i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
            if (word_listed(words, outside[i])) continue;
            /* Refused, or a listed value chosen with INEXACT. */
            describe(n, d, "set an unlisted word");
            set_word(n, outside[i], -1);
        }
        describe(n, d, "set back the first word");
        set_word(n, words[1], 1);
        return;
    }

    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range range = *d->constraint.range;
        /* 210 and 216: the widths of A4 and Letter, which the feeder centres. */
        const SANE_Word inside[] = {range.min, range.max, (range.min + range.max) / 2, range.min + 1, 210, 216, range.max};
        for (size_t i = 0; i < sizeof inside / sizeof inside[0]; ++i) {
            if (inside[i] < range.min || inside[i] > range.max) continue;
            describe(n, d, "set a value in the range");
            set_word(n, inside[i], 1);
        }
        const SANE_Word outside[] = {range.min - 1, range.max + 1, -1000, INT_MAX, INT_MIN, 6600};
        for (size_t i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
            if (outside[i] >= range.min && outside[i] <= range.max) continue;
            /* Refused, or brought into the range with INEXACT. */
            describe(n, d, "set a value outside the range");
            set_word(n, outside[i], -1);
        }
        describe(n, d, "set a text into a number");
        SANE_Word text;
        memcpy(&text, "abc", 4);
        set_and_check(n, &text, sizeof text, -1);
        return;
    }

    describe(n, d, "set its own value");
    set_and_check(n, current, (size_t)d->size, -1);
}

/* SET_AUTO on an option without SANE_CAP_AUTOMATIC, and actions that are none, are refused. */
static void walk_other_actions(int n, const SANE_Option_Descriptor* d) {
    SANE_Word value[TEXT_MAX / sizeof(SANE_Word)];
    memset(value, 0, sizeof value);
    describe(n, d, "set auto");
    if (!(d->cap & SANE_CAP_AUTOMATIC) || !SANE_OPTION_IS_ACTIVE(d->cap)) {
        SANE_Int info = 0;
        CHECK(sane.control(handle, n, SANE_ACTION_SET_AUTO, NULL, &info) != SANE_STATUS_GOOD,
              "an option without automatic setting took SET_AUTO");
        CHECK(sane.control(handle, n, SANE_ACTION_SET_AUTO, value, &info) != SANE_STATUS_GOOD,
              "an option without automatic setting took SET_AUTO");
    }
    const int actions[] = {3, 42, -1, INT_MAX};
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        describe(n, d, "an action that is none");
        CHECK(sane.control(handle, n, actions[i], value, NULL) == SANE_STATUS_UNSUPPORTED, "action %d not refused",
              actions[i]);
    }
}

/* Indices outside the list, and the backend's two private indices. */
static void walk_indices(int count) {
    snprintf(where, sizeof where, "indices outside the list");
    const int outside[] = {count, count + 1, -3, -100, INT_MAX, INT_MIN};
    SANE_Word value[TEXT_MAX / sizeof(SANE_Word)];
    for (size_t i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
        CHECK(sane.descriptor(handle, outside[i]) == NULL, "a descriptor for index %d", outside[i]);
        for (int action = SANE_ACTION_GET_VALUE; action <= SANE_ACTION_SET_AUTO; ++action) {
            memset(value, 0, sizeof value);
            CHECK(sane.control(handle, outside[i], action, value, NULL) == SANE_STATUS_UNSUPPORTED,
                  "index %d, action %d not UNSUPPORTED", outside[i], action);
            CHECK(sane.control(handle, outside[i], action, NULL, NULL) != SANE_STATUS_GOOD,
                  "index %d, action %d with a null value", outside[i], action);
        }
    }

    /* -1: whether the feeder is chosen, one byte. */
    snprintf(where, sizeof where, "private index -1");
    unsigned char bytes[8];
    memset(bytes, GUARD, sizeof bytes);
    CHECK(sane.control(handle, -1, SANE_ACTION_GET_VALUE, bytes, NULL) == SANE_STATUS_GOOD, "not answered");
    CHECK(bytes[0] <= 1 && bytes[1] == GUARD, "not one byte of 0 or 1");
    CHECK(sane.control(handle, -1, SANE_ACTION_GET_VALUE, NULL, NULL) == SANE_STATUS_INVAL, "null value");
    /* -2: the status text, at most 256 bytes. */
    snprintf(where, sizeof where, "private index -2");
    char text[256 + 16];
    memset(text, 'x', sizeof text);
    text[sizeof text - 1] = '\0';
    CHECK(sane.control(handle, -2, SANE_ACTION_GET_VALUE, text, NULL) == SANE_STATUS_GOOD, "not answered");
    CHECK(memchr(text, '\0', 256) != NULL, "the status text is not terminated within 256 bytes");
    CHECK(sane.control(handle, -2, SANE_ACTION_GET_VALUE, NULL, NULL) == SANE_STATUS_INVAL, "null value");
    for (int n = -2; n <= -1; ++n) {
        memset(value, 0, sizeof value);
        CHECK(sane.control(handle, n, SANE_ACTION_SET_VALUE, value, NULL) != SANE_STATUS_GOOD, "set on index %d", n);
        CHECK(sane.control(handle, n, SANE_ACTION_SET_AUTO, NULL, NULL) != SANE_STATUS_GOOD, "auto on index %d", n);
    }
}

static void walk(int descending) {
    const int count = option_count();
    snprintf(where, sizeof where, "option count");
    CHECK(count > 1 && count < MAX_OPTIONS, "%d options", count);
    CHECK(sane.descriptor(handle, count - 1) != NULL && sane.descriptor(handle, count) == NULL,
          "the count does not end the descriptors");
    for (int k = 0; k < count; ++k) {
        const int n = descending ? count - 1 - k : k;
        const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
        if (d == NULL) {
            fail("no descriptor for option %d", n);
            continue;
        }
        check_descriptor(n, d);
        walk_get(n, d);
        walk_set(n);
        walk_other_actions(n, sane.descriptor(handle, n));
    }
    walk_indices(count);
}


/* ---- scanning ---------------------------------------------------------------------------- */

static int option_index(const char* name) {
    const int count = option_count();
    for (int n = 1; n < count; ++n) {
        const SANE_Option_Descriptor* d = sane.descriptor(handle, n);
        if (d != NULL && d->name != NULL && strcmp(d->name, name) == 0) return n;
    }
    return -1;
}

static void set_option_word(const char* name, SANE_Word v) {
    const int n = option_index(name);
    CHECK(n > 0 && sane.control(handle, n, SANE_ACTION_SET_VALUE, &v, NULL) == SANE_STATUS_GOOD, "set %s to %d",
          name, v);
}

static void set_option_text(const char* name, const char* text) {
    const int n = option_index(name);
    if (n < 0) return; /* a scanner without that choice */
    char value[TEXT_MAX] = "";
    snprintf(value, sizeof value, "%s", text);
    CHECK(sane.control(handle, n, SANE_ACTION_SET_VALUE, value, NULL) == SANE_STATUS_GOOD, "set %s to %s", name,
          text);
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A hung backend ends the program with a message instead of the test's time-out. */
static void* watchdog(void* seconds) {
    sleep((unsigned)(size_t)seconds);
    fprintf(stderr, "FAIL [%s]: no answer within %u seconds\n", where, (unsigned)(size_t)seconds);
    if (simulator > 0) kill(simulator, SIGTERM);
    _exit(1);
    return NULL;
}

typedef struct {
    unsigned char* data;
    size_t size;
    SANE_Status end; /* the status that ended the page */
    long reads;
} Page;

/* Reads until a status other than GOOD, max_len bytes at a time, checking each answer. */
static void read_page(SANE_Int max_len, Page* page, size_t limit) {
    unsigned char* buffer = malloc((size_t)max_len + 16);
    page->size = 0;
    page->reads = 0;
    for (;;) {
        memset(buffer, GUARD, (size_t)max_len + 16);
        SANE_Int length = -7;
        const SANE_Status status = sane.read(handle, buffer, max_len, &length);
        ++page->reads;
        for (int i = max_len; i < max_len + 16; ++i)
            if (buffer[i] != GUARD) {
                fail("read wrote beyond max_len %d", max_len);
                break;
            }
        if (status != SANE_STATUS_GOOD) {
            CHECK(length == 0, "a read that answered %s gave a length of %d", status_name(status), length);
            page->end = status;
            break;
        }
        /* Blocking mode: a good read delivers at least one byte, never more than asked. */
        CHECK(length > 0 && length <= max_len, "a good read delivered %d bytes for max_len %d", length, max_len);
        if (length <= 0 || length > max_len) {
            page->end = SANE_STATUS_IO_ERROR;
            break;
        }
        if (page->size + (size_t)length <= limit) memcpy(page->data + page->size, buffer, (size_t)length);
        page->size += (size_t)length;
        if (page->size > limit) {
            fail("more bytes than the page holds (%zu > %zu)", page->size, limit);
            page->end = SANE_STATUS_IO_ERROR;
            break;
        }
    }
    free(buffer);
}

/* Colour at 150 dpi, 20 x 15 mm: 31 kB. */
static void choose_small_page(void) {
    set_option_text("doc-source", "Flatbed");
    set_option_text("mode", "Color - 16 Million Colors");
    set_option_word("resolution", 150);
    set_option_word("tl-x", 10);
    set_option_word("tl-y", 10);
    set_option_word("br-x", 30);
    set_option_word("br-y", 25);
}

/* The same page with max_len 1, 7, a whole page and more: the same bytes, as many as promised. */
static void read_sizes(void) {
    choose_small_page();
    SANE_Parameters p;
    snprintf(where, sizeof where, "reads of every size");
    CHECK(sane.parameters(handle, &p) == SANE_STATUS_GOOD, "get_parameters");
    check_parameters(&p);
    const size_t total = (size_t)p.bytes_per_line * (size_t)p.lines;
    unsigned char* first = NULL;
    const SANE_Int sizes[] = {1, 7, (SANE_Int)total, (SANE_Int)total + 4096, 65536};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        snprintf(where, sizeof where, "a page read with max_len %d", sizes[i]);
        Page page = {malloc(total + 1), 0, SANE_STATUS_GOOD, 0};
        const SANE_Status started = sane.start(handle);
        CHECK(started == SANE_STATUS_GOOD, "start answered %s", status_name(started));
        SANE_Parameters during;
        CHECK(sane.parameters(handle, &during) == SANE_STATUS_GOOD && same_parameters(&p, &during),
              "the parameters changed at start");
        if (started == SANE_STATUS_GOOD) {
            read_page(sizes[i], &page, total);
            CHECK(page.end == SANE_STATUS_EOF, "the page ended with %s", status_name(page.end));
            CHECK(page.size == total, "%zu bytes for a page of %d lines of %d bytes", page.size, p.lines,
                  p.bytes_per_line);
            /* After the end of the page: EOF again, nothing delivered. */
            SANE_Byte byte;
            SANE_Int length = -7;
            const SANE_Status again = sane.read(handle, &byte, 1, &length);
            CHECK(again == SANE_STATUS_EOF || again == SANE_STATUS_CANCELLED, "a read after the end answered %s",
                  status_name(again));
            CHECK(length == 0, "a read after the end gave a length of %d", length);
            if (first == NULL && page.size == total) {
                first = page.data;
                page.data = NULL;
            } else if (first != NULL && page.size == total) {
                CHECK(memcmp(first, page.data, total) == 0, "other bytes than the page read with max_len 1");
            }
        }
        sane.cancel(handle);
        SANE_Byte byte;
        SANE_Int length = -7;
        CHECK(sane.read(handle, &byte, 1, &length) == SANE_STATUS_CANCELLED, "a read after cancel");
        CHECK(length == 0, "a read after cancel left the length at %d instead of 0", length);
        free(page.data);
    }
    free(first);
}

/* Cancel while sane_read runs: from another thread, and from a signal handler that interrupts
 * the read in this thread (as scanimage does on SIGINT). */
static volatile sig_atomic_t cancels;

static void cancel_on_signal(int signal) {
    (void)signal;
    sane.cancel(handle);
    ++cancels;
}

typedef struct {
    long delay_us;
} CancelThread;

static void* cancel_later(void* argument) {
    const CancelThread* c = argument;
    usleep((useconds_t)c->delay_us);
    sane.cancel(handle);
    return NULL;
}

/* Grey at 200 dpi: 3 MB, more than a cancel after 100 ms lets through. */
static void choose_large_page(void) {
    set_option_text("doc-source", "Flatbed");
    set_option_text("mode", "Grayscale - 256 Levels");
    set_option_word("resolution", 200);
    set_option_word("tl-x", 0);
    set_option_word("tl-y", 0);
    set_option_word("br-x", 200);
    set_option_word("br-y", 250);
}

/* Starts a page as the options stand; total gets its size in bytes, page a buffer for it. */
static SANE_Status start_page(Page* page, size_t* total) {
    SANE_Parameters p;
    CHECK(sane.parameters(handle, &p) == SANE_STATUS_GOOD, "get_parameters");
    *total = (size_t)p.bytes_per_line * (size_t)p.lines;
    page->data = malloc(*total + 1);
    page->size = 0;
    page->end = SANE_STATUS_GOOD;
    page->reads = 0;
    const SANE_Status started = sane.start(handle);
    CHECK(started == SANE_STATUS_GOOD, "start answered %s", status_name(started));
    return started;
}

/* After a cancelled page: a read answers CANCELLED, and the next page is whole. */
static void after_cancel(const char* how) {
    snprintf(where, sizeof where, "a page after a cancel %s", how);
    SANE_Byte byte;
    SANE_Int length = -7;
    CHECK(sane.read(handle, &byte, 1, &length) == SANE_STATUS_CANCELLED, "a read after the cancel");
    CHECK(length == 0, "a read after the cancel gave a length of %d", length);
    choose_small_page();
    Page page;
    size_t total;
    if (start_page(&page, &total) == SANE_STATUS_GOOD) {
        read_page(65536, &page, total);
        CHECK(page.end == SANE_STATUS_EOF && page.size == total, "%zu of %zu bytes, ended with %s", page.size, total,
              status_name(page.end));
    }
    sane.cancel(handle);
    free(page.data);
}

/* A large page cancelled while sane_read runs, from another thread or from a signal handler,
 * after delay_us; then the handle scans a whole page again. */
static void cancelled_page(int from_signal, long delay_us) {
    const char* how = from_signal ? "from a signal handler" : "from another thread";
    snprintf(where, sizeof where, "cancel %s after %ld us", how, delay_us);
    choose_large_page();
    Page page;
    size_t total;
    if (start_page(&page, &total) == SANE_STATUS_GOOD) {
        CancelThread c = {delay_us};
        pthread_t thread;
        struct itimerval timer;
        memset(&timer, 0, sizeof timer);
        cancels = 0;
        if (from_signal) {
            timer.it_value.tv_usec = delay_us;
            setitimer(ITIMER_REAL, &timer, NULL);
        } else {
            pthread_create(&thread, NULL, cancel_later, &c);
        }
        const double begin = now_seconds();
        read_page(7, &page, total);
        if (from_signal) {
            memset(&timer, 0, sizeof timer);
            setitimer(ITIMER_REAL, &timer, NULL);
            CHECK(cancels == 1 || page.end == SANE_STATUS_EOF, "the signal came %d times", (int)cancels);
        } else {
            pthread_join(thread, NULL);
        }
        /* The page may have ended before the cancel came. */
        CHECK(page.end == SANE_STATUS_CANCELLED || (page.end == SANE_STATUS_EOF && page.size == total),
              "the read ended with %s after %zu of %zu bytes", status_name(page.end), page.size, total);
        CHECK(now_seconds() - begin < 20, "the cancel took %.1f s", now_seconds() - begin);
        printf("%s: %s after %zu of %zu bytes\n", where, status_name(page.end), page.size, total);
    }
    sane.cancel(handle);
    free(page.data);
    after_cancel(how);
}

static void cancel_checks(void) {
    const long thread_delays_us[] = {0, 2000, 20000, 60000};
    for (size_t i = 0; i < sizeof thread_delays_us / sizeof thread_delays_us[0]; ++i)
        cancelled_page(0, thread_delays_us[i]);

    /* The signal interrupts whatever the read does: no SA_RESTART, so that waits see EINTR. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = cancel_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);
    const long signal_delays_us[] = {1000, 5000, 20000, 50000, 100000};
    for (size_t i = 0; i < sizeof signal_delays_us / sizeof signal_delays_us[0]; ++i)
        cancelled_page(1, signal_delays_us[i]);
    signal(SIGALRM, SIG_DFL);
}

static const char* library_path;
static char scanner_name[96];

/* Scans one small page on a handle of its own; the status that ended it. */
static SANE_Status scan_one_page(SANE_Handle h) {
    SANE_Handle saved = handle;
    handle = h;
    choose_small_page();
    Page page;
    size_t total;
    SANE_Status end = start_page(&page, &total);
    if (end == SANE_STATUS_GOOD) {
        read_page(65536, &page, total);
        end = page.end == SANE_STATUS_EOF && page.size == total ? SANE_STATUS_EOF : page.end;
    }
    sane.cancel(h);
    free(page.data);
    handle = saved;
    return end;
}

/* The front end cancels after a scan, as after every scan, and then leaves the handle idle: the
 * scanner must be free at once for another process and another handle (the simulator serves
 * one connection at a time, so a job left open would hold them off). */
static void idle_checks(void) {
    snprintf(where, sizeof where, "a handle left idle after cancel");
    CHECK(scan_one_page(handle) == SANE_STATUS_EOF, "the first page");
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "frontend", "page", library_path, scanner_name, (char*)NULL);
        _exit(127);
    }
    int status = 0;
    CHECK(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "a second process could not scan while the first handle was idle (status %d)", status);
    SANE_Handle second = NULL;
    snprintf(where, sizeof where, "a second handle while the first is idle after cancel");
    const SANE_Status opened = sane.open(scanner_name, &second);
    CHECK(opened == SANE_STATUS_GOOD, "open answered %s", status_name(opened));
    if (opened == SANE_STATUS_GOOD) {
        CHECK(scan_one_page(second) == SANE_STATUS_EOF, "the second handle's page");
        sane.close(second);
    }
    snprintf(where, sizeof where, "the idle handle scans again");
    CHECK(scan_one_page(handle) == SANE_STATUS_EOF, "the first handle's next page");
}

static void scan_checks(void) {
    pthread_t dog;
    pthread_create(&dog, NULL, watchdog, (void*)(size_t)90);
    pthread_detach(dog);
    read_sizes();
    cancel_checks();
    idle_checks();
}

static void no_authorization(SANE_String_Const resource, SANE_Char* user, SANE_Char* password) {
    (void)resource;
    user[0] = password[0] = '\0';
}

static void load(const char* path);

/* frontend page LIBRARY NAME: one page from the device of that name, in a process of its own. */
static int one_page(const char* path, const char* name) {
    load(path);
    alarm(60);
    SANE_Int version = 0;
    if (sane.init(&version, NULL) != SANE_STATUS_GOOD) return 1;
    const SANE_Status opened = sane.open(name, &handle);
    if (opened != SANE_STATUS_GOOD) {
        fprintf(stderr, "FAIL [second process]: open %s: %s\n", name, status_name(opened));
        return 1;
    }
    snprintf(where, sizeof where, "a page in a second process");
    CHECK(scan_one_page(handle) == SANE_STATUS_EOF, "the page");
    sane.close(handle);
    sane.exit();
    return failures == 0 ? 0 : 1;
}

/* As dll loads a backend: by file name, its entry points by name. */
static void load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "FAIL: dlopen %s: %s\n", path, dlerror());
        exit(1);
    }
    sane.init = (InitFn)resolve(library, "sane_vmfp_merinta_init");
    sane.exit = (ExitFn)resolve(library, "sane_vmfp_merinta_exit");
    sane.open = (OpenFn)resolve(library, "sane_vmfp_merinta_open");
    sane.close = (CloseFn)resolve(library, "sane_vmfp_merinta_close");
    sane.descriptor = (DescriptorFn)resolve(library, "sane_vmfp_merinta_get_option_descriptor");
    sane.control = (ControlFn)resolve(library, "sane_vmfp_merinta_control_option");
    sane.parameters = (ParametersFn)resolve(library, "sane_vmfp_merinta_get_parameters");
    sane.start = (StartFn)resolve(library, "sane_vmfp_merinta_start");
    sane.read = (ReadFn)resolve(library, "sane_vmfp_merinta_read");
    sane.cancel = (CancelFn)resolve(library, "sane_vmfp_merinta_cancel");
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "page") == 0) return one_page(argv[2], argv[3]);
    if (argc < 4 || (strcmp(argv[1], "options") != 0 && strcmp(argv[1], "scan") != 0)) {
        fprintf(stderr, "usage: %s options|scan LIBRARY SIMULATOR [SIMULATOR ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const int scan = strcmp(argv[1], "scan") == 0;
    ++argv;
    --argc;
    signal(SIGPIPE, SIG_IGN);
    char address[64];
    if (!start_simulator(argv + 2, argc - 2, address, sizeof address)) {
        fprintf(stderr, "FAIL: the simulated scanner did not start\n");
        stop_simulator();
        return 1;
    }
    atexit(stop_simulator);
    library_path = argv[1];
    load(argv[1]);

    SANE_Int version = 0;
    if (sane.init(&version, no_authorization) != SANE_STATUS_GOOD) {
        fprintf(stderr, "FAIL: init\n");
        return 1;
    }
    char* name = scanner_name;
    snprintf(scanner_name, sizeof scanner_name, "net;%s", address);
    const SANE_Status opened = sane.open(name, &handle);
    if (opened == SANE_STATUS_UNSUPPORTED) {
        printf("SKIP: this build of the backend cannot open %s yet\n", name);
        sane.exit();
        return SKIPPED;
    }
    if (opened != SANE_STATUS_GOOD) {
        fprintf(stderr, "FAIL: open %s: %s\n", name, status_name(opened));
        sane.exit();
        return 1;
    }
    printf("opened %s: %d options\n", name, option_count());

    if (scan) {
        scan_checks();
    } else {
        walk(0);
        walk(1);
    }

    sane.close(handle);
    sane.exit();
    printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
