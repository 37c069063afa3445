// A Node.js helper server (the fake service, the marketplace proxy) run as a
// child process for the length of a test or benchmark.
#pragma once

#include <csignal>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// A child process whose first "PORT=<n>" line names its port.
struct NodeServer {
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    pid_t pid = -1;
    int port = 0;

    NodeServer(const std::string& script, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<const char*> argv = {"node", script.c_str()};
            for (const auto& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execvp("node", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256];
        while (fgets(line, sizeof line, in)) {
            std::cmatch m;
            if (std::regex_search(line, m, std::regex("PORT=(\\d+)"))) {
                port = std::stoi(m[1]);
                break;
            }
        }
        if (!port) throw std::runtime_error("no port from " + script);
    }
    ~NodeServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace e2e
