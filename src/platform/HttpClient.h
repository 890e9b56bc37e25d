#pragma once

#include "platform/Result.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace meterly {

// One HTTP request: a POST when it has a body, else a GET.
struct HttpRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    std::chrono::milliseconds timeout{15'000}; // for the whole exchange
    std::size_t answerLimit = 1 << 20; // bytes; a longer answer is a failure
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// Why there is no answer: one line, and whether the time ran out.
struct HttpFailure {
    std::string why;
    bool timedOut = false;
};

// HTTP and HTTPS through libcurl, loaded when first needed: the modes that
// never ask (the status-line bridge above all) do not pay for loading it and
// the libraries it brings. Certificates are always verified, redirects never
// followed (a request's headers go to the host it names and no other), and
// only http and https are spoken. The user's proxy variables are honoured,
// except for a loopback address, which is asked directly.
class HttpClient {
public:
    // The client, or why libcurl cannot be loaded. Safe from any thread.
    static Result<HttpClient, std::string> load();

    // The answer, whatever its status, or one line of why there is none.
    Result<HttpAnswer, HttpFailure> send(const HttpRequest& request) const;

    struct Library;

private:
    explicit HttpClient(std::shared_ptr<const Library> library)
        : m_library(std::move(library))
    {
    }
    std::shared_ptr<const Library> m_library;
};

// Whether `url` names a loopback host (127.0.0.0/8, ::1, localhost).
bool isLoopbackUrl(const std::string& url);
// The host of an http or https URL ("cloudcode-pa.googleapis.com"), or "".
std::string urlHost(const std::string& url);

} // namespace meterly
