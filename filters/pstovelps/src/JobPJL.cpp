/*
 * Builds the PJL header that is sent ahead of the job, from the PPD, the job's options and the
 * loaded keys. WriteJobPJL always writes the service date first; with a PPD it then writes the
 * marked altitude code and walks the attributes "ePJL" and the numbered ones after it until the
 * first missing or empty one. Each attribute's comma list is split into entries, and WriteEntry
 * sends each entry to the hold writers, the accounting writer, power save, per-page colour or the
 * plain choice code. Options resolve to the job's value first, then the PPD default. The PIN and
 * the accounting password are checked and, when PPD attributes ask for it, scrambled or encrypted
 * with the keys; their working buffers are cleansed afterwards, and a nonzero result from any
 * writer ends the header at once.
 */
#include "vf/pstovelps/JobPJL.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "vf/pstovelps/SecurePassword.h"
#include "vf/pstovelps/TextUtil.h"

namespace pstovelps {
namespace {

// Limits for SplitEntries: an ePJL value yields at most 64 entries, and each entry keeps at most
// its first 40 kept characters.
constexpr size_t kEntriesMax = 64;
constexpr size_t kEntryMax = 40;
// Characters of PageRange that are read; anything past this is ignored rather than refused.
constexpr size_t kPageRangeMax = 256;
// An accounting password shorter or longer than these bounds is silently left out:
// WriteAccountingPJL returns 0 and writes no accounting line.
constexpr size_t kPasswordMin = 4;
constexpr size_t kPasswordMax = 32;

// A null on either side compares unequal, so callers can pass a possibly missing option value
// straight in.
bool Same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

const char* JobOption(const PJLJob* job, const char* name) {
    return cupsGetOption(name, job->numOptions, job->options);
}

ppd_option_t* PPDOption(const PJLJob* job, const char* name) {
    return job->ppd != nullptr ? ppdFindOption(job->ppd, name) : nullptr;
}

// The job's value of an option, else the PPD default.
const char* OptionValue(const PJLJob* job, const char* name) {
    // A job value wins even when it names no choice in the PPD; only a value that is missing
    // altogether falls back to the PPD default.
    if (const char* value = JobOption(job, name)) return value;
    const ppd_option_t* option = PPDOption(job, name);
    return option != nullptr ? option->defchoice : nullptr;
}

ppd_choice_t* DefaultChoice(ppd_option_t* option) {
    return option != nullptr ? ppdFindChoice(option, option->defchoice) : nullptr;
}

// The PPD choice that the option's value names: the job's choice, else the default.
ppd_choice_t* OptionChoice(const PJLJob* job, const char* name) {
    // Unlike SwitchOn, a job value that the PPD does not list gives null here; it does not fall
    // back to the default choice.
    ppd_option_t* option = PPDOption(job, name);
    const char* value = OptionValue(job, name);
    return option != nullptr && value != nullptr ? ppdFindChoice(option, value) : nullptr;
}

// Used to swap a user or job name holding any byte of 0x80 or above for a plain word, since only
// the 7-bit range is passed on.
bool HasHighByte(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) return true;
    }
    return false;
}

// Every PJL line that this file writes itself ends in CR LF, written here as the bytes 13 and 10.
void Line(FILE* out, const char* text) {
    fprintf(out, "%s%c%c", text, 13, 10);
}

void QuotedLine(FILE* out, const char* prefix, const char* value) {
    fprintf(out, "%s\"%s\"%c%c", prefix, value, 13, 10);
}

// PJL text from the PPD ends in CR LF; libcups has already turned the PPD's hexadecimal groups
// into bytes, so a code may bring its own line end, which is then not doubled.
void CodeLine(FILE* out, const char* pjl) {
    const size_t length = strlen(pjl);
    // For example, a code "@PJL SET X=1\r\n" is written unchanged, while "@PJL SET X=1" gets CR LF
    // added.
    if (length > 0 && pjl[length - 1] == '\n') {
        fputs(pjl, out);
    } else {
        Line(out, pjl);
    }
}

