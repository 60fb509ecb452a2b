// The sample content service on cpp-httplib.
#include "app/content_server/content_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tools {
namespace {

// Largest post the service takes: a full-screen PNG snapshot in base64 with its caption.
constexpr std::size_t MAX_POST_BYTES = 32u << 20;

using Json = nlohmann::json;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Account {
    std::string email;
    std::string passwordHash;
    Json user;
    Json assets;
};

bool IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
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

struct ContentServer::Impl {
    Options options;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::vector<Account> accounts;
    std::mutex postMutex;
    std::atomic<int> postCounter{0};

    std::string Base() const {
        if (!options.publicBase.empty()) return options.publicBase;
        return "http://" + UrlHost(options.bind) + ":" + std::to_string(port);
    }

    void Log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    const Account* Verify(const std::string& email, const std::string& password) const {
        for (const Account& account : accounts) {
            if (account.email != email) continue;
            if (crypto_pwhash_str_verify(account.passwordHash.c_str(), password.c_str(), password.size()) == 0) {
                return &account;
            }
            return nullptr;
        }
        return nullptr;
    }

    void SendJson(httplib::Response& response, const Json& document) const {
        response.set_content(ReplaceAll(document.dump(), "{BASE}", Base()), "application/json");
    }

    void LoadAccounts() {
        const Json document = Json::parse(ReadFile(options.root / "accounts.json"), nullptr, false);
        if (!document.is_object() || !document.contains("accounts") || !document["accounts"].is_array()) {
            throw std::runtime_error("failed to read accounts.json: not an accounts document");
        }
        for (const Json& entry : document["accounts"]) {
            if (!entry.is_object() || !entry.value("email", Json()).is_string() ||
                    !entry.value("passwordHash", Json()).is_string()) {
                throw std::runtime_error("failed to read accounts.json: an account lacks e-mail or hash");
            }
            Account account;
            account.email = entry["email"].get<std::string>();
            account.passwordHash = entry["passwordHash"].get<std::string>();
            account.user = entry.value("user", Json::object());
            account.assets = entry.value("assets", Json::array());
            accounts.push_back(std::move(account));
        }
    }

