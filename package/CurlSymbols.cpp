// libcurl for JUCE's web streams (the page's proxied requests, asset purchase and download), opened at
// run time. Without it every request fails as one without a connection does: the multi handle cannot be
// made, so JUCE's stream reports a failed connection and the callers answer as they do for that.

#define CURL_DISABLE_TYPECHECK  // the header's type-checking macros would rename curl_easy_setopt
#include <curl/curl.h>

#include "LazyLibrary.h"

#include <cstdarg>

namespace {

korvex::package::LazyLibrary curl("libcurl.so.4", "web requests (the page's proxied requests, asset downloads) fail as without a connection");

}  // namespace

#define KORVEX_CURL(name) static const auto real = KORVEX_LAZY_FUNCTION(curl, name)

extern "C" {

CURL* curl_easy_init(void)
{
    KORVEX_CURL(curl_easy_init);
    return real != nullptr ? real() : nullptr;
}

// One argument follows the option; its type is given by the option's range (curl.h's CURLOPTTYPE_*).
// Pointers to data and to functions travel alike on this platform.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    KORVEX_CURL(curl_easy_setopt);
    if (real == nullptr)
        return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = real(handle, option, va_arg(arguments, curl_off_t));
    else
        result = real(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_cleanup(CURL* handle)
{
    KORVEX_CURL(curl_easy_cleanup);
    if (real != nullptr)
        real(handle);
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    KORVEX_CURL(curl_easy_getinfo);
    if (real == nullptr)
        return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, info);
    const CURLcode result = real(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLM* curl_multi_init(void)
{
    KORVEX_CURL(curl_multi_init);
    return real != nullptr ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    KORVEX_CURL(curl_multi_add_handle);
    return real != nullptr ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    KORVEX_CURL(curl_multi_remove_handle);
    return real != nullptr ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    KORVEX_CURL(curl_multi_cleanup);
    return real != nullptr ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_fdset(CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* maxFd)
{
    KORVEX_CURL(curl_multi_fdset);
    return real != nullptr ? real(multi, read, write, except, maxFd) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    KORVEX_CURL(curl_multi_info_read);
    return real != nullptr ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    KORVEX_CURL(curl_multi_perform);
    return real != nullptr ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds)
{
    KORVEX_CURL(curl_multi_timeout);
    return real != nullptr ? real(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text)
{
    KORVEX_CURL(curl_slist_append);
    return real != nullptr ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list)
{
    KORVEX_CURL(curl_slist_free_all);
    if (real != nullptr)
        real(list);
}

// JUCE reads the version for its user agent without checking for null.
curl_version_info_data* curl_version_info(CURLversion age)
{
    KORVEX_CURL(curl_version_info);
    if (real != nullptr)
        return real(age);
    static curl_version_info_data none {};
    none.version = "unavailable";
    return &none;
}

}  // extern "C"