// A choice code is the administrator's PJL, written from its "@PJL" on.
void WriteChoiceCode(const ppd_choice_t* choice, FILE* out) {
    // Whatever stands before the first "@PJL" in the choice code is dropped, and a code without
    // one writes nothing.
    if (choice == nullptr || choice->code == nullptr) return;
    const char* pjl = strstr(choice->code, "@PJL");
    if (pjl == nullptr) return;
    // A '<' anywhere after "@PJL" sends the whole code through the hex-group expansion, which
    // writes the code's own bytes and adds no CR LF of its own.
    if (strchr(pjl, '<') != nullptr) {
        ExpandHexEscapes(pjl, out);
    } else {
        CodeLine(out, pjl);
    }
}

bool IsColourJob(const PJLJob* job) {
    return Same(OptionValue(job, "ColorModel"), "RGBA");
}

bool AttrIsTrue(const PJLJob* job, const char* name) {
    // Only the attribute's first instance counts, and its value must be "True" in any case; a
    // missing PPD or attribute counts as false.
    const ppd_attr_t* attr = job->ppd != nullptr ? ppdFindAttr(job->ppd, name, nullptr) : nullptr;
    return attr != nullptr && Same(attr->value, "True");
}

// StoreCheck and StorePublic: on unless their effective choice is "Off".
bool SwitchOn(const PJLJob* job, const char* name) {
    // With no such option in the PPD the switch is off; a job value that the PPD does not list
    // falls back to the default choice.
    ppd_option_t* option = PPDOption(job, name);
    if (option == nullptr) return false;
    ppd_choice_t* choice = nullptr;
    if (const char* value = JobOption(job, name)) choice = ppdFindChoice(option, value);
    if (choice == nullptr) choice = DefaultChoice(option);
    return choice != nullptr && !Same(choice->choice, "Off");
}

// The hold mode keyword from JobRetention or JobSetting, or null when there is none.
const char* HoldMode(const PJLJob* job) {
    ppd_option_t* retention = PPDOption(job, "JobRetention");
    ppd_option_t* setting = PPDOption(job, "JobSetting");
    // The value is looked for in this order: the JobRetention job option, the JobRetention
    // default, the JobSetting job option, then the JobSetting default. So when the PPD has
    // JobRetention, its default is used ahead of any JobSetting given by the job.
    const char* value = JobOption(job, "JobRetention");
    if (value == nullptr && retention != nullptr) value = retention->defchoice;
    if (value == nullptr) value = JobOption(job, "JobSetting");
    if (value == nullptr && setting != nullptr) value = setting->defchoice;
    // The value is looked up in JobRetention when the PPD has it, otherwise in JobSetting. A name
    // that the option does not list falls back to JobRetention's default, then to JobSetting's.
    ppd_option_t* option = retention != nullptr ? retention : setting;
    if (value == nullptr || option == nullptr) return nullptr;
    ppd_choice_t* choice = ppdFindChoice(option, value);
    if (choice == nullptr) choice = DefaultChoice(retention);
    if (choice == nullptr) choice = DefaultChoice(setting);
    return choice != nullptr ? choice->choice : nullptr;
}

bool PrintTime(const PJLJob* job, char result[17]) {
    // A missing PrintAt or one that MakePrintTime rejects gives false, so a Delay hold is then
    // written without any hold lines at all.
    const char* printAt = JobOption(job, "PrintAt");
    return printAt != nullptr && MakePrintTime(printAt, result);
}

// What a PJL string can carry: no control character, DEL or double quote.
bool FitsPJLString(const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // This is the check-only twin of SanitizePJLValue: a scrambled PIN cannot be trimmed
        // without changing it, so it is refused instead.
        if (bytes[i] < 0x20 || bytes[i] == 0x7F || bytes[i] == '"') return false;
    }
    return true;
}

