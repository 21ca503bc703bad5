/*
 * Turns a PostScript job into booklet order. makePSBooklet loads the whole job into a JobView,
 * either mapped or read into memory. It reads the booklet choices from the PPD and takes the page
 * count from the job's tail. MakeEachPagePostionTable then finds every part the rewrite needs, and
 * the paper size comes from the job or from the PPD. Only after all of that is anything written:
 * the header with the booklet PJL, the prolog with a short-edge duplex feature, each booklet's
 * pages in sheet order, and the trailer with a new page count. Output keeps the first write error,
 * and WriteArrangedBooklet only swaps the duplex feature.
 */
#include "vf/pstovelps/Booklet.h"

#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Trace.h"
#include "vf/pstovelps/TextUtil.h"

namespace pstovelps {
namespace {

constexpr const char* kSource = "booklet";
// Marks a position that was not found; no real position can equal it, because every position is
// below the job's size.
constexpr size_t kNotFound = SIZE_MAX;
// Only this many bytes at the end of the job are searched for the page count.
constexpr size_t kTailBytes = 2000;

// The %i gets the number of sheets in one booklet.
constexpr char kBookletPJL[] = "@PJL SET BOOKLET=ON\r\n@PJL SET DIVIDESET=%i\n";
constexpr char kShortEdgeDuplex[] =
    "%%BeginFeature: *Duplex DuplexTumble\n\n(<<) cvx exec /Duplex true /Tumble true (>>) cvx exec "
    "setpagedevice\n%%EndFeature\n";
constexpr char kBlankPageStart[] = "%%Page:\n";
// A blank page's setup calls VelDBMps with false, where a real page's setup calls it with true;
// the booklet call goes between the two parts when the blank opens a booklet.
constexpr char kBlankPageRest[] =
    "%%BeginPageSetup\n%VELPageletSetup\nuserdict /VelDBMps known {false 0 VelDBMps} if\n\n%%EndPageSetup\n\n"
    "showpage\n\n";

// The job, mapped or read into memory: the booklet code moves through it by byte positions.
struct JobView {
    const char* data = nullptr;
    size_t size = 0;
    void* mapped = nullptr;
    std::string copy;

    // A regular, non-empty file is mapped read-only. Anything else, including a failed mapping or
    // an empty file, is read into copy, so data stays valid for as long as this JobView lives.
    bool Load(FILE* in) {
        struct stat st;
        const int fd = fileno(in);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                mapped = p;
                data = static_cast<const char*>(p);
                size = static_cast<size_t>(st.st_size);
                return true;
            }
        }
        if (fseeko(in, 0, SEEK_SET) != 0) clearerr(in);  // a pipe is read from where it stands
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) copy.append(buffer, n);
        // A read error throws away whatever was read; the caller refuses the job.
        if (ferror(in)) return false;
        data = copy.data();
        size = copy.size();
        return true;
    }
    ~JobView() {
        if (mapped != nullptr) munmap(mapped, size);
    }
};

// Returns the absolute position of the first hit that lies wholly inside [from, to), or kNotFound
// when the range is shorter than the text.
size_t FindText(const JobView& job, size_t from, size_t to, const char* text) {
    const size_t length = strlen(text);
    if (from >= to || to - from < length) return kNotFound;
    const void* hit = memmem(job.data + from, to - from, text, length);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - job.data) : kNotFound;
}

// A DSC comment: the text at the start of a line.
size_t FindComment(const JobView& job, size_t from, size_t to, const char* text) {
    // Each rejected hit restarts one byte further on, so a hit in the middle of a line does not
    // hide a later one at the start of a line.
    for (size_t at = FindText(job, from, to, text); at != kNotFound; at = FindText(job, at + 1, to, text)) {
        if (at == 0 || job.data[at - 1] == '\n' || job.data[at - 1] == '\r') return at;
    }
    return kNotFound;
}

