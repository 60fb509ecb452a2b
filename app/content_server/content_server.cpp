// The sample content service on cpp-httplib.
#include "app/content_server/content_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "app/content_server/guarded_http_server.h"
#include "app/content_server/password_gate.h"
#include "app/content_server/post_form.h"
#include "app/content_server/sign_in_throttle.h"

namespace tools {
namespace {

// Largest post the service takes: a full-screen PNG snapshot in base64 with its caption.
constexpr std::size_t MAX_POST_BYTES = 32u << 20;
// Password checks (Argon2id, 64 MiB each) running at once, and waiting for a turn.
constexpr std::size_t PASSWORD_CHECKS = 2;
// With two checks running and six waiting, a ninth sign-in at the same moment is turned away with
// 503.
constexpr std::size_t PASSWORD_QUEUE = 6;
// Connections waiting to be accepted.
constexpr int LISTEN_QUEUE = 256;

using Json = nlohmann::json;

// Reads the whole file as raw bytes. A file that cannot be opened throws, which stops Start() for
// accounts.json and becomes a 500 inside a request.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "%" to "%25" would otherwise never end.
    for (std::size_t at = text.find(from); at != std::string::npos;
            at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// `user` and `assets` are sent whole in the sign-in answer, while passwordHash is kept apart and
// is only read by Verify.
struct Account {
    std::string email;
    std::string passwordHash;
    Json user;
    Json assets;
};

/// A path of a request with the parts of `dir` it names resolved (symbolic links followed):
/// empty when it would leave `dir` or does not exist.
std::filesystem::path ResolveInside(const std::filesystem::path& dir, const std::string& relative) {
    std::error_code error;
    // The base is made canonical too, since a symbolic link in `dir` itself would otherwise make
    // every comparison fail.
    const std::filesystem::path base = std::filesystem::canonical(dir, error);
    if (error) return {};
    // An absolute `relative` replaces the base in operator/, and ".." climbs out of it. Both are
    // caught by the comparison below, which looks at the resolved result.
    const std::filesystem::path resolved = std::filesystem::canonical(base / relative, error);
    if (error) return {};
    // Compares path components, not characters, so /srv/media2 does not count as inside
    // /srv/media. The base must be used up completely for the path to be inside.
    const auto [end, at] =
            std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (end != base.end()) return {};
    return resolved;
}

/// Files of one post being received, removed unless the post is kept.
struct IncomingPost {
    // Each path is set before its file is created, so an early return or an exception still
    // removes a half-written file. An empty path means there is nothing to remove.
    std::filesystem::path body;
    std::filesystem::path picture;
    std::filesystem::path note;
    ~IncomingPost() {
        std::error_code ignored;
        for (const auto* path : {&body, &picture, &note}) {
            if (!path->empty()) std::filesystem::remove(*path, ignored);
        }
    }
};

std::string StatusReason(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "request too large";
        case 414:
            return "address too long";
        case 503:
            return "busy";
        default:
            // Other codes get a general phrase by class: 502 gives "internal error", 403 gives
            // "request refused".
            return status >= 500 ? "internal error" : "request refused";
    }
}

// Uses the JSON library as the validator: dump() throws type_error on a string that is not valid
// UTF-8. This is the same failure the stored note would meet later.
bool IsUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

bool IsSafeName(const std::string& name) {
    // Refusing a leading dot rules out "." and ".." as well as hidden names. As no slash is
    // allowed below, the name is always a single path component.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// An address as the host part of a URL: IPv6 in brackets, a zone's "%" escaped.
std::string UrlHost(const std::string& address) {
    if (address.find(':') == std::string::npos || address.starts_with('[')) return address;
    return "[" + ReplaceAll(address, "%", "%25") + "]";
}

// Only SO_REUSEADDR, so that a restart can take a port still in TIME_WAIT. The library's default
// also sets SO_REUSEPORT, with which a second server would silently share a port in use.
void ExclusivePortOptions(socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

GuardedHttpServer::Limits LimitsOf(const ContentServer::Options& options) {
    GuardedHttpServer::Limits limits;
    limits.headerDeadline = options.headerDeadline;
    limits.ioTimeout = options.ioTimeout;
    return limits;
}

struct ContentServer::Impl {
    // Members are initialised in declaration order, so `options` is filled first and the others
    // read from it, not from the moved-from `given`.
    explicit Impl(Options given)
            : options(std::move(given)),
              server(LimitsOf(options)),
              gate(PASSWORD_CHECKS, PASSWORD_QUEUE),
              throttle(options.accountThrottle, options.addressThrottle) {}

    // Must stay declared before server and throttle, whose constructors read it.
    Options options;
    GuardedHttpServer server;
    PasswordGate gate;
    SignInThrottle throttle;
    std::thread thread;
    // Set in Start() before the serving thread exists, then only read, so workers need no lock for
    // it.
    int port = 0;
    // Filled before serving starts and not changed afterwards. Verify hands out pointers into this
    // vector, so adding or removing accounts while requests run would leave them dangling.
    std::vector<Account> accounts;
    // Held from the storage check until the post's files are in place, so two posts cannot both
    // claim the same remaining space.
    std::mutex postMutex;
    std::mutex logMutex;
    // Shared by the names of incoming files and of stored posts, so numbers may be skipped in
    // either but are not repeated within a run.
    std::atomic<int> postCounter{0};

    // Without a public base the result depends on the bound port, so it is only meaningful once
    // Start() has set it.
    std::string Base() const {
        if (!options.publicBase.empty()) return options.publicBase;
        return "http://" + UrlHost(options.bind) + ":" + std::to_string(port);
    }

    /// One call per line, never two at once: lines from different workers stay whole.
    void Log(const std::string& line) {
        if (!options.log) return;
        std::lock_guard lock(logMutex);
        options.log(line);
    }

    // After REFUSED the caller writes the answer, as the two endpoints word it differently. After
    // ANSWERED the caller must return without touching the response. The account pointer is set
    // only for ACCEPTED.
    enum class SignIn { ACCEPTED, REFUSED, ANSWERED };

    /// Checks e-mail and password within the throttle and the password gate. ANSWERED: the
    /// server is busy or the door is closed for now, and `response` says so (503 or 429, with
    /// Retry-After). An unknown e-mail costs the same Argon2 work as a known one.
    SignIn Verify(const std::string& email, const std::string& password, const std::string& address,
            httplib::Response& response, const Account** found) {
        // Asked before the gate, so an attempt during a delay takes no turn and costs no hashing.
        if (const auto wait = throttle.Wait(email, address); wait.count() > 0) {
            response.status = 429;
            // Rounds up to whole seconds, so the client is not told to come back too early: 1500
            // ms gives 2, and 1 ms gives 1 instead of 0.
            response.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
            SendJson(response,
                    {{"result", false}, {"message", "too many failed sign-ins; try again later"}});
            return SignIn::ANSWERED;
        }
        // The turn is a local held to the end of the function, so it covers the whole hash check.
        PasswordGate::Turn turn(gate);
        if (!turn) {
            response.status = 503;
            response.set_header("Retry-After", "1");
            SendJson(response, {{"result", false}, {"message", "busy; try again shortly"}});
            return SignIn::ANSWERED;
        }
        const Account* match = nullptr;
        // The loop does not stop at the first hit, so with duplicate e-mails the last entry in
        // accounts.json counts.
        for (const Account& account : accounts) {
            if (account.email == email) match = &account;
        }
        // Unknown addresses are checked against a real hash too, and fail whatever it says.
        const std::string& hash = match ? match->passwordHash : accounts.front().passwordHash;
        // The stored string carries its own salt and cost settings, so nothing else is needed to
        // check it. Zero means the password matches.
        const bool right =
                crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
        if (!match || !right) {
            // Counted against both the e-mail and the client address, for unknown e-mails as well.
            // Success below is reported for the e-mail alone.
            throttle.Failed(email, address);
            return SignIn::REFUSED;
        }
        throttle.Succeeded(email);
        *found = match;
        return SignIn::ACCEPTED;
    }

    // Replaces "{BASE}" in the finished text, so it works at any depth of the document. The base
    // is inserted without JSON escaping and must not contain quotes or backslashes. The status is
    // left alone, so callers set it for errors.
    void SendJson(httplib::Response& response, const Json& document) const {
        response.set_content(ReplaceAll(document.dump(), "{BASE}", Base()), "application/json");
    }

    static void SendText(httplib::Response& response, int status, const std::string& reason) {
        response.status = status;
        response.set_content(reason + "\n", "text/plain");
    }

    void LoadAccounts() {
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so fails the check below with the same message.
        const Json document = Json::parse(ReadFile(options.root / "accounts.json"), nullptr, false);
        if (!document.is_object() || !document.contains("accounts") ||
                !document["accounts"].is_array()) {
            throw std::runtime_error("failed to read accounts.json: not an accounts document");
        }
        for (const Json& entry : document["accounts"]) {
            // A missing key yields null here, so an absent field and one of the wrong type are
            // refused alike. One bad entry stops the whole start.
            if (!entry.is_object() || !entry.value("email", Json()).is_string() ||
                    !entry.value("passwordHash", Json()).is_string()) {
                throw std::runtime_error(
                        "failed to read accounts.json: an account lacks e-mail or hash");
            }
            Account account;
            account.email = entry["email"].get<std::string>();
            account.passwordHash = entry["passwordHash"].get<std::string>();
            // These two are optional: an account without them signs in with an empty object and an
            // empty list.
            account.user = entry.value("user", Json::object());
            account.assets = entry.value("assets", Json::array());
            accounts.push_back(std::move(account));
        }
        // Verify relies on this: it takes accounts.front() when the e-mail is unknown.
        if (accounts.empty()) throw std::runtime_error("failed to read accounts.json: no accounts");
    }

    /// Refuses paths with NUL bytes, and static files whose resolved path leaves their folder.
    httplib::Server::HandlerResponse CheckRequest(
            const httplib::Request& request, httplib::Response& response) {
        // File calls stop at a NUL, so the name that was checked and the name that was opened
        // could differ.
        if (request.path.find('\0') != std::string::npos) {
            SendText(response, 400, "bad path");
            return httplib::Server::HandlerResponse::Handled;
        }
        for (const char* folder : {"media", "packages"}) {
            // For /media/a/b.png the prefix is "/media/" and "a/b.png" is resolved under
            // root/media. A file that does not exist gets the same 404 as one outside the folder.
            const std::string prefix = std::string("/") + folder + "/";
            if (!request.path.starts_with(prefix)) continue;
            if (ResolveInside(options.root / folder, request.path.substr(prefix.size())).empty()) {
                SendText(response, 404, "not found");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Lets the server go on to its routes and mounted folders.
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Registers every handler, so it has to run before the server listens. The handlers capture
    // `this`, so Impl must outlive the serving thread; the destructor's Stop() sees to that.
    void Routes() {
        server.Get("/openapi/1/myassets",
                [this](const httplib::Request& request, httplib::Response& response) {
                    const Account* account = nullptr;
                    // An absent parameter reads as an empty string and goes through the same check
                    // as an unknown e-mail.
                    switch (Verify(request.get_param_value("tbMember_Email"),
                            request.get_param_value("tbMember_UserPassword"), request.remote_addr,
                            response, &account)) {
                        case SignIn::ANSWERED:
                            return;
                        case SignIn::REFUSED:
                            SendJson(response, {{"result", false}});
                            return;
                        case SignIn::ACCEPTED:
                            break;
                    }
                    SendJson(response,
                            {{"result", true},
                                    {"payload",
                                            {{"user", account->user},
                                                    {"assets", account->assets}}}});
                });
        // The pattern admits neither dots nor slashes in the name, so it cannot climb out of the
        // folder. ResolveInside still matters for symbolic links.
        server.Get(R"(/download/json/([A-Za-z0-9_\-]+)\.json)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    const auto path = ResolveInside(
                            options.root / "download" / "json", request.matches[1].str() + ".json");
                    std::error_code error;
                    // A folder whose name ends in .json resolves too, but is answered as not
                    // found.
                    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
                        SendText(response, 404, "not found");
                        return;
                    }
                    response.set_content(
                            ReplaceAll(ReadFile(path), "{BASE}", Base()), "application/json");
                });
        // The body goes to a file as it arrives and is read from there a block at a time: a
        // post never sits in memory whole.
        server.Post("/openapi/1/addpost",
                [this](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
                    // The parts are read and dropped before the refusal, so the client can finish
                    // sending and then receive the answer.
                    if (request.is_multipart_form_data()) {
                        (void)reader([](const httplib::MultipartFormData&) { return true; },
                                [](const char*, std::size_t) { return true; });
                        response.status = 400;
                        SendJson(response,
                                {{"result", false},
                                        {"message", "send the form URL-encoded, not multipart"}});
                        return;
                    }
                    // Kept under the same data folder as the posts, so that finished files can be
                    // moved into place with a rename.
                    const auto incoming = options.root / "data" / ".incoming";
                    std::error_code error;
                    std::filesystem::create_directories(incoming, error);
                    // The process id separates servers that share a tree, and the counter
                    // separates requests: process 4711 starts with "4711-0".
                    const std::string stem =
                            std::to_string(::getpid()) + "-" + std::to_string(postCounter++);
                    IncomingPost post;
                    post.body = incoming / (stem + ".form");
                    std::ofstream body(post.body, std::ios::binary | std::ios::trunc);
                    std::size_t received = 0;
                    const bool complete = body && reader([&](const char* data, std::size_t length) {
                        received += length;
                        // Checked before writing, so the block that crosses the limit never
                        // reaches the disk. A post of exactly 33554432 bytes still passes.
                        // Returning false stops the transfer.
                        if (received > MAX_POST_BYTES) return false;
                        body.write(data, static_cast<std::streamsize>(length));
                        return static_cast<bool>(body);
                    });
                    // Closing flushes the last bytes, and a failure there sets the stream's error
                    // state, which the check of `body` below picks up.
                    body.close();
                    // Has to come before the completeness check, because stopping at the limit
                    // also makes `complete` false and would be answered 400.
                    if (received > MAX_POST_BYTES) {
                        response.status = 413;
                        SendJson(response, {{"result", false}, {"message", "post too large"}});
                        return;
                    }
                    if (!complete || !body) {
                        response.status = 400;
                        SendJson(response,
                                {{"result", false}, {"message", "the post did not arrive whole"}});
                        return;
                    }
                    // Named before parsing, so a picture that is only partly decoded is removed
                    // when ReadPostForm throws.
                    post.picture = incoming / (stem + ".picture");
                    try {
                        const PostForm form = ReadPostForm(post.body, post.picture);
                        // The fields and the picture have been extracted, so the raw form need not
                        // take up disk space during the password check. The later removal by
                        // IncomingPost finds nothing and ignores that.
                        std::filesystem::remove(post.body, error);
                        HandlePost(form, request.remote_addr, post, response);
                    } catch (const PostFormError& e) {
                        response.status = 400;
                        SendJson(response, {{"result", false}, {"message", e.what()}});
                    }
                    // The form has gone out of scope by now, so the freed heap pages of a large
                    // post can go back to the system.
                    malloc_trim(0);
                });
        server.set_mount_point("/media", (options.root / "media").string());
        server.set_mount_point("/packages", (options.root / "packages").string());
        server.set_file_extension_and_mimetype_mapping("glb", "model/gltf-binary");
        // The same limit as the count kept while a post arrives.
        server.set_payload_max_length(MAX_POST_BYTES);
        server.SetRequestCheck(
                [this](const httplib::Request& request, httplib::Response& response) {
                    return CheckRequest(request, response);
                });
        // Error answers carry a short reason and never the request's address or query.
        server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
            // Fills in only answers without a body, such as a 404 for an unknown route, so the
            // JSON messages written by the handlers are kept.
            if (response.body.empty()) {
                response.set_content(StatusReason(response.status) + "\n", "text/plain");
            }
        });
        // The exception's text may name local paths, so the client gets only the fixed phrase.
        server.set_exception_handler(
                [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
                    SendText(response, 500, "internal error");
                });
        server.set_logger([this](const httplib::Request& request,
                                  const httplib::Response& response) {
            // request.path excludes the query, which for the asset list holds the e-mail and
            // password.
            Log(request.method + " " + request.path + " " + std::to_string(response.status));
        });
    }

    // A missing field reads as empty, so a form without an e-mail is refused as an unknown account
    // and not as a malformed post.
    static std::string Field(const PostForm& form, const std::string& name) {
        const auto it = form.fields.find(name);
        return it == form.fields.end() ? std::string() : it->second;
    }

    // Counts the regular files directly in the folder, which is enough because posts are stored
    // flat. A folder that cannot be opened counts as 0.
    static std::uint64_t StoredBytes(const std::filesystem::path& folder) {
        std::uint64_t total = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file(error)) total += entry.file_size(error);
        }
        return total;
    }