bool IsPinCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The HOLDKEY line for a confidential or stored job, scrambled when the PPD asks for it.
int WritePinLines(const PJLJob* job) {
    const char* pin = JobOption(job, "EnterPassword");
    // With no EnterPassword option no HOLDKEY line is written, and the hold still counts as
    // written successfully.
    if (pin == nullptr) return 0;
    const size_t length = strlen(pin);
    if (length > kPinMax) {
        fputs("ERROR: The PIN is longer than 63 characters\n", stderr);
        return -1;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!IsPinCharacter(static_cast<unsigned char>(pin[i]))) {
            fputs("ERROR: The PIN may hold only letters and digits\n", stderr);
            return -1;
        }
    }
    // An empty PIN is written plainly as HOLDKEY="" even when the PPD asks for scrambling, because
    // there is nothing to scramble.
    if (!AttrIsTrue(job, "eEncryption") || length == 0) {
        QuotedLine(job->out, "@PJL SET HOLDKEY=", pin);
        return 0;
    }
    if (job->keys == nullptr || !job->keys->havePinKey) {
        fprintf(stderr, "ERROR: The printer wants a scrambled PIN, but %s\n",
                job->keys != nullptr ? PSKeysProblem(job->keys) : "no key file is set");
        return -1;
    }
    unsigned char scrambled[kPinMax + 1];
    size_t scrambledLength = 0;
    ScrambleHoldKey(pin, job->keys->pinKey, job->ppd, scrambled, &scrambledLength);
    int result = 0;
    // ScrambleHoldKey returns length zero when the PPD has no usable eEncCode, and for that reason
    // no empty key is ever sent.
    if (scrambledLength == 0) {
        fputs("ERROR: The printer wants a scrambled PIN, but its PPD has no eEncCode\n", stderr);
        result = -1;
    } else if (!FitsPJLString(scrambled, scrambledLength)) {
        // The printer would get a broken line, or an escape that ends the job's PJL.
        fputs("ERROR: This PIN cannot be sent to the printer; please choose another one\n", stderr);
        result = -1;
    } else {
        fputs("@PJL SET HOLDKEY=\"", job->out);
        fwrite(scrambled, 1, scrambledLength, job->out);
        fprintf(job->out, "\"%c%c", 13, 10);
    }
    // The whole buffer is cleansed on every path, including both refusals above, so no copy of the
    // scrambled PIN stays on the stack.
    OPENSSL_cleanse(scrambled, sizeof scrambled);
    return result;
}

// A name line: the job option's value when given, else the job's own text, which a byte above
// 127 replaces with the stand-in word.
void NameLine(const PJLJob* job, const char* prefix, const char* given, const char* own,
              const char* standIn) {
    // The given option value is written even when it holds high bytes, because SanitizePJLValue
    // removes only control characters, DEL and quotes from it.
    if (given == nullptr && HasHighByte(own)) {
        QuotedLine(job->out, prefix, standIn);
        return;
    }
    char value[kPJLValueMax + 1];
    SanitizePJLValue(given != nullptr ? given : own, value, sizeof value);
    QuotedLine(job->out, prefix, value);
}

void WriteUserAndJobName(const PJLJob* job) {
    NameLine(job, "@PJL SET USERNAME=", JobOption(job, "USERID"), job->user, "Unknown");
    const char* jobName = JobOption(job, "JOBNAME");
    // A JOBNAME of exactly "Untitled", in any case, counts as not given, so the job's own title is
    // used in its place.
    NameLine(job, "@PJL SET JOBNAME=", Same(jobName, "Untitled") ? nullptr : jobName, job->title, "Untitled");
}

// Entries other than the named ones: the option's choice code, unless a filter holds it back.
void WriteOtherEntry(const PJLJob* job, const char* entry) {
    // The match is case-insensitive and works on any part of the entry, so "BlackOptimization" is
    // held back for every job whose ColorModel is not RGBA.
    if (strcasestr(entry, "BlackOptimization") != nullptr && !IsColourJob(job)) return;
    static const char* const kCompanions[][2] = {{"FrontBackCover", "FrontBackCoverOption"},
                                                 {"FrontCover", "FrontCoverOption"},
                                                 {"BackCover", "BackCoverOption"},
                                                 {"Separators", "SeparatorsOption"}};
    for (const auto& companion : kCompanions) {
        // The first table row found decides: a cover or separator entry is skipped when its
        // companion option resolves to "None", and written otherwise.
        if (strcasestr(entry, companion[0]) != nullptr) {
            if (Same(OptionValue(job, companion[1]), "None")) return;
            break;
        }
    }
    WriteChoiceCode(OptionChoice(job, entry), job->out);
}

