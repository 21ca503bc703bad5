#pragma once
// Runs scanimage with the freshly built backend, loaded the way the dll backend loads it: a
// configuration directory naming only this backend (SANE_CONFIG_DIR) and the library's folder in
// LD_LIBRARY_PATH. A sanitizer build preloads its runtime for the uninstrumented front end.

#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace sanetest {

// The sanitizer runtime, when this program has one: a front end loading an instrumented backend
// needs it preloaded.
inline std::string SanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libasan.so") != nullptr) {
                *static_cast<std::string*>(out) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

struct Run {
    int exitCode = -1;  // -1: it did not exit normally
    std::string output;  // standard output and standard error
};

// scanimage with the arguments; preload is what else must be preloaded (umockdev's library).
inline Run Scanimage(const std::string& configDir, const std::string& libraryDir, const std::vector<std::string>& args,
                     const std::string& preload = "") {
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

    Run run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvpe("scanimage", argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace sanetest
