// A plain TCP connection for tests that speak HTTP byte by byte (slow, partial or hostile).
#pragma once

#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

/// A loopback connection to `port`, from the loopback address `from` (any of 127.0.0.0/8, so
/// that tests can play several client addresses). `ok()` is false when connecting failed.
class RawConnection {
public:
    explicit RawConnection(int port, const char* from = "127.0.0.1") {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (socket_ < 0 ||
                ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            Close();
        }
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return socket_ >= 0; }
    int fd() const { return socket_; }

    bool Send(const std::string& bytes) {
        return ok() &&
                ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(bytes.size());
    }

    /// True once the server has answered or closed: bytes or the end wait to be read.
    bool Answered() const {
        if (!ok()) return true;
        pollfd entry{socket_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

    /// Everything until the server closes the connection or `limit` passes.
    std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (ok()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{socket_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    void Close() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

private:
    int socket_ = -1;
};

}  // namespace testing_support