int WriteEntry(const PJLJob* job, const char* entry) {
    // PerPageColor is never a PPD option of its own; it is written only for RGBA jobs, and only
    // when both of its job options are present.
    if (Same(entry, "PerPageColor")) {
        if (IsColourJob(job)) WritePerPageColorPJL(job);
        return 0;
    }
    static const char* const kOptionOf[][2] = {{"PowerSave", "PowerSave"},
                                               {"JobSetting2", "JobSetting"},
                                               {"JobRetention", "JobRetention"},
                                               {"JobSetting", "JobSetting"},
                                               {"AccountPassword", "AccountPassword"},
                                               {"PowerSaveTime", "PowerSaveTime"}};
    // An entry outside the table stands for the option of the same name; JobSetting2 is the only
    // entry that checks a different option, JobSetting.
    const char* optionName = entry;
    for (const auto& row : kOptionOf) {
        if (Same(entry, row[0])) {
            optionName = row[1];
            break;
        }
    }
    // An entry whose option exists neither in the job nor in the PPD writes nothing and is not an
    // error.
    if (JobOption(job, optionName) == nullptr && PPDOption(job, optionName) == nullptr) return 0;
    if (Same(entry, "PowerSave")) {
        WriteChoiceCode(OptionChoice(job, "PowerSave"), job->out);
        // PowerSaveTime's code follows only when PowerSave resolves to "On"; its own entry is
        // ignored, so the time is written just once.
        if (Same(OptionValue(job, "PowerSave"), "On"))
            WriteChoiceCode(OptionChoice(job, "PowerSaveTime"), job->out);
        return 0;
    }
    if (Same(entry, "JobSetting2")) return WriteJobSetting2PJL(job);
    if (Same(entry, "JobRetention") || Same(entry, "JobSetting")) return WriteJobRetentionPJL(job);
    if (Same(entry, "AccountPassword")) return WriteAccountingPJL(job);
    if (Same(entry, "PowerSaveTime")) return 0;  // written with PowerSave
    WriteOtherEntry(job, entry);
    return 0;
}

// Splits one ePJL value into entries made of the characters '0' to 'z' only.
size_t SplitEntries(const char* value, char entries[kEntriesMax][kEntryMax + 1]) {
    // The value is copied into 256 bytes first, so characters beyond the copy's capacity are never
    // split into entries.
    char copy[256];
    CopyBounded(copy, value, sizeof copy);
    size_t count = 0, length = 0;
    bool open = false;
    for (const char* p = copy;; ++p) {
        if (*p == ',' || *p == '\0') {
            // Pieces that keep no characters, as in ",," or ", ", close without adding any entry.
            if (open) entries[count++][length] = '\0';
            open = false;
            length = 0;
            // For example, "PowerSave, JobSetting2" gives two entries, "PowerSave" and
            // "JobSetting2", because the blank falls below '0' and is dropped.
            if (*p == '\0' || count == kEntriesMax) break;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x30 || c > 0x7A) continue;
        if (!open) {
            open = true;
            length = 0;
        }
        if (length < kEntryMax) entries[count][length++] = static_cast<char>(c);
    }
    return count;
}

}  // namespace

// Returns the number of bytes kept, at most size minus one. For example, a"b with a tab in it
// gives ab and returns 2.
size_t SanitizePJLValue(const char* value, char* result, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    for (; *value != '\0' && n + 1 < size; ++value) {
        const unsigned char c = static_cast<unsigned char>(*value);
        if (c < 0x20 || c == 0x7F || c == '"') continue;
        result[n++] = static_cast<char>(c);
    }
    result[n] = '\0';
    return n;
}

bool MakePrintTime(const char* printAt, char result[17]) {
    // Input shorter than 17 characters is refused at once, so none of the fixed offsets below can
    // read past its end.
    if (strnlen(printAt, 17) < 17) return false;
    static const int kFields[] = {0, 3, 12, 15};
    // The result begins with the four characters at offset 6, then gets a colon and two characters
    // for each field at offsets 0, 3, 12 and 15.
    memcpy(result, printAt + 6, 4);
    char* p = result + 4;
    for (int at : kFields) {
        const char* field = printAt + at;
        int number = 0;
        const char* q = field;
        while (q < field + 2 && *q == ' ') ++q;
        while (q < field + 2 && *q >= '0' && *q <= '9') number = number * 10 + (*q++ - '0');
        *p++ = ':';
        *p++ = number > 9 ? field[0] : '0';
        *p++ = field[1];
    }
    *p = '\0';
    // The finished text must be exactly four digits followed by four colon-and-two-digit groups;
    // anything else gives false.
    for (int i = 0; i < 16; ++i) {
        const bool colon = i == 4 || i == 7 || i == 10 || i == 13;
        if (colon ? result[i] != ':' : (result[i] < '0' || result[i] > '9')) return false;
    }
    return true;
}

