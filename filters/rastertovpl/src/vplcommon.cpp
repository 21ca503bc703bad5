// Printer job records, the PJL header and the PPD readings that go into them.

#include "vf/rastertovpl/vplcommon.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include <vector>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/page_context.h"

// Writes a printer job's byte stream: a PJL header built from the PPD's marked choices and vel
// attributes, then fixed-layout page, band, bitmap and coverage records and a trailer, along with
// helpers that turn PPD choices into page format, slot, duplex, resolution and halftone numbers.
// Every writer passes through output_bytes, which gathers the bytes for the one stream set by
// output_collect into a 64 KiB block and writes any other stream directly. Held bytes are written
// when the block fills, on output_flush, or on the next output_collect. A failed write sets a flag
// that output_failed reports until output_reset_failure.
#define FILTER_SOURCE "vplcommon"

// getPageFormat takes the first keyword found anywhere in the marked PageSize name, ignoring case.
// Longer names sit ahead of the shorter ones they contain, so "SRA3" yields 31 before "a3" could
// yield 5, and "JB5" yields 11 before "b5" yields 12. Several keywords share an id, as "tabloid"
// and "ledger" do with 4.
const paper_keyword paper_keyword_table[32] = {
    {"indexcard", 27}, {"statement", 30}, {"PCard4x6", 13}, {"monarch", 7}, {"tabloid", 4}, {"custom", 21},
    {"jdoubl", 15},    {"ledger", 4},     {"letter", 0},    {"no9env", 26}, {"oficio", 28}, {"com10", 6},
    {"folio", 24},     {"jpost", 14},     {"legal", 1},     {"size6", 25},  {"exec", 3},    {"SRA3", 31},
    {"16K", 35},       {"jb4", 10},       {"jb5", 11},      {"jb6", 18},    {"8K", 34},     {"a3", 5},
    {"a4", 2},         {"a5", 16},        {"a6", 17},       {"b4", 10},     {"b5", 12},     {"c5", 8},
    {"c6", 23},        {"dl", 9},
};

// Indexed by the id getPageFormat returns, so entry 2 belongs to "a4". Ids with no size, such as
// 21 for "custom", hold zero width and height.
const media_size media_size_table[39] = {
    {2550, 3300, 50}, {2550, 4200, 50}, {2480, 3507, 50}, {2175, 3150, 50}, {3300, 5100, 50}, {3507, 4960, 50},
    {1237, 2850, 50}, {1162, 2250, 50}, {1913, 2704, 50}, {1299, 2598, 50}, {3030, 4290, 50}, {2149, 3035, 50},
    {2079, 2952, 50}, {1200, 1800, 50}, {0, 0, 50},       {0, 0, 50},       {1748, 2480, 50}, {1240, 1748, 50},
    {1511, 2149, 50}, {0, 0, 50},       {0, 0, 50},       {0, 0, 50},       {0, 0, 50},       {1346, 1913, 50},
    {2550, 3900, 50}, {1087, 1950, 50}, {1162, 2662, 50}, {900, 1500, 50},  {2550, 4050, 50}, {825, 1800, 50},
    {1650, 2550, 50}, {0, 0, 50},       {0, 0, 50},       {0, 0, 50},       {3225, 4650, 50}, {2328, 3225, 50},
    {0, 0, 50},       {0, 0, 50},       {0, 0, 50},
};

