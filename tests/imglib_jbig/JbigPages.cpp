/*
 * Provides the tools the JBIG decoder tests share: bi-level bitmaps, PBM reading, child processes,
 * jbigkit encoding, marker search and chunked decoding. PagePath returns a cached page, or takes a
 * lock and has RenderPage build it. RenderPage chains external programs through Produce, which
 * writes each result to a temporary file and renames it into place, so the cache holds only
 * complete files. Encode85 feeds bitmap lines to jbigkit and collects its output through
 * AppendBytes. DecodeInChunks feeds a stream to CJBIG piece by piece and joins what each Decode
 * and the final Finish return.
 */
#include "JbigPages.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "vf/ImgLib/CJBIG.h"

extern "C" {
#include <jbig85.h>
}

// Passed to posix_spawnp so that each child program inherits this process's environment, including
// the PATH used to find it.
extern char** environ;

namespace JbigTest {

namespace {

// An A4 page of text as an office scan would hold it: a heading, paragraphs, a small table.
const char kTextPage[] = R"(%!PS
/Helvetica-Bold findfont 20 scalefont setfont
72 770 moveto (Quarterly report: scanner block transfer) show
/Times-Roman findfont 11 scalefont setfont
/y 740 def
/line { 72 y moveto show /y y 13.5 sub def } def
0 1 29 {
  pop
  (The quick brown fox jumps over the lazy dog while the scanner sends its image blocks) line
  (one stripe after another; every line is decoded, fitted and handed to the front end.) line
} for
/Courier findfont 9 scalefont setfont
0 1 6 { /i exch def
  72 y moveto (Model 4120dn   600 dpi   JBIG   page ) show i 10 string cvs show
  /y y 11 sub def } for
72 y 4 sub moveto 540 y 4 sub lineto stroke
showpage
)";

// With the error_code overload, failures land in why instead of throwing, and a directory that
// already exists is not an error.
bool MakeDirectories(const std::string& path, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        why = "cannot create " + path + ": " + error.message();
        return false;
    }
    return true;
}

// A new empty file beside `path`, to be renamed over it once complete, so that test programs
// running at the same time never see half a file.
bool TempBeside(const std::string& path, std::string& temp, std::string& why) {
    // mkstemp rewrites the six X characters in place, which is why it gets the string's writable
    // buffer. The file is created with mode 0600 and the descriptor is closed, because later steps
    // open the file by name.
    temp = path + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        why = "mkstemp " + temp + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// Runs one step that writes `target`, through a file beside it.
bool Produce(const std::string& target, const std::vector<std::string>& argv, const std::string& input,
             bool outputIsArgument, std::string& why) {
    // When outputIsArgument is set, the program names its own output through an argument holding
    // "{out}". Otherwise its standard output goes to the temporary file. The target appears only
    // after the program exits successfully.
    std::string temp;
    if (!TempBeside(target, temp, why)) return false;
    std::vector<std::string> args = argv;
    if (outputIsArgument) {
        for (std::string& arg : args) {
            const size_t at = arg.find("{out}");
            // 5 is the length of "{out}". Only the first occurrence in each argument is replaced.
            if (at != std::string::npos) arg.replace(at, 5, temp);
        }
    }
    // rename within one directory replaces target in a single step, so a reader sees either the
    // old state or the whole new file.
    const bool ok = RunProgram(args, input, outputIsArgument ? "" : temp, why) &&
                    rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        // A reason already set by RunProgram is kept. The generic text covers a failed rename.
        if (why.empty()) why = "cannot produce " + target;
    }
    return ok;
}

