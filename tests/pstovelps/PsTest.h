#pragma once
// Fixtures of the PostScript filter tests: temporary folders, small PPDs, running programs with
// files for their standard streams, Ghostscript as the judge of the output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace pstest {

class TempDir {
public:
    TempDir() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pstovelps-test-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv with stdin from a file (or /dev/null) and stdout and stderr caught in files of dir;
// env holds "NAME=value" entries added to this process's environment.
inline RunResult Run(const TempDir& dir, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {}, const std::string& stdinPath = "/dev/null",
                     const std::string& stdoutPath = "") {
    const std::string outPath = stdoutPath.empty() ? dir / "run.out" : stdoutPath;
    const std::string errPath = dir / "run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    for (const auto& e : env) environment.push_back(e);
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    RunResult result;
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envs.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutPath.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// The PPD of a test printer: PostScript with a PJL job header, A4 and Letter, duplex; extra
// holds the lines of the options a test needs.
inline std::string TestPPD(const std::string& extra = "", const std::string& defaultSize = "A4") {
    return "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"VTEST.PPD\"\n*Manufacturer: \"Velmora\"\n"
           "*Product: \"(Velmora Test)\"\n*ModelName: \"Velmora Test\"\n*ShortNickName: \"Velmora Test\"\n"
           "*NickName: \"Velmora Test\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
           "*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*TTRasterizer: Type42\n"
           "*cupsFilter: \"application/vnd.cups-postscript 0 pstovelps\"\n"
           "*JCLBegin: \"<1B>%-12345X@PJL JOB<0A>\"\n"
           "*JCLToPSInterpreter: \"@PJL ENTER LANGUAGE = POSTSCRIPT <0A>\"\n"
           "*JCLEnd: \"<1B>%-12345X@PJL EOJ <0A><1B>%-12345X\"\n"
           "*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: " +
           defaultSize +
           "\n"
           "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
           "*PageSize Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
           "*DefaultPageRegion: " +
           defaultSize +
           "\n"
           "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
           "*PageRegion Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n"
           "*CloseUI: *PageRegion\n"
           "*DefaultImageableArea: " +
           defaultSize +
           "\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
           "*ImageableArea Letter/Letter: \"0 0 612 792\"\n"
           "*DefaultPaperDimension: " +
           defaultSize +
           "\n*PaperDimension A4/A4: \"595 842\"\n"
           "*PaperDimension Letter/Letter: \"612 792\"\n"
           "*OpenUI *Duplex/Duplex: PickOne\n*OrderDependency: 20 AnySetup *Duplex\n"
           "*DefaultDuplex: DuplexNoTumble\n*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
           "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
           "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
           "*CloseUI: *Duplex\n"
           "*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n" +
           extra;
}

// A PostScript job of n pages, each showing "PAGEnn" (the document's own page number).
inline std::string PagesPS(int pages) {
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
    for (int i = 1; i <= pages; ++i) {
        char page[160];
        snprintf(page, sizeof page,
                 "%%%%Page: %d %d\n/Helvetica findfont 40 scalefont setfont 100 400 moveto (PAGE%02d) show "
                 "showpage\n",
                 i, i, i);
        ps += page;
    }
    return ps + "%%EOF\n";
}

// A job shaped as CUPS's pstops writes it for a printer with a PJL header: every page shows
// "PAGEnn"; pageSize is the PostScript of the paper size feature ("" for none).
inline std::string DscJob(int pages, const std::string& pageSize = "[595 842]",
                          const std::string& pagesComment = "") {
    std::string ps =
        "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n%!PS-Adobe-3.0\n%%Pages: (atend)\n"
        "%%EndComments\n%%BeginProlog\n/ESPwl {} def\n%%EndProlog\n%%BeginSetup\n";
    if (!pageSize.empty()) {
        ps += "[{\n%%BeginFeature: *PageSize Test\n<</PageSize" + pageSize +
              "/ImagingBBox null>>setpagedevice\n%%EndFeature\n} stopped cleartomark\n";
    }
    ps +=
        "[{\n%%BeginFeature: *Duplex DuplexNoTumble\n<</Duplex true/Tumble false>>setpagedevice\n"
        "%%EndFeature\n} stopped cleartomark\n%%EndSetup\n";
    for (int i = 1; i <= pages; ++i) {
        char page[200];
        snprintf(page, sizeof page,
                 "%%%%Page: %d %d\n%%%%BeginPageSetup\n%%%%EndPageSetup\n"
                 "/Helvetica findfont 40 scalefont setfont 100 400 moveto (PAGE%02d) show showpage\n",
                 i, i, i);
        ps += page;
    }
    ps += "%%Trailer\n%%Pages: " + (pagesComment.empty() ? std::to_string(pages) : pagesComment) +
          "\n%%EOF\n\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X";
    return ps;
}

// The job without its PJL: what a PostScript interpreter reads after the language switch.
inline std::string StripPJL(const std::string& job) {
    std::string out;
    std::istringstream in(job);
    std::string line;
    while (std::getline(in, line)) {
        size_t at;
        while ((at = line.find("\x1b%-12345X")) != std::string::npos) line.erase(at, 9);
        if (line.rfind("@PJL", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

// Ghostscript's text of each page (blank pages give empty texts); rendered with -dSAFER. The
// second member is gs's exit status.
inline std::pair<std::vector<std::string>, int> PageTexts(const TempDir& dir, const std::string& postscript) {
    const std::string input = dir / "render.ps";
    WriteFile(input, postscript);
    const std::string pagesDir = dir / "pages";
    std::filesystem::remove_all(pagesDir);
    std::filesystem::create_directory(pagesDir);
    const RunResult gs = Run(dir, {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=txtwrite",
                                   "-sOutputFile=" + pagesDir + "/p%04d.txt", input});
    std::vector<std::string> texts;
    for (int i = 1;; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/p%04d.txt", i);
        if (!std::filesystem::exists(pagesDir + name)) break;
        std::string text = ReadFile(pagesDir + name);
        const size_t first = text.find_first_not_of(" \r\n\t");
        const size_t last = text.find_last_not_of(" \r\n\t");
        texts.push_back(first == std::string::npos ? "" : text.substr(first, last - first + 1));
    }
    return {texts, gs.status};
}

// A key file for tests: row r is the bytes r, r+1, ... r+15; the PIN key text is fixed.
inline std::string TestKeys() {
    std::string keys = "# test keys\nPinKey 1234567890123456789012345\n";
    for (int r = 0; r < 100; ++r) {
        char line[64];
        int n = snprintf(line, sizeof line, "KeyRow %d ", r);
        for (int i = 0; i < 16; ++i)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x", (r + i) & 0xFF);
        keys += std::string(line) + "\n";
    }
    return keys;
}

// Matches text against a pattern whose "{D}" stands for one or more decimal digits and "{H}" for
// one or more upper-case hexadecimal digits; their texts go to fields.
inline bool Shape(const std::string& text, const std::string& pattern,
                  std::vector<std::string>* fields = nullptr) {
    size_t t = 0, p = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "{D}") == 0 || pattern.compare(p, 3, "{H}") == 0) {
            const bool hex = pattern[p + 1] == 'H';
            const size_t start = t;
            while (t < text.size() && (isdigit(static_cast<unsigned char>(text[t])) ||
                                       (hex && text[t] >= 'A' && text[t] <= 'F')))
                ++t;
            if (t == start) return false;
            if (fields != nullptr) fields->push_back(text.substr(start, t - start));
            p += 3;
        } else {
            if (t >= text.size() || text[t] != pattern[p]) return false;
            ++t;
            ++p;
        }
    }
    return t == text.size();
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace pstest
