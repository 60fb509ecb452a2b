// The HTTP client on libcurl's multi interface, with one network thread per client.
#include "engine/io/http/curl_http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/log.h"
#include "util/url_encoding.h"

namespace engine::io {
namespace {

// Scheme, host and port of an address: where a redirect may lead.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    // Compares the stored text exactly, so OriginOf has to bring equal origins to one spelling
    // first.
    bool operator==(const Origin&) const = default;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// `url` as it may appear in logs and messages: without the query and fragment (a sign-in
// address carries the password there) and without user information.
std::string AddressForLog(std::string_view url) {
    // find() gives npos for a missing character and npos is the largest value, so min() picks the
    // earlier of the two, or keeps the whole text if neither occurs.
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t path = url.find('/', start);
    // Only the part before the first slash can hold user information, so an '@' in the path is
    // left alone. For example, "u:p@host/a?x=1" becomes "host/a".
    const std::size_t at = url.substr(0, path).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

// The origin of `url`, resolved against `base` when it is relative; none when unreadable.
std::optional<Origin> OriginOf(const std::string& url, const char* base = nullptr) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<Origin> origin;
    // Setting a full address first and a relative one second makes libcurl resolve the second
    // against the first, as a browser does with a link.
    if ((!base || curl_url_set(handle, CURLUPART_URL, base, 0) == CURLUE_OK) &&
            curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        // These start as null because the && chain may stop early, and curl_free accepts null for
        // the parts never fetched.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none. An https
            // address without a port therefore gets "443" and equals the same address with ":443"
            // written out.
            origin = Origin{Lower(scheme), Lower(host), port};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return origin;
}

}  // namespace

// Declared ahead of the struct because ~Transfer calls it.
void ReleaseHandles(CurlHttpClient::Transfer& transfer);

// State of one request, shared by the caller's CurlHttpRequest and the network thread. The plain
// result fields carry no lock: the network thread fills them, then stores `done` with release
// order, and readers touch them only after an acquire load has seen true.
struct CurlHttpClient::Transfer {
    // Set before the transfer starts, then owned by the network thread.
    std::string url;
    platform::HttpBodyDecoder decoder;
    bool isPost = false;
    std::string postBody;
    std::size_t maxBodyBytes = 0;
    // The requested address's origin first, then those the request allows besides it.
    std::vector<Origin> redirectOrigins;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::string statusLine;
    long status = 0;  // of the response whose headers are arriving
    bool bodyTooLarge = false;
    bool redirectRefused = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Read by the main thread.
    std::atomic<float> progress{0.0f};
    std::atomic<bool> done{false};
    platform::Completion<> completion;
    // Written once by the network thread before `done` is released.
    platform::HttpResult result = platform::HttpResult::IN_PROGRESS;
    std::string error;
    long responseCode = 0;
    std::string text;
    std::any decoded;

    ~Transfer() { ReleaseHandles(*this); }
};

// Clears each pointer after freeing it, so it can run at the end of a transfer and again from the
// destructor. The easy handle goes first because it still refers to the header list. A handle
// added to the multi handle must be removed from it before this call.
void ReleaseHandles(CurlHttpClient::Transfer& transfer) {
    if (transfer.easy) curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    if (transfer.headers) curl_slist_free_all(transfer.headers);
    transfer.headers = nullptr;
}

// The caller's view of a transfer. The accessors test isDone() before they read a result field,
// and give neutral values until then. The client pointer is not owned, so the client must outlive
// this object.
class CurlHttpRequest final : public platform::HttpRequest {
public:
    CurlHttpRequest(CurlHttpClient* client, std::shared_ptr<CurlHttpClient::Transfer> transfer)
            : client_(client), transfer_(std::move(transfer)) {}
    ~CurlHttpRequest() override {
        // Dropping an unfinished request cancels it. The queued abort holds its own reference, so
        // the Transfer outlives this handle until the network thread has dealt with it.
        if (!transfer_->done.load(std::memory_order_acquire)) client_->AbortTransfer(transfer_);
    }

