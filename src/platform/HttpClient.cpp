#include "platform/HttpClient.h"

#include "platform/SharedLibrary.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace meterly {

// The few functions of libcurl the client calls, resolved once.
struct HttpClient::Library {
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) append = nullptr;
    decltype(&curl_slist_free_all) freeAll = nullptr;
};

namespace {

struct Loaded {
    std::shared_ptr<const HttpClient::Library> library;
    std::string error;
};

Loaded loadLibrary()
{
    auto loaded = SharedLibrary::load("libcurl.so.4");
    if (!loaded)
        return {nullptr, "libcurl cannot be loaded: " + loaded.error()};
    const SharedLibrary& curl = loaded.value();
    auto library = std::make_shared<HttpClient::Library>();
    library->init = curl.function<decltype(&curl_easy_init)>("curl_easy_init");
    library->setopt = curl.function<decltype(&curl_easy_setopt)>("curl_easy_setopt");
    library->perform = curl.function<decltype(&curl_easy_perform)>("curl_easy_perform");
    library->getinfo = curl.function<decltype(&curl_easy_getinfo)>("curl_easy_getinfo");
    library->cleanup = curl.function<decltype(&curl_easy_cleanup)>("curl_easy_cleanup");
    library->strerror = curl.function<decltype(&curl_easy_strerror)>("curl_easy_strerror");
    library->append = curl.function<decltype(&curl_slist_append)>("curl_slist_append");
    library->freeAll = curl.function<decltype(&curl_slist_free_all)>("curl_slist_free_all");
    auto globalInit = curl.function<decltype(&curl_global_init)>("curl_global_init");
    if (!library->init || !library->setopt || !library->perform || !library->getinfo || !library->cleanup
        || !library->strerror || !library->append || !library->freeAll || !globalInit)
        return {nullptr, "libcurl lacks a function Meterly calls"};
    // Once, before any handle: curl_global_init is not safe to race.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return {nullptr, "libcurl cannot start"};
    return {std::move(library), {}};
}

struct Collected {
    std::string body;
    std::size_t limit = 0;
    bool tooLong = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* into = static_cast<Collected*>(user);
    const std::size_t bytes = size * count;
    if (into->body.size() + bytes > into->limit) {
        into->tooLong = true;
        return 0; // stops the transfer
    }
    into->body.append(data, bytes);
    return bytes;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

Result<HttpClient, std::string> HttpClient::load()
{
    static const Loaded loaded = loadLibrary();
    if (!loaded.library)
        return failed(loaded.error);
    return HttpClient(loaded.library);
}

Result<HttpAnswer, HttpFailure> HttpClient::send(const HttpRequest& request) const
{
    const Library& curl = *m_library;
    const std::string scheme = lower(request.url.substr(0, request.url.find("://")));
    if (scheme != "http" && scheme != "https")
        return failed(HttpFailure{"only http and https are spoken"});
    CURL* handle = curl.init();
    if (!handle)
        return failed(HttpFailure{"libcurl cannot make a request"});
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) {
        curl_slist* longer = curl.append(headers, header.c_str());
        if (!longer) {
            curl.freeAll(headers);
            curl.cleanup(handle);
            return failed(HttpFailure{"out of memory"});
        }
        headers = longer;
    }
    Collected collected;
    collected.limit = request.answerLimit;
    char errors[CURL_ERROR_SIZE] = {};
    const long timeout = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, request.timeout.count()));

    curl.setopt(handle, CURLOPT_URL, request.url.c_str());
    curl.setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl.setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.setopt(handle, CURLOPT_NOSIGNAL, 1L); // called from worker threads
    curl.setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
    curl.setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl.setopt(handle, CURLOPT_ERRORBUFFER, errors);
    curl.setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl.setopt(handle, CURLOPT_WRITEDATA, &collected);
    curl.setopt(handle, CURLOPT_HTTPHEADER, headers);
    // A loopback service is asked directly: a proxy would carry its headers
    // off the machine in the clear.
    if (isLoopbackUrl(request.url))
        curl.setopt(handle, CURLOPT_PROXY, "");
    if (!request.body.empty()) {
        curl.setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
        curl.setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode code = curl.perform(handle);
    long status = 0;
    curl.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl.freeAll(headers);
    curl.cleanup(handle);

    if (collected.tooLong)
        return failed(HttpFailure{"the answer is longer than " + std::to_string(request.answerLimit / 1024) + " KiB"});
    if (code != CURLE_OK) {
        std::string why = errors[0] ? std::string(errors) : std::string(curl.strerror(code));
        while (!why.empty() && (why.back() == '\n' || why.back() == '.'))
            why.pop_back();
        return failed(HttpFailure{why, code == CURLE_OPERATION_TIMEDOUT});
    }
    return HttpAnswer{status, std::move(collected.body)};
}

std::string urlHost(const std::string& url)
{
    const std::size_t start = url.find("://");
    if (start == std::string::npos)
        return {};
    std::string authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t end = authority.find(']');
        return end == std::string::npos ? std::string() : lower(authority.substr(1, end - 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

bool isLoopbackUrl(const std::string& url)
{
    const std::string host = urlHost(url);
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (host.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const std::string part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3
            || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; })
            || std::stoi(part) > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

} // namespace meterly