namespace {

// Set by write_through on any failed or stream-less write and cleared only by
// output_reset_failure, so one failure stays visible after later writes succeed.
bool g_output_failed = false;
// Opens the header in outputFileHeader and, without its terminating zero, closes the file trailer.
const char k_uel[] = "\x1b%-12345X";

// The records carry copies in 16 bits: more than they hold prints as many as they hold.
unsigned copies_field(int copies) { return copies < 0 ? 0u : copies > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(copies); }

// Joins the parts into key, cut at the key's size (attribute names are bounded in length).
void bounded_key(char* key, size_t size, const char* a, const char* b, const char* c) {
    // Example: with size 41, "velPJL" plus a 40-character keyword keeps only the keyword's first
    // 34 characters. size must be at least 1 for the terminator.
    size_t n = 0;
    for (const char* part : {a, b, c})
        for (const char* p = part; *p != '\0' && n + 1 < size; ++p) key[n++] = *p;
    key[n] = '\0';
}

int output_text(FILE* out, const char* text) { return output_bytes(out, text, strlen(text)); }

// Returns null whenever find_marked_choice reports nothing marked, so the choice structure is only
// fetched from CUPS for keywords that helper finds marked.
ppd_choice_t* marked(ppd_file_t* ppd, const char* keyword) {
    if (find_marked_choice(ppd, keyword) == nullptr) return nullptr;
    return ppdFindMarkedChoice(ppd, keyword);
}

// The marked choice of Quality, else of Resolution.
ppd_choice_t* quality_choice(ppd_file_t* ppd) {
    ppd_choice_t* c = marked(ppd, "Quality");
    return c != nullptr ? c : marked(ppd, "Resolution");
}

const char* safe(const char* s) { return s != nullptr ? s : ""; }

// Walks the parameters with the PPD library's cursor and returns the first whose order equals the
// number, or null when none does.
ppd_cparam_t* custom_param_by_order(ppd_coption_t* coption, long order) {
    for (ppd_cparam_t* p = ppdFirstCustomParam(coption); p != nullptr; p = ppdNextCustomParam(coption))
        if (p->order == order) return p;
    return nullptr;
}

// Copies a Custom JCL choice's code, putting the current parameter values in place of \N.
int write_custom_jcl(FILE* out, const char* code, ppd_coption_t* coption) {
    for (const char* p = code; *p != '\0';) {
        // A backslash followed by digits names a parameter by its order; "\12" reads both digits
        // and looks up order 12. A backslash not followed by a digit is copied like any other
        // byte.
        if (*p == '\\' && isdigit(static_cast<unsigned char>(p[1]))) {
            char* end;
            const long n = strtol(p + 1, &end, 10);
            p = end;
            ppd_cparam_t* param = custom_param_by_order(coption, n);
            // An unknown order only warns: the reference is dropped and copying resumes after its
            // digits.
            if (param == nullptr) {
                FCUPS(CUPS_KIND_WARNING, "custom parameter %i is unavailable", static_cast<int>(n));
                continue;
            }
            switch (param->type) {
                case PPD_CUSTOM_PASSCODE:
                case PPD_CUSTOM_PASSWORD:
                case PPD_CUSTOM_STRING:
                    // String values pass through output_pjl_value, so its quote and
                    // control-character filtering applies here too.
                    if (param->current.custom_string == nullptr)
                        FCUPS(CUPS_KIND_WARNING, "cparam->custom_string is unavailable");
                    else
                        output_pjl_value(out, param->current.custom_string);
                    break;
                // Other parameter types write nothing for the reference but do not stop the copy.
                default:
                    FCUPS(CUPS_KIND_ERROR, "unsupported custom parameter type %i", static_cast<int>(param->type));
                    break;
            }
            continue;
        }
        // Only a failed literal byte ends the copy with -1.
        if (output_bytes(out, p, 1) != 0) {
            FCUPS(CUPS_KIND_ERROR, "'fputc()' failure");
            return -1;
        }
        ++p;
    }
    return 0;
}

}  // namespace

namespace {

// The job's records are many small pieces; on the renderer's stream they are collected into
// blocks, so that the unbuffered output sees one write per block.
struct output_block {
    // The one stream being collected; bytes for any other stream bypass the block.
    FILE* out = nullptr;
    size_t used = 0;
    uint8_t data[64 * 1024];
};
output_block g_block;

// A zero length succeeds without touching the stream, even a null one. A null stream with bytes to
// write counts as a failure.
int write_through(FILE* out, const void* bytes, size_t length) {
    if (length == 0) return 0;
    if (out == nullptr || fwrite(bytes, 1, length, out) != length) {
        // Said once: the job stops at the next band or page.
        if (!g_output_failed) FCUPS(CUPS_KIND_ERROR, "'fwrite()' failure");
        g_output_failed = true;
        return -1;
    }
    return 0;
}

}  // namespace