    bool isDone() const override { return transfer_->done.load(std::memory_order_acquire); }
    float downloadProgress() const override {
        return isDone() ? 1.0f : transfer_->progress.load(std::memory_order_relaxed);
    }
    platform::HttpResult result() const override {
        return isDone() ? transfer_->result : platform::HttpResult::IN_PROGRESS;
    }
    std::string error() const override { return isDone() ? transfer_->error : std::string(); }
    long responseCode() const override { return isDone() ? transfer_->responseCode : 0; }
    const std::string& text() const override { return isDone() ? transfer_->text : empty_; }
    const std::any& decoded() const override { return isDone() ? transfer_->decoded : none_; }
    platform::Completion<> completion() const override { return transfer_->completion; }
    void Abort() override {
        if (!isDone()) client_->AbortTransfer(transfer_);
    }

private:
    CurlHttpClient* client_;
    std::shared_ptr<CurlHttpClient::Transfer> transfer_;
    // text() and decoded() return references and need an object to refer to before the transfer is
    // done. A reference taken that early keeps pointing at these empty members, so callers must
    // ask again after completion.
    std::string empty_;
    std::any none_;
};

namespace {

// libcurl's global setup has to precede its other calls. call_once runs it a single time per
// process, even if clients are built on several threads.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs on the network thread for each piece of body, after libcurl has undone any content
// encoding, so the cap applies to the unpacked size. With a cap of 10 and 8 bytes stored, 2 more
// fit, while 3 more fail the transfer.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<CurlHttpClient::Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maxBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A redirect's target is checked before libcurl follows it: it must keep one of the allowed
// origins (the requested one, or one the request lists).
bool RedirectAllowed(const CurlHttpClient::Transfer& transfer, std::string_view location) {
    char* current = nullptr;
    // The effective address is the one that sent this response, so a relative target later in a
    // chain resolves against the latest hop rather than the first address. A target that cannot be
    // read has no origin and is refused.
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::optional<Origin> target = OriginOf(std::string(location), current);
    return target &&
            std::find(transfer.redirectOrigins.begin(), transfer.redirectOrigins.end(), *target) !=
            transfer.redirectOrigins.end();
}

// libcurl passes one complete header line per call. The status line comes before its fields, so
// `status` already belongs to the right response when a Location field arrives.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<CurlHttpClient::Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Every response of a redirect chain starts with a status line; the last one counts.
        transfer->statusLine.assign(line);
        // In "HTTP/1.1 302 Found" the space is at index 8, and the three characters from index 9
        // give 302.
        const std::size_t space = line.find(' ');
        transfer->status = space == std::string_view::npos
                ? 0
                : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return bytes;
    }
    constexpr std::string_view LOCATION = "location:";
    // Location matters only in 3xx answers, since others may carry it without causing a redirect.
    // Header names ignore case, hence the lowered comparison.
    if (transfer->status >= 300 && transfer->status < 400 && line.size() > LOCATION.size() &&
            Lower(std::string(line.substr(0, LOCATION.size()))) == LOCATION) {
        std::string_view target = line.substr(LOCATION.size());
        while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) {
            target.remove_prefix(1);
        }
        if (!RedirectAllowed(*transfer, target)) {
            transfer->redirectRefused = true;
            return 0;  // makes libcurl fail the transfer before it follows the redirect
        }
    }
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<CurlHttpClient::Transfer*>(user);
    // The total is 0 while the length is unknown, so progress then keeps its last value until
    // isDone() makes it 1. Returning 0 lets the transfer go on.
    if (total > 0) {
        const float fraction = static_cast<float>(static_cast<double>(now) / total);
        transfer->progress.store(std::clamp(fraction, 0.0f, 1.0f), std::memory_order_relaxed);
    }
    return 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) {
    GlobalInit();
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    control_ = curl_easy_init();
    if (!multi_ || !share_ || !control_) {
        platform::LogError("failed to create HTTP client: libcurl initialisation failed");
    }
    // The shared cookie jar has no lock callbacks. That works because, once the thread runs, the
    // handles attached to it are used only there, and the destructor touches them after the join.
    curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_easy_setopt(static_cast<CURL*>(control_), CURLOPT_SHARE, share_);
    curl_easy_setopt(static_cast<CURL*>(control_), CURLOPT_COOKIEFILE, "");
    // Started last because Run uses the handles created above.
    thread_ = std::thread([this] { Run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        // Setting the flag under the lock and then waking the poll lets Run leave without waiting
        // for the poll to time out.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
    // Run has released the transfers' easy handles by now. The control handle is still attached to
    // the share, and libcurl refuses to free a share in use, so it has to go first.
    curl_easy_cleanup(static_cast<CURL*>(control_));
    curl_share_cleanup(static_cast<CURLSH*>(share_));
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::unique_ptr<platform::HttpRequest> CurlHttpClient::Get(const std::string& url) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    return Start(std::move(transfer));
}

std::unique_ptr<platform::HttpRequest> CurlHttpClient::Get(
        const std::string& url, platform::HttpBodyDecoder decoder) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->decoder = std::move(decoder);
    return Start(std::move(transfer));
}

std::unique_ptr<platform::HttpRequest> CurlHttpClient::Get(
        const std::string& url, platform::HttpGetOptions options) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->decoder = std::move(options.decoder);
    if (options.maxBodyBytes != 0) transfer->maxBodyBytes = options.maxBodyBytes;
    for (const std::string& target : options.redirectTargets) {
        // A target without a readable origin is skipped, which allows nothing extra.
        if (auto origin = OriginOf(target)) transfer->redirectOrigins.push_back(std::move(*origin));
    }
    return Start(std::move(transfer));
}

