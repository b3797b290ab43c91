#include "ProxyRequest.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace korvex {

namespace {

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

bool isWebAddress(const std::string& url)
{
    const auto address = fromUtf8(url).trimStart();
    return address.startsWithIgnoreCase("https://") || address.startsWithIgnoreCase("http://");
}

}  // namespace

ProxyRequest prepareProxyRequest(const BindingValue& url, const BindingValue& body, const BindingValue& form)
{
    ProxyRequest request;
    request.url = readString(url);
    if (! readBool(form)) {
        request.body = serializeForPage(body);
        request.headerLines = jsonContentTypeHeader;
        return request;
    }
    // JUCE's parameter encoding, as a query string without its "?".
    juce::URL parameters;
    for (const auto& [name, value] : readObject(body).items())
        parameters = parameters.withParameter(fromUtf8(name), value.is_string() ? fromUtf8(value.get_ref<const std::string&>()) : juce::String());
    request.body = parameters.getQueryString().fromFirstOccurrenceOf("?", false, false).toStdString();
    request.headerLines = formContentTypeHeader;
    return request;
}

std::optional<BindingValue> sendProxyRequest(const ProxyRequest& request)
{
    if (! isWebAddress(request.url))
        return std::nullopt;
    // The address goes out as the page wrote it: parsing it would move its query into the body.
    const auto url = juce::URL::createWithoutParsing(fromUtf8(request.url)).withPOSTData(fromUtf8(request.body));
    int status = 0;
    // Posting the data (even when empty) makes this a POST; JUCE adds nothing but the length, since the
    // content type is there already.
    const auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                                  .withExtraHeaders(fromUtf8(request.headerLines))
                                                  .withStatusCode(&status));
    if (stream == nullptr)
        return std::nullopt;
    juce::MemoryBlock answer;
    stream->readIntoMemoryBlock(answer);
    if (answer.isEmpty())
        throw std::runtime_error(emptyProxyBodyError);
    BindingValue response = BindingValue::object();
    response["body"] = std::string(static_cast<const char*>(answer.getData()), answer.getSize());
    response["status"] = status;
    return response;
}

}  // namespace korvex