// Same temporary-then-rename scheme as Produce, for bytes made in process.
bool WriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    std::string temp;
    if (!TempBeside(path, temp, why)) return false;
    if (!WriteFile(temp, bytes) || rename(temp.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path;
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Each intermediate file stays in dir and is reused when present. The && chain stops at the first
// failing step, leaving that step's reason in why. 4960 x 7016 is A4 at 600 dpi (8.27 in x 600 and
// 11.69 in x 600). The fixed seed makes every rendering the same picture.
bool RenderPhoto(const std::string& dir, std::string& path, std::string& why) {
    // A smooth grey picture: random blobs at A4 size, 600 dpi.
    path = dir + "/photo.pgm";
    if (Exists(path)) return true;
    const std::string blobs = dir + "/blobs.ppm";
    const std::string grey = dir + "/blobs.pgm";
    return (Exists(blobs) ||
            Produce(blobs, {"ppmpat", "-camo", "-randomseed", "7", "1240", "1754"}, "", false, why)) &&
           (Exists(grey) || Produce(grey, {"ppmtopgm"}, blobs, false, why)) &&
           Produce(path, {"pamscale", "-xsize", "4960", "-ysize", "7016"}, grey, false, why);
}

bool RenderPage(const std::string& dir, const std::string& name, const std::string& path, std::string& why) {
    if (name == "text") {
        const std::string ps = dir + "/text.ps";
        if (!Exists(ps) &&
            !WriteAtomically(ps, std::vector<uint8_t>(kTextPage, kTextPage + sizeof(kTextPage) - 1), why))
            return false;
        // gs writes to the file named by -sOutputFile, so the output goes through the argument
        // instead of standard output.
        return Produce(path,
                       {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pbmraw", "-r600",
                        "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-sOutputFile={out}", ps},
                       "", true, why);
    }
    if (name == "halftone" || name == "diffused") {
        std::string photo;
        if (!RenderPhoto(dir, photo, why)) return false;
        const std::string pam = dir + "/" + name + ".pam";
        // Ordered dithering for "halftone", and seeded Floyd-Steinberg diffusion for "diffused".
        // Each keeps its own cached .pam, and pamtopnm turns it into the PBM.
        const std::vector<std::string> dither =
            name == "halftone" ? std::vector<std::string>{"pamditherbw", "-dither8"}
                               : std::vector<std::string>{"pamditherbw", "-floyd", "-randomseed", "7"};
        return (Exists(pam) || Produce(pam, dither, photo, false, why)) &&
               Produce(path, {"pamtopnm"}, pam, false, why);
    }
    if (name == "blank") {
        const uint32_t width = 4960, height = 7016;
        // A raw PBM has no padding here because 4960 / 8 = 620 bytes per row exactly. The 7016
        // rows of zero bytes (620 x 7016 = 4,349,920) are all white.
        std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.resize(bytes.size() + size_t(height) * (width / 8), 0);
        return WriteAtomically(path, bytes, why);
    }
    why = "no such page: " + name;
    return false;
}

}  // namespace

Bitmap MakeBitmap(uint32_t width, uint32_t height) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Zero bytes mean an all-white bitmap. The size is BytesPerLine times height, e.g. 10 x 3
    // gives 2 x 3 = 6 bytes.
    bitmap.rows.assign(size_t(bitmap.BytesPerLine()) * height, 0);
    return bitmap;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    // Opening at the end (ate) makes tellg the file size, so the buffer is sized before seeking
    // back to read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    bytes.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(in);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool ReadPbm(const std::string& path, Bitmap& bitmap, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        why = "cannot read " + path;
        return false;
    }
    // "P4", width, height, each after white space and comments, then one white space byte.
    size_t pos = 0;
    // Skips white space and "#" comments up to the end of their line, then takes the run of
    // non-space bytes. It returns false at end of data.
    auto token = [&](std::string& text) {
        for (;;) {
            while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        text.clear();
        while (pos < bytes.size() && !std::isspace(bytes[pos])) text += char(bytes[pos++]);
        return !text.empty();
    };
    std::string magic, width, height;
    if (!token(magic) || magic != "P4" || !token(width) || !token(height) || pos >= bytes.size()) {
        why = path + " is not a raw PBM file";
        return false;
    }
    ++pos;
    bitmap = MakeBitmap(uint32_t(std::stoul(width)), uint32_t(std::stoul(height)));
    // Data longer than the header's size is ignored. Shorter data is refused, e.g. "P4 10 3" needs
    // 6 bytes.
    if (bytes.size() - pos < bitmap.rows.size()) {
        why = path + " is shorter than its header says";
        return false;
    }
    std::memcpy(bitmap.rows.data(), bytes.data() + pos, bitmap.rows.size());
    return true;
}

bool RunProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& output,
                std::string& why) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input is opened read-only as descriptor 0. Output is opened as descriptor 1 without O_CREAT,
    // so the file must already exist, as Produce's mkstemp file does.
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH and returns an error number itself rather than setting errno,
    // hence strerror(spawned).
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why = argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    // Retries only when a signal interrupts the wait. Any other waitpid failure leaves status at
    // 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, or one exiting non-zero, is a failure. The raw wait status is
    // reported.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = argv[0] + " failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool PagePath(const std::string& name, std::string& path, std::string& why) {
    const std::string dir = VF_JBIG_PAGE_DIR;
    path = dir + "/" + name + ".pbm";
    // Checked before taking the lock so that cached pages cost no locking.
    if (Exists(path)) return true;
    if (!MakeDirectories(dir, why)) return false;
    // Test programs run side by side: one renders, the others wait for it.
    const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        why = "cannot lock " + dir + ": " + std::strerror(errno);
        if (lock >= 0) close(lock);
        return false;
    }
    // Checked again under the lock: another test program may have finished the page while this one
    // waited. Closing the descriptor releases the flock.
    const bool ok = Exists(path) || RenderPage(dir, name, path, why);
    close(lock);
    return ok;
}

namespace {

// jbigkit's output callback: `file` is the vector given to jbg85_enc_init, and each piece of the
// stream is appended to it in order.
void AppendBytes(unsigned char* start, size_t len, void* file) {
    static_cast<std::vector<uint8_t>*>(file)->insert(static_cast<std::vector<uint8_t>*>(file)->end(), start,
                                                     start + len);
}

}  // namespace