std::unique_ptr<platform::HttpRequest> CurlHttpClient::PostForm(
        const std::string& url, const std::vector<platform::HttpFormField>& fields) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->isPost = true;
    transfer->postBody = util::FormEncode(fields);
    return Start(std::move(transfer));
}

void CurlHttpClient::ClearCookieCache() {
    // Erasing through the control handle empties the jar that the transfers share. It is queued
    // behind requests made earlier, and a transfer still running can store new cookies afterwards.
    Post([this] { curl_easy_setopt(static_cast<CURL*>(control_), CURLOPT_COOKIELIST, "ALL"); });
}

std::unique_ptr<platform::HttpRequest> CurlHttpClient::Start(std::shared_ptr<Transfer> transfer) {
    // A request can lower the client's cap but not raise it, and 0 means no wish of its own. With
    // a client cap of 1 << 29, a request for 1024 gets 1024, and one for 1 << 30 gets 1 << 29.
    transfer->maxBodyBytes = transfer->maxBodyBytes == 0
            ? options_.maxBodyBytes
            : std::min(transfer->maxBodyBytes, options_.maxBodyBytes);
    // An unreadable address has no origin: libcurl refuses it anyway.
    if (auto origin = OriginOf(transfer->url)) {
        transfer->redirectOrigins.insert(transfer->redirectOrigins.begin(), std::move(*origin));
    }
    auto request = std::make_unique<CurlHttpRequest>(this, transfer);
    // The easy handle is created and used only on the network thread. The action holds a reference
    // to the transfer, which keeps it alive while it waits in the queue. An action run after
    // shutdown has begun ends the request as aborted.
    Post([this, transfer] {
        if (stopped_) {
            MarkAborted(*transfer);
            return;
        }
        CURL* easy = curl_easy_init();
        if (!easy) {
            transfer->errorBuffer[0] = '\0';
            Finish(*transfer, CURLE_OUT_OF_MEMORY);
            return;
        }
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
        // Lets Run find the transfer from a finished easy handle. The raw pointers given to
        // libcurl here stay valid because running_ holds a reference until the handle leaves the
        // multi handle.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        // Keeps libcurl from using signals for timeouts, which would not work reliably with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.caBundle.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caBundle.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSecond);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedSeconds);
        // Refuses an announced length over the cap before any body arrives; bodies without
        // one are counted in OnBody.
        curl_easy_setopt(
                easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->maxBodyBytes));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Orbisnap/0.1");
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        if (transfer->isPost) {
            transfer->headers =
                    curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
            // libcurl copies neither the header list nor the POSTFIELDS data. Both live in the
            // Transfer and must stay unchanged until the easy handle is gone.
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(transfer->postBody.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->postBody.c_str());
        }
        const CURLMcode added = curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
        if (added != CURLM_OK) {
            // The transfer is not in running_ yet, so it has to be finished here or its caller
            // would wait forever.
            Finish(*transfer, CURLE_FAILED_INIT);
            return;
        }
        // Added only after the multi handle has accepted it, so each entry of running_ has a
        // handle that MarkAborted can remove.
        running_.push_back(transfer);
    });
    return request;
}

