// The HTTP client on libcurl's multi interface, with one network thread per client.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace engine::io {

/// `platform::HttpClient` on libcurl. Every transfer runs on the client's own network thread
/// (curl multi, woken when work arrives), so the frame loop never blocks: it only reads the
/// completion state of its request handles. Decoders run on the network thread as well.
///
/// Always: TLS peer and host verification, http/https only (also for redirects), up to 10
/// redirects that keep the requested scheme, host and port (or lead to a request's allowed
/// targets), gzip/deflate accepted, a shared in-memory cookie jar, and a low-speed limit.
/// Error texts come from libcurl and never contain the request address.
class CurlHttpClient final : public platform::HttpClient {
public:
    struct Options {
        /// Bodies larger than this fail with CONNECTION_ERROR ("response body too large").
        std::size_t maxBodyBytes = std::size_t{1} << 29;
        long connectTimeoutSeconds = 30;
        /// A transfer slower than `lowSpeedBytesPerSecond` for `lowSpeedSeconds` in a row
        /// fails with CONNECTION_ERROR (a stalled or trickling server cannot hold it forever).
        long lowSpeedBytesPerSecond = 1024;
        long lowSpeedSeconds = 30;
        /// CA bundle file; empty uses the system's default store.
        std::string caBundle;
    };

    CurlHttpClient();
    explicit CurlHttpClient(Options options);
    /// Aborts every running transfer and joins the network thread. Handles still held by
    /// callers then report CONNECTION_ERROR "aborted"; they must still not outlive the client.
    ~CurlHttpClient() override;

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::unique_ptr<platform::HttpRequest> Get(const std::string& url) override;
    std::unique_ptr<platform::HttpRequest> Get(
            const std::string& url, platform::HttpBodyDecoder decoder) override;
    std::unique_ptr<platform::HttpRequest> Get(
            const std::string& url, platform::HttpGetOptions options) override;
    std::unique_ptr<platform::HttpRequest> PostForm(
            const std::string& url, const std::vector<platform::HttpFormField>& fields) override;
    void ClearCookieCache() override;

    struct Transfer;

private:
    friend class CurlHttpRequest;

    std::unique_ptr<platform::HttpRequest> Start(std::shared_ptr<Transfer> transfer);
    void Post(std::function<void()> action);
    void AbortTransfer(const std::shared_ptr<Transfer>& transfer);
    void Run();
    void Finish(Transfer& transfer, int curlCode);
    void MarkAborted(Transfer& transfer);

    Options options_;
    void* multi_ = nullptr;    // CURLM*
    void* share_ = nullptr;    // CURLSH*
    void* control_ = nullptr;  // CURL* used for cookie-jar commands
    std::mutex mutex_;
    std::deque<std::function<void()>> actions_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Transfer>> running_;  // network thread only
    bool stopped_ = false;                            // network thread only
    std::thread thread_;
};

}  // namespace engine::io