    // Takes `post` by reference to clear the paths of files it has moved into place; whatever is
    // still named there is removed by the caller's IncomingPost.
    void HandlePost(const PostForm& form, const std::string& address, IncomingPost& post,
            httplib::Response& response) {
        const Account* account = nullptr;
        switch (Verify(Field(form, "tbMember_Email"), Field(form, "tbMember_UserPassword"), address,
                response, &account)) {
            case SignIn::ANSWERED:
                return;
            case SignIn::REFUSED:
                SendJson(response, {{"result", false}, {"message", "invalid e-mail or password"}});
                return;
            case SignIn::ACCEPTED:
                break;
        }
        // Asked after the password check, so only someone who signed in learns that the account is
        // suspended.
        if (account->user.value("isSuspend", false)) {
            SendJson(response, {{"result", false}, {"message", "account suspended"}});
            return;
        }
        if (account->user.value("isNoPost", false)) {
            SendJson(response, {{"result", false}, {"message", "account may not post"}});
            return;
        }
        const std::string text = Field(form, "text");
        const std::string token = Field(form, "tokenEnwId");
        // Has to precede note.dump() below, which would throw on invalid UTF-8 and turn a client's
        // mistake into a 500.
        if (!IsUtf8(text) || !IsUtf8(token)) {
            response.status = 400;
            SendJson(response, {{"result", false}, {"message", "text is not UTF-8"}});
            return;
        }
        const std::string userId = account->user.value("userId", std::string("unknown"));
        // The id becomes a folder name, so one with slashes or a leading dot falls back to
        // "unknown". Accounts that fall back share that folder and its storage limit.
        const std::string folderName = IsSafeName(userId) ? userId : "unknown";
        const auto folder = options.root / "data" / "posts" / folderName;
        const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        // The counter tells apart posts made in the same millisecond. Stamp 1000 and counter 3
        // give 1000-3.jpg with its note 1000-3.json.
        const std::string stem = std::to_string(stamp) + "-" + std::to_string(postCounter++);
        const std::string pictureName = stem + (form.jpeg ? ".jpg" : ".png");
        const Json note = {{"text", text}, {"tokenEnwId", token}, {"picture", pictureName}};
        const std::string noteText = note.dump(2);
        try {
            std::lock_guard lock(postMutex);
            std::filesystem::create_directories(folder);
            // Counts the new picture and note along with what is stored. With a limit of 1000, 700
            // stored, a picture of 250 and a note of 50 just fit; one byte more is refused.
            if (StoredBytes(folder) + form.pictureBytes + noteText.size() >
                    options.storedBytesPerAccount) {
                response.status = 413;
                SendJson(response,
                        {{"result", false}, {"message", "the account's storage is full"}});
                return;
            }
            // Swaps the extension, so 4711-0.picture gets 4711-0.note beside it. The note is
            // written there first and appears among the posts only when complete.
            post.note = post.picture;
            post.note.replace_extension(".note");
            std::ofstream out(post.note, std::ios::binary | std::ios::trunc);
            out << noteText;
            // Closed before the check, so that a failure to flush, such as a full disk, is noticed
            // before anything is moved.
            out.close();
            if (!out) throw std::runtime_error("write failed");
            // The picture first: a note never names a picture that is not there.
            std::filesystem::rename(post.picture, folder / pictureName);
            // The picture has left the incoming folder, so IncomingPost has nothing to remove.
            post.picture.clear();
            std::filesystem::rename(post.note, folder / (stem + ".json"));
            post.note.clear();
        } catch (const std::exception&) {
            std::error_code ignored;
            // If the picture was moved but the note was not, the picture is taken back, so it
            // neither stays without a note nor uses up the account's storage. If it was never
            // moved, this finds nothing.
            std::filesystem::remove(folder / pictureName, ignored);
            response.status = 500;
            SendJson(response, {{"result", false}, {"message", "failed to store the post"}});
            return;
        }
        SendJson(response, {{"result", true}});
    }
};

