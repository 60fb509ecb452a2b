// HTTP client: GET as text, bytes or a decoded object, POST of a form, cookie cache.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tasks.h"

namespace platform {

/// Outcome of a request. IN_PROGRESS until it completes.
enum class HttpResult {
    IN_PROGRESS,
    SUCCESS,
    /// Transport failure: no connection, refused, name not resolved, TLS failure, aborted.
    CONNECTION_ERROR,
    /// The server answered with an HTTP error status (400 and above).
    PROTOCOL_ERROR,
    /// The body arrived but its decoder refused it (undecodable picture, malformed package).
    DATA_PROCESSING_ERROR,
};

/// Turns a received body into an object (a picture, a content package). Runs on the client's
/// network thread, never on the main thread; throws (any std::exception) to refuse the body,
/// whose what() becomes the request's error text. Whatever it refers to must outlive the
/// client: a request whose handle was dropped may still be finishing on the network thread.
using HttpBodyDecoder = std::function<std::any(const std::vector<std::uint8_t>& body)>;

/// One request in flight or completed. Created by `HttpClient`; main thread only. Dropping the
/// handle aborts the transfer if it is still running.
class HttpRequest {
public:
    virtual ~HttpRequest() = default;

    /// True once the request has completed (in any way). Cheap; poll it once a frame.
    virtual bool isDone() const = 0;
    /// Fraction 0..1 of the body received so far (0 while the size is unknown; 1 when done).
    virtual float downloadProgress() const = 0;
    virtual HttpResult result() const = 0;
    /// Why the request failed ("" on success or while in progress). Never holds the address.
    virtual std::string error() const = 0;
    /// The HTTP status (0 when no answer arrived).
    virtual long responseCode() const = 0;
    /// The body as text (empty on a transport failure); valid once done.
    virtual const std::string& text() const = 0;
    /// The decoder's object (empty unless the request was made with a decoder and succeeded).
    virtual const std::any& decoded() const = 0;
    /// Completed (without a value) once the request is done in any way, from the network
    /// thread; a frame task awaits it with `co_await request->completion();` and resumes on
    /// the main thread. Copies share one state; await it from one task at a time.
    virtual Completion<> completion() const = 0;
    /// Stops the transfer; the request completes as CONNECTION_ERROR with the text "aborted".
    virtual void Abort() = 0;

    /// The decoded object as T, or null when there is none of that type.
    template <typename T>
    const T* Decoded() const {
        return std::any_cast<T>(&decoded());
    }
};

/// What one GET may receive and where its redirects may lead, on top of the client's own rules.
struct HttpGetOptions {
    /// Turns a successful (2xx) body into an object; null keeps the body as text.
    HttpBodyDecoder decoder;
    /// Largest body taken, counted while it arrives (also after gzip/deflate); a larger one
    /// fails the request as CONNECTION_ERROR "response body too large". 0 keeps the client's
    /// own cap; a larger value than the client's cap is lowered to it.
    std::size_t maxBodyBytes = 0;
    /// Absolute addresses whose scheme, host and port a redirect may also lead to. Without
    /// them a redirect must stay on the scheme, host and port of the requested address.
    std::vector<std::string> redirectTargets;
};

/// One field of a form: name and value, as UTF-8 text.
using HttpFormField = std::pair<std::string, std::string>;

/// The HTTP client. Requests run in the background; their handles are polled on the main
/// thread. TLS certificates are always verified; only http and https addresses are fetched
/// (redirects included), and a redirect stays on the requested address's scheme, host and
/// port unless `HttpGetOptions::redirectTargets` allows more: a refused redirect fails the
/// request as CONNECTION_ERROR. The client must outlive every request handle it returned.
///
///     auto request = http.Get(url);
///     co_await request->completion();            // or poll isDone() once a frame
///     if (request->result() != platform::HttpResult::SUCCESS) Show(request->error());
class HttpClient {
public:
    virtual ~HttpClient() = default;

    /// GET the address; the body is kept as text.
    virtual std::unique_ptr<HttpRequest> Get(const std::string& url) = 0;
    /// GET the address and hand a successful (2xx) body to `decoder`.
    virtual std::unique_ptr<HttpRequest> Get(const std::string& url, HttpBodyDecoder decoder) = 0;
    /// GET the address with a body cap, allowed redirect targets and an optional decoder.
    virtual std::unique_ptr<HttpRequest> Get(const std::string& url, HttpGetOptions options) = 0;
    /// POST a form body ("application/x-www-form-urlencoded", as `util::FormEncode` writes it).
    virtual std::unique_ptr<HttpRequest> PostForm(
            const std::string& url, const std::vector<HttpFormField>& fields) = 0;
    /// Forgets every cookie the client has received. Requests already running keep theirs.
    virtual void ClearCookieCache() = 0;
};

}  // namespace platform