int output_bytes(FILE* out, const void* bytes, size_t length) {
    if (out == nullptr || out != g_block.out) return write_through(out, bytes, length);
    // Held bytes are flushed before a piece that would not fit, so output order is kept. Example:
    // with 60000 bytes held, a 10000-byte piece flushes the 60000 and starts a new block with its
    // own 10000. A failed flush returns -1 and drops the piece.
    if (g_block.used + length > sizeof(g_block.data) && output_flush() != 0) return -1;
    // A piece as large as a block goes out as it is.
    if (length >= sizeof(g_block.data)) return write_through(out, bytes, length);
    memcpy(g_block.data + g_block.used, bytes, length);
    g_block.used += length;
    return 0;
}

// Flushes what the previous stream still holds before switching, so no bytes reach the wrong
// stream. Passing null ends collection after that flush.
void output_collect(FILE* out) {
    output_flush();
    g_block.out = out;
}

// used is cleared before the write, so the bytes of a failed flush are discarded rather than
// retried. An empty block returns 0.
int output_flush() {
    const size_t n = g_block.used;
    g_block.used = 0;
    return write_through(g_block.out, g_block.data, n);
}

bool output_failed() { return g_output_failed; }
void output_reset_failure() { g_output_failed = false; }

// A plain byte sum that wraps modulo 2^32; for example, bytes 0xFF and 0x01 sum to 0x100.
uint32_t checksum_bytes(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += p[i];
    return sum;
}

void output_pjl_value(FILE* out, const char* text) {
    // The job's user chooses this text: no quote may end the PJL string and no control
    // character may start a new PJL command.
    char clean[256];
    size_t n = 0;
    // Bytes below 0x20, 0x7F and double quotes are dropped rather than replaced, and the kept text
    // stops at 255 bytes. Example: a"b followed by a newline becomes ab.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '"') continue;
        if (n + 1 >= sizeof(clean)) break;
        clean[n++] = static_cast<char>(*p);
    }
    output_bytes(out, clean, n);
}

void output_attr_value(FILE* out, const char* text) {
    const size_t len = strlen(text);
    // Each <xx> pair yields one byte, so the decoded value is never longer than text and len + 1
    // bytes suffice. If malloc fails, nothing is written.
    char* value = static_cast<char*>(malloc(len + 1));
    if (value == nullptr) return;
    size_t n = 0;
    const char* p = text;
    while (*p != '\0') {
        if (*p != '<') {
            value[n++] = *p++;
            continue;
        }
        ++p;
        // Hex pairs inside angle brackets become single bytes: "@PJL X<0D0A>" writes "@PJL X" and
        // then the bytes 0x0D and 0x0A.
        while (isxdigit(static_cast<unsigned char>(p[0]))) {
            // A lone digit is logged and skipped, and decoding then expects the closing bracket.
            if (!isxdigit(static_cast<unsigned char>(p[1]))) {
                FLOG(3, "second hex digit is missing");
                ++p;
                break;
            }
            const char pair[3] = {p[0], p[1], '\0'};
            value[n++] = static_cast<char>(strtol(pair, nullptr, 16));
            p += 2;
        }
        // Any other character inside the brackets, a space between pairs included, ends decoding
        // here. The bytes decoded so far are still written.
        if (*p != '>') {
            FLOG(3, "ending '>' symbol is missing");
            break;
        }
        ++p;
    }
    output_bytes(out, value, n);
    free(value);
}