void ExpandHexEscapes(const char* text, FILE* out) {
    for (const char* p = text; *p != '\0';) {
        if (*p != '<') {
            putc(*p++, out);
            continue;
        }
        ++p;
        // Each group between '<' and '>' is read two characters at a time. Only the pairs 0A, 0D,
        // 22 and 1B, in any case, write LF, CR, a double quote and ESC; every other pair writes
        // nothing.
        while (*p != '\0' && *p != '>') {
            const char high = *p++;
            if (*p == '\0') break;
            if (*p == '>') break;  // an odd digit before the group's end is dropped
            const char pair[3] = {high, *p++, '\0'};
            if (strcasecmp(pair, "0A") == 0) {
                putc('\n', out);
            } else if (strcasecmp(pair, "0D") == 0) {
                putc('\r', out);
            } else if (strcasecmp(pair, "22") == 0) {
                putc('"', out);
            } else if (strcasecmp(pair, "1B") == 0) {
                putc('\x1b', out);
            }
        }
        // An unclosed group simply ends at the end of the text, so a missing '>' never runs past
        // the terminator.
        if (*p == '>') ++p;
    }
}

void ScrambleHoldKey(const char* pin, const char* keyText, ppd_file_t* ppd, unsigned char result[kPinMax + 1],
                     size_t* length) {
    *length = 0;
    result[0] = 0;
    const ppd_attr_t* code = ppd != nullptr ? ppdFindAttr(ppd, "eEncCode", nullptr) : nullptr;
    // With any input missing or empty the result is left at length zero, which WritePinLines
    // reports as a PPD without eEncCode.
    if (pin == nullptr || keyText == nullptr || *pin == '\0' || *keyText == '\0' || code == nullptr ||
        code->value == nullptr || code->value[0] == '\0') {
        return;
    }
    unsigned char working[64];
    const size_t keyLength = strlen(keyText);
    // The working key is eEncCode, cut to 64 bytes, XORed byte by byte with keyText repeated as
    // often as needed.
    const size_t workingLength = strnlen(code->value, sizeof working);
    for (size_t i = 0; i < workingLength; ++i) {
        working[i] = static_cast<unsigned char>(code->value[i] ^ keyText[i % keyLength]);
    }
    // Each PIN byte is XORed with the working key, which repeats as needed. The output may
    // therefore hold any byte value, which is why WritePinLines checks it with FitsPJLString.
    const size_t pinLength = strnlen(pin, kPinMax);
    for (size_t i = 0; i < pinLength; ++i) {
        result[i] = static_cast<unsigned char>(pin[i]) ^ working[i % workingLength];
    }
    result[pinLength] = 0;
    *length = pinLength;
    OPENSSL_cleanse(working, sizeof working);
}

void WriteServiceDate(FILE* out) {
    const time_t now = time(nullptr);
    struct tm local;
    // When the clock or the local time conversion fails, the line is left out; this never fails
    // the job.
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) return;
    fprintf(out, "@PJL DEFAULT SERVICEDATE=%4d%02d%02d%c%c", local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, 13, 10);
}

void WritePerPageColorPJL(const PJLJob* job) {
    const char* colour = JobOption(job, "ColorORMonoPage");
    const char* range = JobOption(job, "PageRange");
    if (colour == nullptr || range == nullptr) return;
    // ConvertCommaToPeriod: the printer separates ranges with periods. Blanks carry no meaning
    // and are dropped; any character other than digits, '-' and ',' makes the range unusable.
    char converted[kPageRangeMax + 1];
    size_t n = 0;
    // Blanks do not count toward the output, but they do count toward the 256 characters of
    // PageRange that are read.
    for (size_t i = 0; range[i] != '\0' && i < kPageRangeMax; ++i) {
        const char c = range[i];
        if (c == ' ' || c == '\t') continue;
        if (!((c >= '0' && c <= '9') || c == '-' || c == ',')) return;
        // For example, "1-3, 5" becomes "1-3.5".
        converted[n++] = c == ',' ? '.' : c;
    }
    converted[n] = '\0';
    // A range made only of blanks writes nothing. Any ColorORMonoPage value other than "Color"
    // gives the mono line.
    if (n == 0) return;
    fprintf(job->out, "%s%s%c%c",
            Same(colour, "Color") ? "@PJL SET COLORPAGESRANGE=" : "@PJL SET MONOPAGESRANGE=", converted, 13,
            10);
}