// Returns the position just past the line's end; CR LF, a lone CR or a lone LF each count as one
// end, and without any end the result is to.
size_t LineEnd(const JobView& job, size_t from, size_t to) {
    while (from < to && job.data[from] != '\n' && job.data[from] != '\r') ++from;
    if (from < to && job.data[from] == '\r') ++from;
    if (from < to && job.data[from] == '\n') ++from;
    return from;
}

// Where the parts of the job are; every position is checked before anything is written.
struct BookletLayout {
    size_t enterLanguage = kNotFound;
    size_t prolog = kNotFound;
    size_t duplex = kNotFound;
    size_t duplexEnd = kNotFound;
    std::vector<size_t> pages;  // "%%Page:" comments, then the "%%Trailer"
};

// Each part is searched for only after the one before it, so their positions rise in order. On
// success pages holds total + 1 entries, the last being the trailer, so pages[i] to pages[i + 1]
// bounds page i + 1; for 3 pages that is {p1, p2, p3, trailer}.
bool MakeEachPagePostionTable(const JobView& job, int total, BookletLayout* layout) {
    layout->enterLanguage = FindText(job, 0, job.size, "@PJL ENTER LANGUAGE");
    if (layout->enterLanguage == kNotFound) {
        PS_TRACE(kSource, "Error: the job has no \"@PJL ENTER LANGUAGE\"\n");
        return false;
    }
    layout->prolog = FindComment(job, layout->enterLanguage, job.size, "%%BeginProlog");
    if (layout->prolog == kNotFound) {
        PS_TRACE(kSource, "Error: the job has no \"%%%%BeginProlog\"\n");
        return false;
    }
    layout->duplex = FindComment(job, layout->prolog, job.size, "%%BeginFeature: *Duplex");
    const size_t end =
        layout->duplex != kNotFound ? FindComment(job, layout->duplex, job.size, "%%EndFeature") : kNotFound;
    if (end == kNotFound) {
        PS_TRACE(kSource, "Error: the job has no duplex feature\n");
        return false;
    }
    // The end is just past the comment's text, not its line, so the rest of that line is copied
    // after the replacement feature.
    layout->duplexEnd = end + strlen("%%EndFeature");
    for (size_t at = FindComment(job, layout->duplexEnd, job.size, "%%Page:"); at != kNotFound;
         at = FindComment(job, at + 1, job.size, "%%Page:")) {
        layout->pages.push_back(at);
    }
    const size_t trailer =
        layout->pages.empty() ? kNotFound : FindComment(job, layout->pages.back(), job.size, "%%Trailer");
    if (trailer == kNotFound) {
        PS_TRACE(kSource, "Error: making each page position's table is failed\n");
        return false;
    }
    if (layout->pages.size() != static_cast<size_t>(total)) {
        PS_TRACE(kSource, "Error: the job has %zu pages, but its page count is %d\n", layout->pages.size(),
                 total);
        return false;
    }
    layout->pages.push_back(trailer);
    return true;
}

// The output; after the first failed write nothing more is written and its error is kept.
class Output {
public:
    explicit Output(FILE* file) : m_file(file) {}

    void Write(const char* bytes, size_t count) {
        if (m_error == 0 && count > 0 && fwrite(bytes, 1, count, m_file) != count) Failed();
    }
    void Text(const char* text) { Write(text, strlen(text)); }
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_error != 0) return;
        va_list args;
        va_start(args, format);
        const int n = vfprintf(m_file, format, args);
        va_end(args);
        if (n < 0) Failed();
    }
    // 0 when everything reached the output, else -2 with errno set to the first failure's.
    int Finish() {
        if (m_error == 0 && fflush(m_file) != 0) Failed();
        if (m_error == 0) return 0;
        errno = m_error;
        return -2;
    }

private:
    // errno may be 0 after a short write, so EIO stands in; a recorded failure is never 0.
    void Failed() { m_error = errno != 0 ? errno : EIO; }

    FILE* m_file;
    int m_error = 0;
};