int output_jcl_pjl(FILE* out, ppd_file_t* ppd) {
    if (ppd == nullptr) return 0;
    ppd_choice_t** choices = nullptr;
    // ppdCollect hands back the marked choices of the JCL section in an array this function frees.
    // The loop below stops at the first failed write and returns its -1.
    const int count = ppdCollect(ppd, PPD_ORDER_JCL, &choices);
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        ppd_choice_t* c = choices[i];
        ppd_option_t* o = c->option;
        const char* code = safe(c->code);
        FLOG(5, "option: {keyword='%s' text='%s'} choice: {choice='%s' text='%s' code='%s'}", o ? o->keyword : "",
             o ? o->text : "", c->choice, c->text, code);
        // Only codes starting with "@PJL ", in any case, are sent. Empty codes are skipped
        // quietly; others are logged.
        if (strncasecmp(code, "@PJL ", 5) != 0) {
            if (*code != '\0') FLOG(3, "Unexpected non-PJL code '%s'", code);
            continue;
        }
        // A marked Custom choice has its \N references filled from the custom option's current
        // values; other choices are copied as they are.
        ppd_coption_t* coption = (o != nullptr && strcasecmp(c->choice, "Custom") == 0)
                                     ? ppdFindCustomOption(ppd, o->keyword)
                                     : nullptr;
        if (coption != nullptr)
            result = write_custom_jcl(out, code, coption);
        else if (output_text(out, code) != 0)
            result = -1;
    }
    free(choices);
    return result;
}

void output_velPJL(FILE* out, ppd_file_t* ppd) {
    if (ppd == nullptr) return;
    // Collected first: the look-ups below move the PPD's own option cursor.
    std::vector<ppd_option_t*> options;
    for (ppd_option_t* o = ppdFirstOption(ppd); o != nullptr; o = ppdNextOption(ppd)) options.push_back(o);
    for (ppd_option_t* o : options) {
        char key[41];
        // The attribute name is "velPJL" plus the option keyword, cut to 40 characters, and the
        // marked choice is the spec. For example, option Toner with choice Save reads every
        // velPJLToner attribute with spec Save.
        bounded_key(key, sizeof(key), "velPJL", o->keyword, "");
        FLOG(5, "option: {keyword='%s' text='%s'} -> key='%s'", o->keyword, o->text, key);
        ppd_choice_t* c = ppdFindMarkedChoice(ppd, o->keyword);
        if (c == nullptr) continue;
        FLOG(5, ". choice: {choice='%s' text='%s' code='%s'}", c->choice, c->text, safe(c->code));
        // ppdFindAttr keeps its place in the PPD's attribute list, which ppdFirstOption does not touch.
        for (ppd_attr_t* a = ppdFindAttr(ppd, key, c->choice); a != nullptr; a = ppdFindNextAttr(ppd, key, c->choice)) {
            FLOG(5, ". . attr: {name='%s' spec='%s' text='%s' value='%s' ", a->name, a->spec, a->text, safe(a->value));
            // Each matching attribute whose value starts with "@PJL " is hex-decoded and written,
            // so one choice may add several lines.
            if (a->value != nullptr && strncasecmp(a->value, "@PJL ", 5) == 0) output_attr_value(out, a->value);
        }
    }
}

void output_quality_resolution_velXcommand_pjl(FILE* out, ppd_file_t* ppd) {
    ppd_choice_t* c = quality_choice(ppd);
    if (c == nullptr) {
        FLOG(5, "no marked 'Quality' nor 'Resolution' option found in PPD file");
        return;
    }
    char key[41];
    // For choice 600x600x1 the key is "vel600x600x1Command". The null spec makes ppdFindAttr take
    // the first attribute of that name, whatever its spec.
    bounded_key(key, sizeof(key), "vel", c->choice, "Command");
    ppd_attr_t* a = ppdFindAttr(ppd, key, nullptr);
    // Unlike output_velPJL, the value is written without checking for a "@PJL " prefix.
    if (a != nullptr && a->value != nullptr)
        output_attr_value(out, a->value);
    else
        FLOG(5, "attribute '%s' not found in PPD file", key);
}