int WriteAccountingPJL(const PJLJob* job) {
    const char* password = JobOption(job, "AccountPassword");
    if (password == nullptr) return 0;
    const size_t length = strlen(password);
    if (length < kPasswordMin || length > kPasswordMax) return 0;
    bool quoteOrDel = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(password[i]);
        // Any byte outside 32 to 127 drops the password without an error; the limit of 127 still
        // lets DEL through to the check below.
        if (c < 32 || c > 127) return 0;
        quoteOrDel = quoteOrDel || c == '"' || c == 127;
    }
    const ppd_choice_t* enable =
        job->ppd != nullptr ? ppdFindMarkedChoice(job->ppd, "JAEncryptEnable") : nullptr;
    // Encryption is used when eJAEncryption is "True" and JAEncryptEnable either has no marked
    // choice or is marked "True".
    const bool secure =
        AttrIsTrue(job, "eJAEncryption") && (enable == nullptr || Same(enable->choice, "True"));
    // A plain password travels inside a PJL string, which cannot hold a quote or DEL.
    if (!secure && quoteOrDel) return 0;
    if (secure && (job->keys == nullptr || !job->keys->haveTable)) {
        fprintf(stderr, "ERROR: The printer wants an encrypted accounting password, but %s\n",
                job->keys != nullptr ? PSKeysProblem(job->keys) : "no key file is set");
        return -1;
    }

    const char* id = JobOption(job, "AccountID");
    char userId[kPJLValueMax + 1];
    SanitizePJLValue(id != nullptr ? id : job->user, userId, sizeof userId);
    for (char* p = userId; *p != '\0'; ++p) {
        // The user id sent to the printer has each '/' turned into '\'. With no AccountID option,
        // the job's user name is used instead.
        if (*p == '/') *p = '\\';
    }
    QuotedLine(job->out, "@PJL SET ACCOUNTING_INFORMATION_USERID=", HasHighByte(userId) ? "Unknown" : userId);

    if (!secure) {
        QuotedLine(job->out, "@PJL SET ACCOUNTING_INFORMATION_PASSWORD=", password);
        return 0;
    }
    unsigned char block[kPasswordBlockBytes] = {};
    // The block holds the length as four bytes, lowest first, then the password; the rest stays
    // zero. For example, a 6-byte password begins 6, 0, 0, 0.
    const uint32_t count = static_cast<uint32_t>(length);
    block[0] = static_cast<unsigned char>(count);
    block[1] = static_cast<unsigned char>(count >> 8);
    block[2] = static_cast<unsigned char>(count >> 16);
    block[3] = static_cast<unsigned char>(count >> 24);
    memcpy(block + 4, password, length);
    const int result = WriteSecurePassword(block, job->keys, job->out);
    OPENSSL_cleanse(block, sizeof block);
    if (result != 0) fputs("ERROR: The accounting password could not be encrypted\n", stderr);
    return result;
}

int WriteJobRetentionPJL(const PJLJob* job) {
    FILE* out = job->out;
    const char* mode = HoldMode(job);
    int result = 0;
    if (mode != nullptr) {
        // StoreCheck matters only for the Normal, Proof and Confidential modes below.
        const bool storeCheck = SwitchOn(job, "StoreCheck");
        char printTime[17];
        if (Same(mode, "Normal")) {
            if (storeCheck) {
                Line(out, "@PJL SET HOLD=ON");
                Line(out, "@PJL SET HOLDTYPE=PUBLIC");
            }
        } else if (Same(mode, "Proof")) {
            Line(out, storeCheck ? "@PJL SET HOLD=PROOF&STORE" : "@PJL SET HOLD=PROOF");
        } else if (Same(mode, "Confidential")) {
            Line(out, storeCheck ? "@PJL SET HOLD=STORE" : "@PJL SET HOLD=ON");
            Line(out, "@PJL SET HOLDTYPE=PRIVATE");
            result = WritePinLines(job);
        } else if (Same(mode, "Store")) {
            if (SwitchOn(job, "StorePublic")) {
                Line(out, "@PJL SET HOLD=STORE");
            } else {
                Line(out, "@PJL SET HOLD=PRIVATE&STORE");
                Line(out, "@PJL SET HOLDTYPE=PRIVATE");
                result = WritePinLines(job);
            }
        } else if (Same(mode, "Spool")) {
            Line(out, "@PJL SET HOLD=STORE");
            QuotedLine(out, "@PJL SET PRINTTIME=", "24:00");
        } else if (Same(mode, "Delay") && PrintTime(job, printTime)) {
            Line(out, "@PJL SET HOLD=STORE");
            QuotedLine(out, "@PJL SET PRINTTIME=", printTime);
        }
    }
    WriteUserAndJobName(job);
    return result;
}