// An empty or reversed range writes nothing.
void Copy(const JobView& job, size_t from, size_t to, Output& out) {
    if (to > from) out.Write(job.data + from, to - from);
}

struct BookletWriter {
    const JobView& job;
    const BookletLayout& layout;
    const BookletSettings& settings;
    const char* paperSize;
    const char* call;
    Output& out;
    // Counts every entry written across all booklets, blanks included, for the trailer's
    // "%%Pages:".
    int outputPages = 0;

    // Opens a new page setup that forces the paper size; the job's own "%%BeginPageSetup" text is
    // skipped, so the rest of the original setup follows this one.
    void WritePageSetup() {
        out.Format(
            "%%%%BeginPageSetup\n%%VELPageletSetup\n<< /PageSize [ %s ] >> setpagedevice\n"
            "userdict /VelDBMps known {true 0 VelDBMps} if\n\n",
            paperSize);
    }

    // One entry of the order: document page, or a blank page for 0.
    void WriteEntry(int documentPage, bool first) {
        if (documentPage == 0) {
            out.Text(kBlankPageStart);
            if (first) out.Text(call);
            out.Text(kBlankPageRest);
            return;
        }
        // Page numbers start at 1; the entry after a page is the next page or the trailer, which
        // bounds the last page.
        const size_t start = layout.pages[static_cast<size_t>(documentPage) - 1];
        const size_t next = layout.pages[static_cast<size_t>(documentPage)];
        // The search stays inside this page, so a later page's setup cannot be taken for this
        // one's.
        const size_t setup = FindComment(job, start, next, "%%BeginPageSetup");
        if (setup != kNotFound) {
            Copy(job, start, setup, out);
            if (first) out.Text(call);
            WritePageSetup();
            Copy(job, setup + strlen("%%BeginPageSetup"), next, out);
            return;
        }
        // A page without its own setup gets one after its "%%Page:" line.
        const size_t lineEnd = LineEnd(job, start, next);
        Copy(job, start, lineEnd, out);
        if (first) out.Text(call);
        WritePageSetup();
        out.Text("%%EndPageSetup\n");
        Copy(job, lineEnd, next, out);
    }

    // Entries are relative to the booklet, and offset turns them into document pages: with offset
    // 8, entry 3 is page 11, while 0 stays blank. With finishing the entry pairs go out from the
    // last to the first; for 8 entries the pairs are (6,7), (4,5), (2,3), (0,1).
    void WriteReorderedPages_in_OutputFile(int n, int offset) {
        const std::vector<int> order = MakeBookletPageOrder(n, settings.rightToLeft);
        const int count = static_cast<int>(order.size());
        outputPages += count;
        auto page = [&](int entry) { return entry == 0 ? 0 : offset + entry; };
        if (!settings.finishing) {
            PS_TRACE(kSource, "Total page number is %d for booklet printing\n", count);
            for (int i = 0; i < count; ++i) WriteEntry(page(order[static_cast<size_t>(i)]), i == 0);
            PS_TRACE(kSource, "completion!!\n");
            return;
        }
        bool first = true;
        for (int side = count / 2 - 1; side >= 0; --side) {
            WriteEntry(page(order[static_cast<size_t>(2 * side)]), first);
            WriteEntry(page(order[static_cast<size_t>(2 * side + 1)]), false);
            first = false;
        }
    }

    void WriteTrailer_in_OutputFile() {
        const size_t trailer = layout.pages.back();
        for (size_t at = trailer; at < job.size;) {
            const size_t end = LineEnd(job, at, job.size);
            // Any line holding "%%Pages: " is replaced whole, whatever else it holds.
            if (FindText(job, at, end, "%%Pages: ") != kNotFound) {
                out.Format("%%%%Pages: %d\n", outputPages);
            } else {
                Copy(job, at, end, out);
            }
            at = end;
        }
    }
};