void outputFileHeader(FILE* out, ppd_file_t* ppd) {
    // The order is fixed: escape string, JCL codes, velPJL attributes, quality command, service
    // date, language switch. Write results are not checked here; failures show through
    // output_failed.
    output_text(out, k_uel);
    output_jcl_pjl(out, ppd);
    output_velPJL(out, ppd);
    output_quality_resolution_velXcommand_pjl(out, ppd);
    const time_t now = time(nullptr);
    // If time fails, the date line is omitted. If localtime_r fails, the line is still written
    // with an empty date.
    if (now != static_cast<time_t>(-1)) {
        char date[16] = "";
        struct tm local;
        if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof(date), "%Y%m%d", &local);
        char line[64];
        snprintf(line, sizeof(line), "@PJL DEFAULT SERVICEDATE=%s\n", date);
        output_text(out, line);
    }
    output_text(out, "@PJL ENTER LANGUAGE = VPDL\r\n");
}

void WriteVPLFileTrailer(FILE* out) {
    uint8_t t[10];
    t[0] = 0x09;
    // Copies only the nine characters of k_uel, without its terminating zero, after the leading
    // byte.
    memcpy(t + 1, k_uel, 9);
    output_bytes(out, t, sizeof(t));
}

void WriteVPLPageHeader(page_context* page, int copies) {
    job_context* job = page->job;
    FLOG(5,
         "WriteVPLPageHeader() H_resolution=%d V_resolution=%d page_copies=%d page_count=%d media_width=%d "
         "media_height=%d vpl_version=%u",
         job->H_resolution, job->V_resolution, copies, page->page_count, page->media_width, page->media_height,
         job->vpl_version);
    unsigned binding = 1, side = 0;
    getDuplexConfig(&binding, &side, job->ppd, page->page_count);
    uint8_t h[17];
    // The record is 17 bytes at fixed offsets. Resolutions go in as hundreds of dpi narrowed to
    // one byte, so 600 is stored as 6. It is written to job->out.
    h[0] = 0x00;
    h[1] = static_cast<uint8_t>(page->band_o.dpi[1] / 100);
    // Example: 70000 copies are written as 65535, and a negative count as 0.
    put_be16(h + 2, copies_field(copies));
    h[4] = static_cast<uint8_t>(getPageFormat(job->ppd));
    put_be16(h + 5, static_cast<unsigned>(page->media_width));
    put_be16(h + 7, static_cast<unsigned>(page->media_height));
    h[9] = static_cast<uint8_t>(getInputSlot(job->ppd));
    h[10] = 0x00;
    // binding is 0 only for short-edge duplex; side follows page parity when two-sided.
    h[11] = static_cast<uint8_t>(binding);
    h[12] = static_cast<uint8_t>(side);
    h[13] = 0x00;
    h[14] = static_cast<uint8_t>(job->vpl_version);
    h[15] = static_cast<uint8_t>(page->band_o.bitsperpixel);
    h[16] = static_cast<uint8_t>(page->band_o.dpi[0] / 100);
    output_bytes(job->out, h, sizeof(h));
}

void WriteVPLPageTrailer(FILE* out, int copies) {
    FLOG(5, "WriteVPLPageTrailer() out=%p page_copies=%d", static_cast<void*>(out), copies);
    uint8_t t[3] = {0x01, 0, 0};
    put_be16(t + 1, copies_field(copies));
    output_bytes(out, t, sizeof(t));
}

void WriteBandHeader(FILE* out, unsigned band_number, unsigned width, unsigned height) {
    FLOG(5, "INFO: WriteBandHeader()\tout=%p\tusBandNo=%u\tusBandWidth=%u\tusBandHeight=%u",
         static_cast<void*>(out), band_number, width, height);
    uint8_t h[6];
    h[0] = 0x0C;
    // The band number is narrowed to one byte, so band 256 is written as 0.
    h[1] = static_cast<uint8_t>(band_number);
    put_be16(h + 2, width);
    put_be16(h + 4, height);
    output_bytes(out, h, sizeof(h));
}

