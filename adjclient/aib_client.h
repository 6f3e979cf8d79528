// Runs the client helper program (a process of its own that maps the tables the test made).
#pragma once

#include <cstdio>
#include <string>

namespace aib::testing {

class Client {
public:
    // Starts `aib_client_helper <args>` (with `env`, "NAME=value ...", in its environment);
    // finish() waits for it and returns what it printed.
    explicit Client(const std::string &args, const std::string &env = "")
        : pipe_(popen((env + " " + std::string(AIB_CLIENT_HELPER) + " " + args).c_str(), "r")) {}
    ~Client() { finish(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    std::string finish() {
        if (pipe_ != nullptr) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, pipe_) != nullptr) {
                out_ += buf;
            }
            status_ = pclose(pipe_);
            pipe_ = nullptr;
        }
        return out_;
    }
    int status() const { return status_; }

private:
    FILE *pipe_;
    std::string out_;
    int status_ = -1;
};

inline std::string client(const std::string &args, const std::string &env = "") {
    return Client(args, env).finish();
}

}  // namespace aib::testing