// The paper size from the PPD, for a job that does not say it.
bool PPDPaperSize(ppd_file_t* ppd, char paper[kPaperSizeMax + 1]) {
    // Width and length are in points. A negative value, a zero value or NaN is refused by !(x >
    // 0), and so is a value over 99999.
    const ppd_size_t* size = ppd != nullptr ? ppdPageSize(ppd, nullptr) : nullptr;
    if (size == nullptr || !(size->width > 0) || !(size->length > 0) || size->width > 99999 ||
        size->length > 99999)
        return false;
    const int n =
        snprintf(paper, kPaperSizeMax + 1, "%ld %ld", std::lround(size->width), std::lround(size->length));
    return n > 0 && static_cast<size_t>(n) <= kPaperSizeMax;
}

const char* MarkedChoice(ppd_file_t* ppd, const char* name) {
    const ppd_choice_t* choice = ppd != nullptr ? ppdFindMarkedChoice(ppd, name) : nullptr;
    return choice != nullptr ? choice->choice : nullptr;
}

}  // namespace

// The True choices are compared without regard to case. Finishing falls back to
// JCLBookletFinishing, and any choice but None turns it on. A gutter that is not a number reads as
// 0.
void ReadBookletSettings(ppd_file_t* ppd, BookletSettings* settings) {
    const char* order = MarkedChoice(ppd, "BookletOrder");
    settings->rightToLeft = order != nullptr && strcasecmp(order, "TRUE") == 0;
    const char* nr = MarkedChoice(ppd, "NRBooklet");
    settings->nrBooklet = nr != nullptr && strcasecmp(nr, "TRUE") == 0;
    const char* finishing = MarkedChoice(ppd, "BookletFinishing");
    if (finishing == nullptr) finishing = MarkedChoice(ppd, "JCLBookletFinishing");
    settings->finishing = finishing != nullptr && strcasecmp(finishing, "None") != 0;
    const char* gutter = MarkedChoice(ppd, "BookletGutter");
    settings->gutterMM = 0;
    if (gutter != nullptr) {
        const long mm = strtol(gutter, nullptr, 10);
        // A negative gutter means none; a huge one is cut to a sheet's worth of millimetres.
        settings->gutterMM = mm < 0 ? 0 : (mm > 10000 ? 10000 : mm);
    }
}

// The first count in the tail between 1 and 1000000 wins. A hit such as "(atend)" or 0 gives
// nothing, and the search goes on after it. The digit loop stops once the number passes 1000000,
// so it cannot overflow.
int GetTotalPageNumber(const char* job, size_t size) {
    const size_t from = size > kTailBytes ? size - kTailBytes : 0;
    static const char kPages[] = "%%Pages: ";
    const size_t keyLength = sizeof kPages - 1;
    for (size_t at = from; at < size;) {
        const void* hit = memmem(job + at, size - at, kPages, keyLength);
        if (hit == nullptr) break;
        size_t p = static_cast<size_t>(static_cast<const char*>(hit) - job) + keyLength;
        long long number = 0;
        while (p < size && job[p] >= '0' && job[p] <= '9' && number <= 1000000)
            number = number * 10 + (job[p++] - '0');
        if (number > 0 && number <= 1000000) return static_cast<int>(number);
        at = p;
    }
    return 0;
}