void WriteBitmapData(FILE* out, unsigned plane_id, unsigned compression, const uint8_t* payload, size_t length) {
    FLOG(5, "INFO: WriteBitmapData()\tout=%p\tcolorID=%u\tcompMode=%u\tdataSize=%u", static_cast<void*>(out),
         plane_id, compression, static_cast<unsigned>(length));
    uint8_t head[6];
    size_t n = 0;
    // A zero plane_id omits its byte, leaving a five-byte head.
    if (plane_id != 0) head[n++] = static_cast<uint8_t>(plane_id);
    head[n++] = static_cast<uint8_t>(compression);
    // Counts the payload plus the four-byte checksum that follows it; 100 payload bytes give 104.
    put_be32(head + n, static_cast<uint32_t>(length + 4));
    n += 4;
    uint8_t tail[4];
    put_be32(tail, checksum_bytes(payload, length));
    output_bytes(out, head, n);
    output_bytes(out, payload, length);
    output_bytes(out, tail, sizeof(tail));
}

void WriteCoverageRecord(FILE* out, const uint8_t percent[4]) {
    const uint8_t r[8] = {0x14, 0x10, 0x16, 0x04, percent[0], percent[1], percent[2], percent[3]};
    output_bytes(out, r, sizeof(r));
}

int GetResolutions(job_context* job, char* resolution_id, size_t size) {
    ppd_choice_t* c = quality_choice(job->ppd);
    // With no Quality or Resolution choice, both resolutions become 600 with unit scales, and
    // resolution_id is left untouched.
    if (c == nullptr) {
        job->H_resolution = job->V_resolution = 600;
        job->H_scale = job->H_scale_denom = job->V_scale = job->V_scale_denom = 1;
        return 0;
    }
    FLOG(5, "option=<%s> choice %c<%s>/<%s>: <%s>", c->option ? c->option->keyword : "missed",
         c->marked ? '*' : '-', c->choice, c->text, safe(c->code));

    long hw_h = 0, hw_v = 0;
    const char* code = safe(c->code);
    // Reads "/HWResolution[h v]" from the choice's code. The vertical value is read only when the
    // horizontal is non-zero, one character after it, and stays 0 otherwise.
    const char* hw = strstr(code, "/HWResolution");
    const char* bracket = hw != nullptr ? strchr(hw, '[') : nullptr;
    if (bracket != nullptr) {
        char* end;
        hw_h = strtol(bracket + 1, &end, 10);
        if (hw_h != 0 && *end != '\0') hw_v = strtol(end + 1, nullptr, 10);
    }
    if (hw_h == 0) hw_v = 0;
    // The PPD's numbers are multiplied by the scales below; beyond the largest input resolution
    // the job takes they are refused before any arithmetic.
    if (hw_h > RESOLUTION_MAX || hw_v > RESOLUTION_MAX) {
        FLOG(1, "ERROR: /HWResolution[%ld %ld] above %ld dpi", hw_h, hw_v, RESOLUTION_MAX);
        FCUPS(CUPS_KIND_ERROR, "Device resolution %ld x %ld dpi of the choice %s is above the %ld dpi the filter supports",
              hw_h, hw_v, c->choice, RESOLUTION_MAX);
        return -1;
    }
    const bool missing = hw_h == 0;
    // With no /HWResolution, or either value below 100, the job's resolutions fall back to 600 at
    // the end, though scales and id still come from the read values.
    const bool use_600 = missing || hw_h < 100 || hw_v < 100;

    const char* name = c->choice;
    // The choice name gives the requested resolution: "1200x600" gives 1200 and 600. A name with
    // no 'x', or an 'x' followed by 0 or 1, uses the first number for both.
    const long name_h = strtol(name, nullptr, 10);
    long name_v = name_h;
    if (const char* x = strchr(name, 'x')) {
        const long v = strtol(x + 1, nullptr, 10);
        if (v > 1) name_v = v;
    }

    // Only exact integer ratios are kept. Hardware 600 and name 1200 give 2/1, and 1200 and 600
    // give 1/2. 600 and 1000 give 1/1 because 600 times 1 fails the check.
    auto scale = [](long hw_res, long name_res, uint32_t& num, uint32_t& den) {
        num = den = 1;
        if (hw_res != 0 && hw_res < name_res) {
            num = static_cast<uint32_t>(name_res / hw_res);
        } else if (hw_res > name_res && name_res != 0) {
            den = static_cast<uint32_t>(hw_res / name_res);
        }
        if (hw_res * num / den != name_res) {
            FLOG(5, "resolution mismatch %d * %d/%d != %d", static_cast<int>(hw_res), static_cast<int>(num),
                 static_cast<int>(den), static_cast<int>(name_res));
            num = den = 1;
        }
    };
    scale(hw_h, name_h, job->H_scale, job->H_scale_denom);
    scale(hw_v, name_v, job->V_scale, job->V_scale_denom);

    int bit_digit = 1;
    bool pseudo = false;
    // A suffix after '_' overrides the numerators (Normal 2 and 1, Best 2 and 2, Draft 1 and 1)
    // and keeps the denominators. Any other suffix only sets the bit digit from its first
    // character.
    if (const char* us = strchr(name, '_')) {
        const char* suffix = us + 1;
        const char* second = strchr(suffix, '_');
        const size_t len = second != nullptr ? static_cast<size_t>(second - suffix) : strlen(suffix);
        auto is = [&](const char* word) { return len == strlen(word) && strncmp(suffix, word, len) == 0; };
        if (is("Normal")) {
            job->H_scale = 2;
            job->V_scale = 1;
        } else if (is("Best")) {
            job->H_scale = job->V_scale = 2;
        } else if (is("Draft")) {
            job->H_scale = job->V_scale = 1;
        } else {
            bit_digit = suffix[0] == '4' ? 4 : suffix[0] == '2' ? 2 : 1;
        }
        // A second suffix starting with "pseudo" appends L, so "600x600_4_pseudo" gives 6x6x4L.
        if (second != nullptr && strncmp(second + 1, "pseudo", 6) == 0) pseudo = true;
    }

    const long hdpi = hw_h * job->H_scale / job->H_scale_denom;
    const long vdpi = hw_v * job->V_scale / job->V_scale_denom;
    // Example: choice 1200x1200x1 with /HWResolution[600 600] scales both axes by 2/1, giving id
    // 12x12x1, while the resolutions stay 600. A result that is not a multiple of 100 leaves the
    // id empty yet still returns 0.
    if (hdpi % 100 == 0 && vdpi % 100 == 0) {
        snprintf(resolution_id, size, "%dx%dx%d%s", static_cast<int>(hdpi / 100), static_cast<int>(vdpi / 100),
                 bit_digit, pseudo ? "L" : "");
    } else {
        if (size > 0) resolution_id[0] = '\0';
        FLOG(5, "resolution mismatch horz: FROM_RESID(%d) = %d <-> %d vert: FROM_RESID(%d) = %d <-> %d",
             static_cast<int>(hdpi / 100), static_cast<int>(hdpi / 100 * 100), static_cast<int>(hdpi),
             static_cast<int>(vdpi / 100), static_cast<int>(vdpi / 100 * 100), static_cast<int>(vdpi));
    }
    FLOG(5, "res: %dx%d scale: %d/%d %d/%d id=<%s>", static_cast<int>(hw_h), static_cast<int>(hw_v), job->H_scale,
         job->H_scale_denom, job->V_scale, job->V_scale_denom, size > 0 ? resolution_id : "");
    job->H_resolution = use_600 ? 600 : static_cast<uint32_t>(hw_h);
    job->V_resolution = use_600 ? 600 : static_cast<uint32_t>(hw_v);
    return 0;
}