int WriteJobSetting2PJL(const PJLJob* job) {
    FILE* out = job->out;
    const char* mode = HoldMode(job);
    int result = 0;
    char printTime[17];
    // Same() is false for a missing mode: then only the names are written.
    if (Same(mode, "Normal")) {
        Line(out, "@PJL COMMENT NORMAL PRINT");
        Line(out, "@PJL SET HOLD=OFF");
    } else if (Same(mode, "Proof")) {
        Line(out, "@PJL COMMENT PROOF PRINT");
        Line(out, "@PJL SET HOLD=PROOF");
        Line(out, "@PJL SET HOLDTYPE=PUBLIC");
        Line(out, "@PJL SET PRINTMODE=PRINT");
    } else if (Same(mode, "Confidential")) {
        Line(out, "@PJL COMMENT PRIVATE PRINT");
        Line(out, "@PJL SET HOLD=ON");
        Line(out, "@PJL SET HOLDTYPE=PRIVATE");
        Line(out, "@PJL SET PRINTMODE=PRINT");
        result = WritePinLines(job);
    } else if (Same(mode, "Store") || Same(mode, "StoreNPrint")) {
        const bool print = Same(mode, "StoreNPrint");
        Line(out, print ? "@PJL COMMENT STORE AND PRINT" : "@PJL COMMENT STORE IN PUBLIC");
        Line(out, "@PJL SET HOLD=STORE");
        Line(out, "@PJL SET HOLDTYPE=PUBLIC");
        Line(out, print ? "@PJL SET PRINTMODE=PRINT" : "@PJL SET PRINTMODE=NONE");
        Line(out, "@PJL SET USERBOXID=1");
    } else if (Same(mode, "Spool")) {
        Line(out, "@PJL COMMENT SPOOL");
        Line(out, "@PJL SET HOLD=SPOOL");
        Line(out, "@PJL SET PRINTMODE=PRINT");
    } else if (Same(mode, "Delay") && PrintTime(job, printTime)) {
        Line(out, "@PJL COMMENT DELAY");
        Line(out, "@PJL SET HOLD=ON");
        Line(out, "@PJL SET HOLDTYPE=PUBLIC");
        Line(out, "@PJL SET PRINTMODE=SCHEDULE");
        QuotedLine(out, "@PJL SET PRINTTIME=", printTime);
    }
    WriteUserAndJobName(job);
    return result;
}

int WriteJobPJL(ppd_file_t* ppd, int numOptions, cups_option_t* options, const char* user, const char* title,
                const PSKeys* keys, FILE* out) {
    // A null user or title becomes an empty string, so NameLine and the accounting user id always
    // get text to work on.
    const PJLJob job{ppd,  numOptions, options, user != nullptr ? user : "", title != nullptr ? title : "",
                     keys, out};
    WriteServiceDate(out);
    // Without a PPD the header is just the service date line.
    if (ppd == nullptr) return 0;
    // The job's marks are kept (not reset to the defaults), so that its own altitude and
    // encryption choices count.
    if (const ppd_choice_t* altitude = ppdFindMarkedChoice(ppd, "AltitudeOption")) {
        const char* pjl = altitude->code != nullptr ? strstr(altitude->code, "@PJL") : nullptr;
        if (pjl != nullptr) CodeLine(out, pjl);
    }
    // The attributes are read until the first missing or empty one, so a gap in the numbering ends
    // the walk there.
    for (unsigned number = 0;; ++number) {
        char name[32] = "ePJL";
        if (number > 0) IntToDecimal(number, name + 4);
        const ppd_attr_t* attr = ppdFindAttr(ppd, name, nullptr);
        if (attr == nullptr || attr->value == nullptr || attr->value[0] == '\0') break;
        char entries[kEntriesMax][kEntryMax + 1];
        const size_t count = SplitEntries(attr->value, entries);
        for (size_t i = 0; i < count; ++i) {
            // The first failing entry makes the whole header fail, and no later entries are
            // written.
            if (WriteEntry(&job, entries[i]) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace pstovelps