std::vector<uint8_t> Encode85(const Bitmap& bitmap, const EncodeOptions& options) {
    std::vector<uint8_t> bie;
    jbg85_enc_state state;
    // 0 means the bitmap's own height. Any other value is written to the header as given.
    const unsigned long announced = options.announcedHeight != 0 ? options.announcedHeight : bitmap.height;
    jbg85_enc_init(&state, bitmap.width, announced, AppendBytes, &bie);
    jbg85_enc_options(&state, options.options, options.l0, options.mx);
    // The encoder state keeps a pointer into this vector, so it must live until the last line is
    // encoded. It does, as a local of this function.
    std::vector<unsigned char> comment(options.comment.begin(), options.comment.end());
    if (!comment.empty()) {
        state.comment = comment.data();
        state.comment_len = comment.size();
    }
    // The encoder wants writable lines.
    Bitmap copy = bitmap;
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        // Each line goes out with the one and two lines above it, and null pointers stand in above
        // the top of the image.
        jbg85_enc_lineout(&state, copy.Row(y), y >= 1 ? copy.Row(y - 1) : nullptr,
                          y >= 2 ? copy.Row(y - 2) : nullptr);
        // newlenAfter counts lines, so 100 sends NEWLEN right after line y = 99. The default -1
        // never matches.
        if (long(y) + 1 == options.newlenAfter) jbg85_enc_newlen(&state, bitmap.height);
    }
    return bie;
}

size_t FindMarker(const std::vector<uint8_t>& bie, uint8_t code, size_t nth) {
    // Starts past the 20-byte header.
    size_t pos = 20;
    while (pos + 1 < bie.size()) {
        if (bie[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t found = bie[pos + 1];
        // Matches are counted before the segment is skipped. nth-- reaches zero on the (nth+1)-th
        // match, so nth = 1 returns the second one.
        if (found == code && nth-- == 0) return pos;
        switch (found) {
            // NEWLEN takes 6 bytes in all, and ATMOVE takes 8.
            case 0x05:
                pos += 6;
                break;
            case 0x06:
                pos += 8;
                break;
            case 0x07:
                // COMMENT takes 6 bytes plus its 32-bit big-endian length, e.g. 30 text bytes skip
                // 36. If the length bytes are cut off, only the 6 are skipped.
                pos += pos + 6 <= bie.size()
                           ? 6 + ((size_t(bie[pos + 2]) << 24) | (size_t(bie[pos + 3]) << 16) |
                                  (size_t(bie[pos + 4]) << 8) | bie[pos + 5])
                           : 6;
                break;
            default:
                // Two-byte markers, including a stuffed 0xFF 0x00, so a stuffed byte is never read
                // as the start of a marker.
                pos += 2;
                break;
        }
    }
    return bie.size();
}

// Takes the stream by value and returns the changed copy, leaving the caller's stream as it was.
std::vector<uint8_t> Insert(std::vector<uint8_t> bie, size_t at, const std::vector<uint8_t>& bytes) {
    bie.insert(bie.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return bie;
}

Bitmap RandomBitmap(uint32_t width, uint32_t height, unsigned seed, unsigned blackPercent) {
    Bitmap bitmap = MakeBitmap(width, height);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The same seed gives the same bitmap. blackPercent 100 gives all black, and 0 gives
            // all white.
            if (random() % 100 < blackPercent) bitmap.Set(x, y);
        }
    }
    return bitmap;
}

std::vector<uint8_t> DecodeWhole(const std::vector<uint8_t>& bie, unsigned growthStep) {
    return DecodeInChunks(bie, {bie.size()}, growthStep);
}

std::vector<uint8_t> DecodeInChunks(const std::vector<uint8_t>& bie, const std::vector<size_t>& sizes,
                                    unsigned growthStep) {
    std::vector<uint8_t> lines;
    ImgLib::CJBIG decoder(growthStep);
    decoder.Init();
    size_t pos = 0;
    size_t index = 0;
    while (pos < bie.size()) {
        // The index sticks at the last size, so that size repeats. For a 50-byte stream and sizes
        // {5}, the chunks are 21, 5, 5, 5, 5, 5, 4.
        size_t size = sizes[std::min(index++, sizes.size() - 1)];
        // The first chunk is raised to 21 bytes: the 20-byte header plus one byte.
        if (pos == 0) size = std::max<size_t>(size, 21);
        size = std::min(size, bie.size() - pos);
        // A refused chunk stops feeding, but Finish still runs below, so its lines are kept.
        if (!decoder.Load(bie.data() + pos, unsigned(size))) break;
        pos += size;
        unsigned decoded = 0;
        const uint8_t* out = decoder.Decode(decoded);
        lines.insert(lines.end(), out, out + decoded);
    }
    unsigned rest = 0;
    const uint8_t* out = decoder.Finish(rest);
    if (out != nullptr) lines.insert(lines.end(), out, out + rest);
    return lines;
}

std::vector<uint8_t> DecodeSplit(const std::vector<uint8_t>& bie, size_t cut, unsigned growthStep) {
    // The second size covers the rest of the stream after trimming. A cut below 21 is raised to 21
    // by DecodeInChunks.
    return DecodeInChunks(bie, {cut, bie.size()}, growthStep);
}

}  // namespace JbigTest
