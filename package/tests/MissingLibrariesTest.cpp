// The package's run-time libraries (libcurl, libsecret, libmpg123, libjpeg) through the functions the
// package's module defines for them (LazyLibrary.h), with the module's log captured here.
//
//   korvex_package_libraries --expect-present   here, where the build installed all four: each call
//                                               reaches the library and the log says it was loaded
//   korvex_package_libraries --expect-missing   in the Debian 13 root, which has none of them: each call
//                                               answers as the library does on failure, with the
//                                               texts the page and the log get, and one log line each
// Prints "N passed, M failed"; the exit status is 0 when nothing failed.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <libsecret/secret.h>
#include <mpg123.h>

#include <cstdio>

#include <jpeglib.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvex::logging {

std::vector<std::string> lines;

void info(std::string_view message) { lines.emplace_back("info: " + std::string(message)); }
void warn(std::string_view message) { lines.emplace_back("warn: " + std::string(message)); }
void error(std::string_view message) { lines.emplace_back("error: " + std::string(message)); }

}  // namespace korvex::logging

namespace {

int passed = 0, failed = 0;

void check(bool ok, const std::string& what)
{
    (ok ? passed : failed)++;
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int logLinesWith(const std::string& part)
{
    int count = 0;
    for (const auto& line : korvex::logging::lines)
        count += contains(line, part) ? 1 : 0;
    return count;
}

const SecretSchema& testSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = "com.korvex.PackageTest";
        s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Errors as JUCE's JPEG reader sets them up: a flag behind client_data.
void setUpErrors(jpeg_error_mgr& errors)
{
    errors = {};
    errors.error_exit = [](j_common_ptr object) { *static_cast<bool*>(object->client_data) = true; };
}

void checkMissing()
{
    // libcurl: no handle, so JUCE's stream fails as without a connection.
    for (int i = 0; i < 3; ++i)
        check(curl_multi_init() == nullptr && curl_easy_init() == nullptr, "libcurl: no multi or easy handle");
    check(curl_version_info(CURLVERSION_NOW) != nullptr && curl_version_info(CURLVERSION_NOW)->version != nullptr, "libcurl: a version text all the same");
    check(logLinesWith("warn: libcurl.so.4 is not installed: web requests") == 1, "libcurl: one warning in the log");

    // libsecret: storing and looking up fail with the text the page's credential call is rejected with.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("name"), const_cast<char*>("x"));
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(nullptr, &testSchema(), attributes, nullptr, "x", nullptr, nullptr, &error);
    check(! stored && error != nullptr && contains(error->message, "libsecret-1.so.0 is not installed: the page's sign-in credentials"),
          "libsecret: storing fails with " + std::string(error != nullptr ? error->message : "no error"));
    g_clear_error(&error);

    struct Wait {
        GAsyncResult* result = nullptr;
    } wait;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    secret_service_search(nullptr, &testSchema(), attributes, SECRET_SEARCH_NONE, nullptr,
        [](GObject*, GAsyncResult* result, gpointer self) { static_cast<Wait*>(self)->result = G_ASYNC_RESULT(g_object_ref(result)); }, &wait);
    for (int i = 0; i < 1000 && wait.result == nullptr; ++i)
        g_main_context_iteration(context, TRUE);
    GList* items = wait.result != nullptr ? secret_service_search_finish(nullptr, wait.result, &error) : nullptr;
    check(wait.result != nullptr && items == nullptr && error != nullptr && contains(error->message, "libsecret-1.so.0 is not installed"),
          "libsecret: a lookup's callback runs and its result carries the error");
    g_clear_error(&error);
    if (wait.result != nullptr)
        g_object_unref(wait.result);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_hash_table_unref(attributes);
    check(logLinesWith("warn: libsecret-1.so.0 is not installed") == 1, "libsecret: one warning in the log");

    // libmpg123: the decoder cannot start, and says why.
    int code = MPG123_OK;
    check(mpg123_init() == MPG123_ERR && mpg123_new(nullptr, &code) == nullptr && code == MPG123_ERR, "libmpg123: no decoder");
    check(contains(mpg123_plain_strerror(code), "libmpg123.so.0 is not installed: MP3 files cannot be decoded"),
          std::string("libmpg123: the error text is ") + mpg123_plain_strerror(code));

    // libjpeg: JUCE's reader sees an unreadable file through its error handler.
    jpeg_decompress_struct reader;
    jpeg_error_mgr errors;
    bool reported = false;
    setUpErrors(errors);
    reader.err = &errors;
    jpeg_create_decompress(&reader);
    void* source = reader.mem->alloc_small(reinterpret_cast<j_common_ptr>(&reader), JPOOL_PERMANENT, sizeof(jpeg_source_mgr));
    reader.client_data = &reported;
    jpeg_read_header(&reader, TRUE);
    jpeg_destroy_decompress(&reader);
    check(source != nullptr && reported, "libjpeg: the reader's error handler is called");
}

void checkPresent()
{
    CURLM* multi = curl_multi_init();
    check(multi != nullptr, "libcurl: a multi handle");
    if (multi != nullptr)
        curl_multi_cleanup(multi);
    check(contains(curl_version_info(CURLVERSION_NOW)->version, "."), std::string("libcurl: version ") + curl_version_info(CURLVERSION_NOW)->version);
    check(mpg123_init() == MPG123_OK, "libmpg123: starts");
    int code = MPG123_ERR;
    mpg123_handle* decoder = mpg123_new(nullptr, &code);
    check(decoder != nullptr && mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) == MPG123_OK, "libmpg123: a decoder takes a parameter");
    mpg123_delete(decoder);
    jpeg_decompress_struct reader;
    jpeg_error_mgr errors;
    setUpErrors(errors);
    reader.err = &errors;
    jpeg_create_decompress(&reader);
    check(reader.mem != nullptr && reader.global_state != 0, "libjpeg: a real reader");
    jpeg_destroy_decompress(&reader);
    for (const char* name : {"libcurl.so.4", "libmpg123.so.0", "libjpeg.so.62"})
        check(logLinesWith(std::string("info: system library ") + name + " loaded") == 1, std::string("the log says ") + name + " was loaded");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "--expect-missing")
        checkMissing();
    else if (mode == "--expect-present")
        checkPresent();
    else {
        std::fprintf(stderr, "usage: %s --expect-present|--expect-missing\n", argv[0]);
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