void GetHalftoneInfo(job_context* job) {
    ppd_choice_t* c = quality_choice(job->ppd);
    if (c == nullptr) return;
    const char* name = c->choice;
    FLOG(5, "choice->choice='%s'", name);
    // Uses the number after a second 'x', giving 2 for 600x600x2. Otherwise it uses the character
    // after '_' (4, 2, else 1). With neither, bitperpixel keeps its earlier value.
    const char* x1 = strchr(name, 'x');
    const char* x2 = x1 != nullptr ? strchr(x1 + 1, 'x') : nullptr;
    if (x2 != nullptr) {
        job->bitperpixel = static_cast<uint32_t>(strtoul(x2 + 1, nullptr, 10));
    } else if (const char* us = strchr(name, '_')) {
        job->bitperpixel = us[1] == '4' ? 4 : us[1] == '2' ? 2 : 1;
    }
    FLOG(5, "bitperpixel=%u", job->bitperpixel);
}

int getPageFormat(ppd_file_t* ppd) {
    // No marked PageSize, or no keyword found in it, returns 0, the same id as "letter".
    const char* size = find_marked_choice(ppd, "PageSize");
    if (size == nullptr) return 0;
    int id = 0;
    const char* used = "";
    for (const paper_keyword& k : paper_keyword_table) {
        if (strcasestr(size, k.keyword) != nullptr) {
            id = k.id;
            used = k.keyword;
            break;
        }
    }
    FLOG(5, "LPP_GetPageType() -> <%s>, using <%s>, id = %d", size, used, id);
    return id;
}

