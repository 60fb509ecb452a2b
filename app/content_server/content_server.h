// The sample content service: sign-in and asset lists, pictures, packages and post upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/content_server/sign_in_throttle.h"

namespace tools {

/// An HTTP server with the content service's endpoints, serving the tree that
/// `WriteSampleContent` writes (or any tree of that layout):
///
///   GET  /openapi/1/myassets?tbMember_Email=E&tbMember_UserPassword=P
///        The account's document {"result": true, "payload": {"user", "assets"}} when E names
///        an account of accounts.json and P matches its salted hash; {"result": false}
///        otherwise. A suspended account answers result true with user.isSuspend true.
///   GET  /download/json/NAME.json    the list documents under download/json/
///   GET  /media/..., /packages/...   pictures and content packages (static files)
///   POST /openapi/1/addpost          form fields tbMember_Email, tbMember_UserPassword,
///        image ("data:image/...;base64,..."), text, tokenEnwId. Checks the account (refused,
///        suspended and no-post accounts get {"result": false, "message": ...}) and stores the
///        picture and a JSON note with caption and asset under data/posts/<userId>/.
///
/// Every "{BASE}" in a served JSON document becomes the server's base address. Passwords are
/// never logged (the request log shows method, path without query, and status), and no
/// answer or stored file holds a request's query.
///
/// Hostile clients: request headers must arrive within 5 s and bodies within 120 s; a client
/// address holds at most 32 connections; two password checks run at once and six wait, more
/// are answered 503 with Retry-After. Each failed sign-in beyond 5 for an e-mail (or 20 from
/// an address; see the options) closes the door for a delay that doubles from 1 s to 5 min:
/// attempts meanwhile are answered 429 with Retry-After, unknown e-mails alike. Posts go to disk as
/// they arrive (under data/.incoming/, removed when done), at most 32 MiB each and
/// `storedBytesPerAccount` per account; a malformed one is answered 400 with a short reason
/// and leaves nothing behind. Paths with NUL bytes are refused, and static files are served
/// only when their resolved path stays inside their folder.
class ContentServer {
public:
    /// The address or port cannot be listened on: out of range, in use, or not an address of
    /// this machine.
    class ListenError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Options {
        std::filesystem::path root;
        /// An IPv4 or IPv6 address (or a name of this machine) to listen on.
        std::string bind = "127.0.0.1";
        /// 1 ... 65535; 0 picks a free port.
        int port = 0;
        /// The address written into documents; empty = "http://<bind>:<port>", an IPv6 address
        /// in brackets.
        std::string publicBase;
        /// Receives one line per request (one call at a time); null = silent.
        std::function<void(const std::string&)> log;
        /// Bytes of posts (pictures and notes) one account may store.
        std::uint64_t storedBytesPerAccount = 256u << 20;
        /// Delays after failed sign-ins, per e-mail and per client address.
        SignInThrottle::Policy accountThrottle{
                5, std::chrono::milliseconds(1000), std::chrono::milliseconds(300000)};
        SignInThrottle::Policy addressThrottle{
                20, std::chrono::milliseconds(1000), std::chrono::milliseconds(300000)};
        /// How long a request's headers may take to arrive, and the longest wait for any one
        /// read or write (slow clients are dropped after either).
        std::chrono::milliseconds headerDeadline{5000};
        std::chrono::milliseconds ioTimeout{2000};
    };

    explicit ContentServer(Options options);
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    /// Reads accounts.json, binds and starts serving on a background thread; returns the port.
    /// The port is this server's alone (no other socket may share it). Throws `ListenError`
    /// when the port is out of range or the address cannot be bound, std::runtime_error when
    /// the tree is unreadable.
    int Start();
    /// Stops serving and joins the thread. Idempotent.
    void Stop();
    /// "http://127.0.0.1:PORT", "http://[::1]:PORT" (or the public base given).
    std::string BaseAddress() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tools