// Hands work to the network thread, which runs actions in the order queued; an abort therefore
// comes after the start of its own request. A wakeup sent while the thread is not polling is
// remembered and ends the next poll at once.
void CurlHttpClient::Post(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Only queues the abort, so the request is not done when this returns. If the transfer finishes
// first, its real result stands.
void CurlHttpClient::AbortTransfer(const std::shared_ptr<Transfer>& transfer) {
    Post([this, transfer] {
        auto it = std::find(running_.begin(), running_.end(), transfer);
        if (it == running_.end()) return;  // already finished
        running_.erase(it);
        MarkAborted(*transfer);
    });
}

// Turns libcurl's outcome into the published result. It runs on the network thread, with the easy
// handle already out of the multi handle or never added to it.
void CurlHttpClient::Finish(Transfer& transfer, int curlCode) {
    const auto code = static_cast<CURLcode>(curlCode);
    if (transfer.easy) {
        // Read before the handle is released. A transfer that fails after its headers arrived
        // still reports their status code; without an answer the code is 0.
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.responseCode);
    }
    if (code != CURLE_OK) {
        transfer.result = platform::HttpResult::CONNECTION_ERROR;
        // A callback that returns 0 shows up as a general libcurl error, so the flags set in
        // OnBody and OnHeader are tested before libcurl's own text.
        if (transfer.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            transfer.error = "response body too large";
        } else if (transfer.redirectRefused) {
            transfer.error = "redirect to another scheme, host or port refused";
        } else if (transfer.errorBuffer[0] != '\0') {
            transfer.error = transfer.errorBuffer;
        } else {
            transfer.error = curl_easy_strerror(code);
        }
        transfer.body.clear();
    } else if (transfer.responseCode >= 400) {
        transfer.result = platform::HttpResult::PROTOCOL_ERROR;
        // "HTTP/1.1 404 Not Found" says nothing of what was asked for.
        const std::size_t space = transfer.statusLine.find(' ');
        const std::string answer = space == std::string::npos
                ? std::to_string(transfer.responseCode)
                : transfer.statusLine.substr(space + 1);
        transfer.error = "the server answered " + answer + " for " + AddressForLog(transfer.url);
    } else if (transfer.decoder) {
        try {
            // The body is copied for the decoder and the original freed before decoding, so two
            // copies do not stay in memory during the work. text() is therefore empty for a
            // decoded request.
            std::vector<std::uint8_t> bytes(transfer.body.begin(), transfer.body.end());
            transfer.body.clear();
            transfer.body.shrink_to_fit();
            transfer.decoded = transfer.decoder(bytes);
            transfer.result = platform::HttpResult::SUCCESS;
        } catch (const std::exception& e) {
            transfer.result = platform::HttpResult::DATA_PROCESSING_ERROR;
            transfer.error = e.what();
        } catch (...) {
            transfer.result = platform::HttpResult::DATA_PROCESSING_ERROR;
            transfer.error = "failed to decode the response body";
        }
    } else {
        transfer.result = platform::HttpResult::SUCCESS;
    }
    if (transfer.result != platform::HttpResult::SUCCESS) {
        platform::LogWarning(std::string(transfer.isPost ? "HTTP POST " : "HTTP GET ") +
                AddressForLog(transfer.url) + " failed: " + transfer.error);
    }
    // For an HTTP error this is the body the server sent with it, while after a connection error
    // it is empty.
    transfer.text = std::move(transfer.body);
    transfer.decoder = nullptr;
    ReleaseHandles(transfer);
    // Must follow the writes to the result fields, which readers may look at as soon as they see
    // true. The completion comes last, so code it wakes finds isDone() true.
    transfer.done.store(true, std::memory_order_release);
    transfer.completion.SetResult();
}

// Ends a transfer without an answer. The handle is null if the request never started; otherwise it
// must leave the multi handle before it is freed.
void CurlHttpClient::MarkAborted(Transfer& transfer) {
    if (transfer.easy) curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer.easy);
    ReleaseHandles(transfer);
    transfer.result = platform::HttpResult::CONNECTION_ERROR;
    transfer.error = "aborted";
    transfer.done.store(true, std::memory_order_release);
    transfer.completion.SetResult();
}

void CurlHttpClient::Run() {
    auto* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::deque<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex_);
            // Leaves without taking the queue, so actions still waiting are run after the loop,
            // when stopped_ is set.
            if (stopping_) break;
            actions.swap(actions_);
        }
        // The lock is free by now, so callers can queue more work meanwhile, and an action that
        // itself calls Post would not deadlock.
        for (auto& action : actions) action();

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message is no longer valid once its handle is removed, so the handle and the
            // result code are copied first.
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            Transfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            curl_multi_remove_handle(multi, easy);
            auto it = std::find_if(running_.begin(), running_.end(),
                    [raw](const auto& t) { return t.get() == raw; });
            if (it == running_.end()) continue;
            // This reference keeps the transfer alive after running_ drops its own, even if the
            // caller has already let go of the request.
            std::shared_ptr<Transfer> transfer = *it;
            running_.erase(it);
            Finish(*transfer, code);
        }
        // Sleeps until there is socket activity, a libcurl timer, a wakeup from Post or the
        // destructor, or one second has passed.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Set before the leftover actions run, so that queued starts abort their transfers instead of
    // opening connections that the ended loop would not drive.
    stopped_ = true;
    for (auto& transfer : running_) MarkAborted(*transfer);
    running_.clear();
    // Requests queued but never started end as aborted; late aborts find nothing to do.
    std::deque<std::function<void()>> rest;
    {
        std::lock_guard lock(mutex_);
        rest.swap(actions_);
    }
    for (auto& action : rest) action();
}

}  // namespace engine::io