media_size getMediaSize(ppd_file_t* ppd) {
    const int id = getPageFormat(ppd);
    // Ids outside the table give zero width and height.
    return (id >= 0 && id < 39) ? media_size_table[id] : media_size{0, 0, 50};
}

int getInputSlot(ppd_file_t* ppd) {
    const char* slot = find_marked_choice(ppd, "InputSlot");
    // Matching is by prefix and only in the three spellings shown: "UpperTray" gives 4, while
    // "uPPER" or an unmarked slot gives 1, the same id as auto.
    if (slot == nullptr) return 1;
    static const struct {
        const char* forms[3];
        int id;
    } slots[] = {
        {{"auto", "AUTO", "Auto"}, 1},     {{"manual", "MANUAL", "Manual"}, 2}, {{"multi", "MULTI", "Multi"}, 3},
        {{"upper", "UPPER", "Upper"}, 4},  {{"lower", "LOWER", "Lower"}, 5},    {{"envel", "ENVEL", "Envel"}, 6},
        {{"third", "THIRD", "Third"}, 7},
    };
    for (const auto& s : slots)
        for (const char* form : s.forms)
            if (strncmp(slot, form, strlen(form)) == 0) return s.id;
    return 1;
}

void getDuplexConfig(unsigned* binding, unsigned* side, ppd_file_t* ppd, int page_count) {
    *binding = 1;
    *side = 0;
    const char* two = "two-sided";
    const char* shortedge = "two-sided-short";
    // A marked sides choice is used first; the Duplex names apply only without one.
    const char* choice = find_marked_choice(ppd, "sides");
    if (choice == nullptr) {
        choice = find_marked_choice(ppd, "Duplex");
        two = "Duplex";
        shortedge = "DuplexTumble";
    }
    // When two-sided, side is the parity of page_count: page 3 gives 1 and page 4 gives 0. Because
    // matching is by prefix, "two-sided-short-edge" gives binding 0 and "DuplexNoTumble" keeps
    // binding 1. A one-sided choice leaves side 0.
    if (choice != nullptr) {
        *side = strncmp(choice, two, strlen(two)) == 0 ? (static_cast<unsigned>(page_count) & 1u) : 0;
        *binding = strncmp(choice, shortedge, strlen(shortedge)) == 0 ? 0 : 1;
    }
    FLOG(5, "duplexBinding=%u duplexSide=%u", *binding, *side);
}