void GetPaperSize(const char* job, size_t size, size_t from, char paper[kPaperSizeMax + 1]) {
    paper[0] = '\0';
    // A view over the caller's bytes: with nothing mapped, its destructor frees nothing.
    JobView view;
    view.data = job;
    view.size = size;
    // Only the first feature after from that names /PageSize is used; if its numbers do not parse,
    // the paper stays empty.
    for (size_t feature = FindComment(view, from, size, "%%BeginFeature: "); feature != kNotFound;
         feature = FindComment(view, feature + 1, size, "%%BeginFeature: ")) {
        size_t end = FindComment(view, feature, size, "%%EndFeature");
        if (end == kNotFound) end = size;
        const size_t key = FindText(view, feature, end, "/PageSize");
        if (key == kNotFound) continue;
        // Two numbers after the key; fractions are rounded to whole points.
        double numbers[2];
        size_t p = key + strlen("/PageSize");
        int found = 0;
        while (found < 2 && p < end) {
            // Any character that is not a digit is skipped, a minus sign included, so "[595.28
            // 841.89]" gives 595.28 and 841.89 and then "595 842".
            if (job[p] < '0' || job[p] > '9') {
                ++p;
                continue;
            }
            double value = 0;
            while (p < end && job[p] >= '0' && job[p] <= '9' && value < 1e6)
                value = value * 10 + (job[p++] - '0');
            if (p < end && job[p] == '.') {
                double scale = 0.1;
                for (++p; p < end && job[p] >= '0' && job[p] <= '9'; ++p, scale /= 10)
                    value += (job[p] - '0') * scale;
            }
            numbers[found++] = value;
        }
        if (found == 2 && numbers[0] < 1e5 && numbers[1] < 1e5) {
            char text[32];
            snprintf(text, sizeof text, "%ld %ld", std::lround(numbers[0]), std::lround(numbers[1]));
            if (strlen(text) <= kPaperSizeMax) CopyBounded(paper, text, kPaperSizeMax + 1);
        }
        return;
    }
}

// With nrBooklet the paper size is swapped for the sheet two pages wide, such as "595 842" to "842
// 1191"; a size that is not listed is kept as it is.
void MakeBookletTempletCmd(const char* paperSize, const BookletSettings* settings,
                           char call[kBookletCallMax + 1]) {
    static const char* const kSheets[][2] = {
        {"396 612", "612 792"},  {"612 792", "792 1224"}, {"297 420", "420 595"}, {"420 595", "595 842"},
        {"595 842", "842 1191"}, {"516 729", "729 1032"}, {"558 774", "774 1116"}};
    const char* sheet = paperSize;
    if (settings->nrBooklet) {
        for (const auto& row : kSheets) {
            if (strcmp(paperSize, row[0]) == 0) {
                sheet = row[1];
                break;
            }
        }
    }
    char gutter[24];
    // The millimetres become 144/25.4 units each, cut toward zero: 10 mm gives 56.
    IntToText(static_cast<long long>(static_cast<double>(settings->gutterMM) * 144 / 25.4), gutter, 10);
    snprintf(call, kBookletCallMax + 1,
             "userdict /VelSetBookletMaker known {VelSetBookletMaker 0 1 2 %s 12 12 %s 0 false false 2 "
             "VelDBMi} if\n",
             sheet, gutter);
    PS_TRACE(kSource, "size : %s \n", sheet);
    PS_TRACE(kSource, "%s\n", call);
}

// The page count is rounded up to a multiple of 4, and each group of four entries is one sheet.
// Pages beyond n become 0. For n = 6 left to right the result is 0,1,2,7 then 6,3,4,5; right to
// left it is 1,0,7,2 then 3,6,5,4.
std::vector<int> MakeBookletPageOrder(int n, bool rightToLeft) {
    const int total = (n + 3) / 4 * 4;
    std::vector<int> order;
    order.reserve(static_cast<size_t>(total));
    auto entry = [n](int page) { return page > n ? 0 : page; };
    for (int k = 0; k < total / 4; ++k) {
        const int outer = total - 2 * k, inner = 1 + 2 * k;
        if (rightToLeft) {
            order.insert(order.end(), {entry(inner), entry(outer), entry(outer - 1), entry(inner + 1)});
        } else {
            order.insert(order.end(), {entry(outer), entry(inner), entry(inner + 1), entry(outer - 1)});
        }
    }
    return order;
}