// Only stores the options and builds the parts; accounts are read and the port is bound in
// Start().
ContentServer::ContentServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ContentServer::~ContentServer() {
    // The serving thread uses impl_, so it must be joined before impl_ is destroyed.
    Stop();
}

// Accounts, routes and socket options are all in place before the port is bound, and the thread
// starts last. A failure therefore throws before any request is served.
int ContentServer::Start() {
    const Options& options = impl_->options;
    const std::string where = UrlHost(options.bind) + ":" + std::to_string(options.port);
    if (options.port < 0 || options.port > 65535) {
        throw ListenError("failed to listen on " + where +
                ": the port is out of range (1 ... 65535, or 0 for a free one)");
    }
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("failed to initialise libsodium");
    impl_->LoadAccounts();
    impl_->Routes();
    // Applied when the socket is created, so it has to be set before binding.
    impl_->server.set_socket_options(ExclusivePortOptions);
    // Cleared so that an old error is not reported as the cause. If it is still 0 after a failed
    // bind, the address could not be resolved, and the message says so.
    errno = 0;
    // Both ways of binding end in one number: the port in use, or a value of 0 or less for
    // failure.
    const int port = options.port == 0
            ? impl_->server.bind_to_any_port(options.bind.c_str())
            : (impl_->server.bind_to_port(options.bind.c_str(), options.port) ? options.port : -1);
    if (port <= 0) {
        // Copied at once, since building the message may change errno.
        const int error = errno;
        const std::string reason = error == EADDRINUSE ? "the port is in use"
                : error == EADDRNOTAVAIL || error == 0 ? "not an address of this machine"
                                                       : std::strerror(error);
        throw ListenError("failed to listen on " + where + ": " + reason);
    }
    // Stored before the thread starts, because Base() uses it in answers.
    impl_->port = port;
    impl_->server.WidenListenQueue(LISTEN_QUEUE);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above has seen the server running, so the caller can connect at once, and a Stop()
    // from here on finds a running loop to end.
    return port;
}

void ContentServer::Stop() {
    // Not joinable means never started or already stopped, which makes repeated calls harmless.
    if (!impl_->thread.joinable()) return;
    // Makes listen_after_bind() return; without it the join below would wait forever.
    impl_->server.stop();
    impl_->thread.join();
}

std::string ContentServer::BaseAddress() const {
    return impl_->Base();
}

}  // namespace tools
