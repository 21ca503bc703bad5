#pragma once
// scanimage with the freshly built backend, loaded through SANE_CONFIG_DIR as the dll backend
// loads it, in a private mount namespace where directories of the test are laid over fixed paths
// of the system (/opt, /etc/cups): the backend's built-in paths then hold the test's files. Needs
// root. Started with posix_spawn, so that a caller inside a network namespace of its own (a
// thread that entered it) runs scanimage there. Scanimage() runs it directly, for tests that lay
// nothing over the system's paths.
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace sanetest {

// The exit status of the shell when a directory could not be laid over a path.
const int kMountFailed = 77;

// The sanitizer runtime, when this program has one: a front end loading an instrumented backend
// needs it preloaded.
inline std::string SanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "libasan.so") != nullptr || std::strstr(name, "libtsan.so") != nullptr)) {
                *static_cast<std::string*>(out) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

struct ScanimageRun {
    std::string configDir;                                    // SANE_CONFIG_DIR
    std::string libraryDir;                                   // LD_LIBRARY_PATH
    std::vector<std::pair<std::string, std::string>> overlays;  // test directory, path it covers
    std::vector<std::string> preload;                         // after the sanitizer runtime
    std::vector<std::string> args = {"-L"};
};

struct ScanimageResult {
    bool started = false;
    bool mountFailed = false;
    int status = -1;  // exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it
    std::string output;  // standard output and standard error
};

inline ScanimageResult RunScanimage(const ScanimageRun& run) {
    ScanimageResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "SANE_CONFIG_DIR=", 16) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "VF_SCANIMAGE_PRELOAD=", 21) != 0)
            env.push_back(*e);
    }
    env.push_back("SANE_CONFIG_DIR=" + run.configDir);
    env.push_back("LD_LIBRARY_PATH=" + run.libraryDir);
    std::string preload = SanitizerRuntime();
    for (const std::string& library : run.preload) preload += (preload.empty() ? "" : ":") + library;
    // For scanimage alone: an uninstrumented unshare does not survive the TSan runtime.
    env.push_back("VF_SCANIMAGE_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    // sh -c SCRIPT sh DIR PATH ... -- ARGS: each directory is copied onto a tmpfs at its path.
    const std::string script = "while [ \"$1\" != -- ]; do mount -t tmpfs -o mode=0755 tmpfs \"$2\" && cp -a \"$1/.\" \"$2/\" "
                               "|| exit " + std::to_string(kMountFailed) + "; shift 2; done; shift; "
                               "export LD_PRELOAD=\"$VF_SCANIMAGE_PRELOAD\"; exec scanimage \"$@\"";
    std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"};
    for (const auto& overlay : run.overlays) {
        args.push_back(overlay.first);
        args.push_back(overlay.second);
    }
    args.push_back("--");
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t child = -1;
    const int rc = posix_spawnp(&child, "unshare", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return result;
    }
    result.started = true;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.mountFailed = result.status == kMountFailed;
    return result;
}

struct Listed {
    std::string name, vendor, rest;
};

// The lines of scanimage -L: device `vmfp_merinta:usb;1a2b;0101;S1' is a Velmora VM-1 on USB Scanner
inline std::vector<Listed> ParseListing(const std::string& output) {
    std::vector<Listed> listed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t open = line.find('`'), close = line.find("' is a ");
        if (line.rfind("device `", 0) != 0 || close == std::string::npos) continue;
        Listed l;
        l.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 7));
        rest >> l.vendor;
        std::getline(rest, l.rest);
        listed.push_back(l);
    }
    return listed;
}

// scanimage run directly (no private mount namespace), for tests that need none.
struct Run {
    int exitCode = -1;  // -1: it did not exit normally
    std::string output;  // standard output and standard error
};

// Starts scanimage with the arguments, without a mount namespace: the sanitizer runtime and
// preload (umockdev's library) preloaded; standard output and error go to the pipe whose read end
// it answers in output, standard input comes from the pipe whose write end it answers in input
// (when input is not null; else standard input is inherited). The child's id, or -1.
inline pid_t SpawnScanimage(const std::string& configDir, const std::string& libraryDir,
                            const std::vector<std::string>& args, const std::string& preload, int& output,
                            int* input = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "SANE_CONFIG_DIR=", 16) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    }
    env.push_back("SANE_CONFIG_DIR=" + configDir);
    env.push_back("LD_LIBRARY_PATH=" + libraryDir);
    const std::string asan = SanitizerRuntime();
    std::string preloads = asan;
    if (!preload.empty()) preloads += (preloads.empty() ? "" : ":") + preload;
    if (!preloads.empty()) env.push_back("LD_PRELOAD=" + preloads);
    if (!asan.empty()) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {"scanimage"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    if (input != nullptr && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (in[0] >= 0) dup2(in[0], 0);
        execvpe("scanimage", argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (in[0] >= 0) close(in[0]);
    output = out[0];
    if (input != nullptr) *input = in[1];
    return child;
}

// scanimage run to its end.
inline Run Scanimage(const std::string& configDir, const std::string& libraryDir, const std::vector<std::string>& args,
                     const std::string& preload = "") {
    Run run;
    int output = -1;
    const pid_t child = SpawnScanimage(configDir, libraryDir, args, preload, output);
    if (child < 0) return run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    close(output);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace sanetest