// Returns -1 when the job cannot be used, and then nothing has been written; otherwise it returns
// Output::Finish's 0 or -2.
int makePSBooklet(FILE* in, ppd_file_t* ppd, int pagesPerBooklet, FILE* out) {
    if (in == nullptr) {
        PS_TRACE(kSource, "Error: Error: INPUTSTREAM is null!\n");
        return -1;
    }
    BookletSettings settings;
    ReadBookletSettings(ppd, &settings);
    JobView job;
    if (!job.Load(in)) {
        PS_TRACE(kSource, "Error: the job cannot be read\n");
        return -1;
    }
    const int total = GetTotalPageNumber(job.data, job.size);
    if (total <= 0) {
        PS_TRACE(kSource, "Error: the job does not give its page count\n");
        return -1;
    }
    BookletLayout layout;
    if (!MakeEachPagePostionTable(job, total, &layout)) return -1;

    int perBooklet = pagesPerBooklet;
    // A count below 1, or above the job's pages, makes one booklet of the whole job.
    if (perBooklet < 1 || total < perBooklet) perBooklet = total;

    char paper[kPaperSizeMax + 1];
    GetPaperSize(job.data, job.size, layout.prolog + strlen("%%BeginProlog"), paper);
    if (paper[0] == '\0' && !PPDPaperSize(ppd, paper)) {
        PS_TRACE(kSource, "Error: neither the job nor the PPD gives the paper size\n");
        return -1;
    }
    char call[kBookletCallMax + 1];
    MakeBookletTempletCmd(paper, &settings, call);

    Output output(out);
    // Write_BookletMakerHandler_in_OutputFile: the booklet PJL goes in front of the language switch.
    Copy(job, 0, layout.enterLanguage, output);
    // Whole sheets per booklet, rounded up: 10 pages give 3.
    output.Format(kBookletPJL, (perBooklet + 3) / 4);
    Copy(job, layout.enterLanguage, layout.prolog, output);
    // The prolog comment is written again here because the copy before it stops at the comment and
    // the next copy starts just after it.
    output.Text("%%BeginProlog\n");
    // Write_ShortEdgeDuplexCmd_in_OutputFile: booklets turn on the short edge.
    Copy(job, layout.prolog + strlen("%%BeginProlog"), layout.duplex, output);
    output.Text(kShortEdgeDuplex);
    Copy(job, layout.duplexEnd, layout.pages.front(), output);

    BookletWriter writer{job, layout, settings, paper, call, output};
    // The last booklet takes what is left: 10 pages at 4 a booklet give 4, 4 and 2.
    for (int offset = 0; offset < total; offset += perBooklet) {
        const int n = total - offset < perBooklet ? total - offset : perBooklet;
        writer.WriteReorderedPages_in_OutputFile(n, offset);
    }
    writer.WriteTrailer_in_OutputFile();
    return output.Finish();
}

int WriteArrangedBooklet(FILE* in, FILE* out) {
    JobView job;
    if (in == nullptr || !job.Load(in)) {
        PS_TRACE(kSource, "Error: the job cannot be read\n");
        return -1;
    }
    Output output(out);
    // The sheets are already laid out; they only have to turn on the short edge, as ours do.
    const size_t duplex = FindComment(job, 0, job.size, "%%BeginFeature: *Duplex");
    const size_t end = duplex != kNotFound ? FindComment(job, duplex, job.size, "%%EndFeature") : kNotFound;
    // A job without a whole duplex feature is copied unchanged.
    if (end == kNotFound) {
        Copy(job, 0, job.size, output);
        return output.Finish();
    }
    Copy(job, 0, duplex, output);
    output.Text(kShortEdgeDuplex);
    // The replacement takes the place of everything from the feature through the end of its
    // "%%EndFeature" line.
    Copy(job, LineEnd(job, end, job.size), job.size, output);
    return output.Finish();
}

}  // namespace pstovelps