    void Routes() {
        server.Get("/openapi/1/myassets", [this](const httplib::Request& request, httplib::Response& response) {
            const Account* account = Verify(request.get_param_value("tbMember_Email"),
                    request.get_param_value("tbMember_UserPassword"));
            if (!account) {
                SendJson(response, {{"result", false}});
                return;
            }
            SendJson(response, {{"result", true}, {"payload", {{"user", account->user}, {"assets", account->assets}}}});
        });
        server.Get(R"(/download/json/([A-Za-z0-9_\-]+)\.json)", [this](const httplib::Request& request, httplib::Response& response) {
            const auto path = options.root / "download" / "json" / (request.matches[1].str() + ".json");
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            response.set_content(ReplaceAll(ReadFile(path), "{BASE}", Base()), "application/json");
        });
        // The body is read through a content reader: the library's built-in form parsing caps
        // form bodies at 8 KiB, far below a base64 snapshot.
        server.Post("/openapi/1/addpost", [this](const httplib::Request& request, httplib::Response& response,
                                                  const httplib::ContentReader& reader) {
            std::string body;
            const bool complete = reader([&body](const char* data, std::size_t length) {
                body.append(data, length);
                return body.size() <= MAX_POST_BYTES;
            });
            if (!complete || body.size() > MAX_POST_BYTES) {
                response.status = 413;
                SendJson(response, {{"result", false}, {"message", "post too large"}});
                return;
            }
            httplib::Request form = request;
            httplib::detail::parse_query_text(body, form.params);
            HandlePost(form, response);
        });
        server.set_mount_point("/media", (options.root / "media").string());
        server.set_mount_point("/packages", (options.root / "packages").string());
        server.set_file_extension_and_mimetype_mapping("glb", "model/gltf-binary");
        server.set_payload_max_length(MAX_POST_BYTES);
        server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
            Log(request.method + " " + request.path + " " + std::to_string(response.status));
        });
    }

    void HandlePost(const httplib::Request& request, httplib::Response& response) {
        const Account* account = Verify(request.get_param_value("tbMember_Email"),
                request.get_param_value("tbMember_UserPassword"));
        if (!account) {
            SendJson(response, {{"result", false}, {"message", "invalid e-mail or password"}});
            return;
        }
        if (account->user.value("isSuspend", false)) {
            SendJson(response, {{"result", false}, {"message", "account suspended"}});
            return;
        }
        if (account->user.value("isNoPost", false)) {
            SendJson(response, {{"result", false}, {"message", "account may not post"}});
            return;
        }
        const std::string image = request.get_param_value("image");
        const std::size_t comma = image.find(',');
        if (!image.starts_with("data:image/") || comma == std::string::npos ||
                image.find(";base64") == std::string::npos) {
            response.status = 400;
            SendJson(response, {{"result", false}, {"message", "image is not a base64 data address"}});
            return;
        }
        std::vector<unsigned char> bytes(image.size());
        std::size_t length = 0;
        if (sodium_base642bin(bytes.data(), bytes.size(), image.data() + comma + 1, image.size() - comma - 1,
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 || length == 0) {
            response.status = 400;
            SendJson(response, {{"result", false}, {"message", "image is not valid base64"}});
            return;
        }
        bytes.resize(length);
        const bool jpeg = length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
        const std::string userId = account->user.value("userId", std::string("unknown"));
        const std::string folderName = IsSafeName(userId) ? userId : "unknown";
        const auto folder = options.root / "data" / "posts" / folderName;
        const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string stem = std::to_string(stamp) + "-" + std::to_string(postCounter++);
        try {
            std::lock_guard lock(postMutex);
            std::filesystem::create_directories(folder);
            std::ofstream picture(folder / (stem + (jpeg ? ".jpg" : ".png")), std::ios::binary);
            picture.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const Json note = {{"text", request.get_param_value("text")},
                    {"tokenEnwId", request.get_param_value("tokenEnwId")}, {"picture", stem + (jpeg ? ".jpg" : ".png")}};
            std::ofstream(folder / (stem + ".json")) << note.dump(2);
            if (!picture) throw std::runtime_error("write failed");
        } catch (const std::exception&) {
            response.status = 500;
            SendJson(response, {{"result", false}, {"message", "failed to store the post"}});
            return;
        }
        SendJson(response, {{"result", true}});
    }
};

ContentServer::ContentServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

ContentServer::~ContentServer() { Stop(); }

int ContentServer::Start() {
    const Options& options = impl_->options;
    const std::string where = UrlHost(options.bind) + ":" + std::to_string(options.port);
    if (options.port < 0 || options.port > 65535) {
        throw ListenError("failed to listen on " + where +
                ": the port is out of range (1 ... 65535, or 0 for a free one)");
    }
    if (sodium_init() < 0) throw std::runtime_error("failed to initialise libsodium");
    impl_->LoadAccounts();
    impl_->Routes();
    impl_->server.set_socket_options(ExclusivePortOptions);
    errno = 0;
    const int port = options.port == 0
            ? impl_->server.bind_to_any_port(options.bind.c_str())
            : (impl_->server.bind_to_port(options.bind.c_str(), options.port) ? options.port : -1);
    if (port <= 0) {
        const int error = errno;
        const std::string reason = error == EADDRINUSE ? "the port is in use"
                : error == EADDRNOTAVAIL || error == 0 ? "not an address of this machine"
                : std::strerror(error);
        throw ListenError("failed to listen on " + where + ": " + reason);
    }
    impl_->port = port;
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void ContentServer::Stop() {
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

std::string ContentServer::BaseAddress() const { return impl_->Base(); }

}  // namespace tools
