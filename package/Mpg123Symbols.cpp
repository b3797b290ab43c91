// libmpg123 for MP3 files, opened at run time. Debian ships it only as a shared library, and under the
// LGPL a module that loads it leaves users free to use their own. Without it the decoder cannot start
// and an MP3 load fails with "the MP3 decoder cannot start: libmpg123.so.0 is not installed: ...".

#include <mpg123.h>

#include "LazyLibrary.h"

#include <string>

namespace {

korvex::package::LazyLibrary mpg123("libmpg123.so.0", "MP3 files cannot be decoded");

}  // namespace

#define KORVEX_MPG123(name) static const auto real = KORVEX_LAZY_FUNCTION(mpg123, name)

extern "C" {

int mpg123_init(void)
{
    KORVEX_MPG123(mpg123_init);
    return real != nullptr ? real() : MPG123_ERR;
}

mpg123_handle* mpg123_new(const char* decoder, int* error)
{
    KORVEX_MPG123(mpg123_new);
    if (real != nullptr)
        return real(decoder, error);
    if (error != nullptr)
        *error = MPG123_ERR;
    return nullptr;
}

void mpg123_delete(mpg123_handle* handle)
{
    KORVEX_MPG123(mpg123_delete);
    if (real != nullptr)
        real(handle);
}

const char* mpg123_plain_strerror(int error)
{
    KORVEX_MPG123(mpg123_plain_strerror);
    if (real != nullptr)
        return real(error);
    static const std::string missing = mpg123.missingText();
    return missing.c_str();
}

const char* mpg123_strerror(mpg123_handle* handle)
{
    KORVEX_MPG123(mpg123_strerror);
    return real != nullptr ? real(handle) : mpg123_plain_strerror(MPG123_ERR);
}

// The header maps mpg123_param to this name; releases before it have only mpg123_param, with the same
// arguments.
int mpg123_param2(mpg123_handle* handle, int type, long value, double fvalue)
{
    using Param = int (*)(mpg123_handle*, int, long, double);
    static const auto real = [] {
        auto found = reinterpret_cast<Param>(mpg123.find("mpg123_param2"));
        return found != nullptr ? found : reinterpret_cast<Param>(mpg123.find("mpg123_param"));
    }();
    return real != nullptr ? real(handle, type, value, fvalue) : MPG123_ERR;
}

int mpg123_format_none(mpg123_handle* handle)
{
    KORVEX_MPG123(mpg123_format_none);
    return real != nullptr ? real(handle) : MPG123_ERR;
}

int mpg123_format(mpg123_handle* handle, long rate, int channels, int encodings)
{
    KORVEX_MPG123(mpg123_format);
    return real != nullptr ? real(handle, rate, channels, encodings) : MPG123_ERR;
}

int mpg123_replace_reader_handle(mpg123_handle* handle, mpg123_ssize_t (*read)(void*, void*, size_t), off_t (*seek)(void*, off_t, int),
                                 void (*cleanup)(void*))
{
    KORVEX_MPG123(mpg123_replace_reader_handle);
    return real != nullptr ? real(handle, read, seek, cleanup) : MPG123_ERR;
}

int mpg123_open_handle(mpg123_handle* handle, void* source)
{
    KORVEX_MPG123(mpg123_open_handle);
    return real != nullptr ? real(handle, source) : MPG123_ERR;
}

int mpg123_scan(mpg123_handle* handle)
{
    KORVEX_MPG123(mpg123_scan);
    return real != nullptr ? real(handle) : MPG123_ERR;
}

int mpg123_getformat(mpg123_handle* handle, long* rate, int* channels, int* encoding)
{
    KORVEX_MPG123(mpg123_getformat);
    return real != nullptr ? real(handle, rate, channels, encoding) : MPG123_ERR;
}

off_t mpg123_length(mpg123_handle* handle)
{
    KORVEX_MPG123(mpg123_length);
    return real != nullptr ? real(handle) : off_t {MPG123_ERR};
}

int mpg123_decode_frame(mpg123_handle* handle, off_t* frame, unsigned char** audio, size_t* bytes)
{
    KORVEX_MPG123(mpg123_decode_frame);
    return real != nullptr ? real(handle, frame, audio, bytes) : MPG123_ERR;
}

}  // extern "C"
