// libjpeg for JUCE's JPEG image format, opened at run time: distributions name it differently
// (libjpeg.so.62 on Debian and Fedora, libjpeg.so.8 on Ubuntu and Arch, with another ABI), and Debian's
// static archive cannot go into a shared object. The plug-in draws its page from PNG frames and decodes no
// JPEG itself, so without the library JUCE's JPEG reader finds every file unreadable (its error handler
// is called, as for a corrupt file) and its writer writes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "LazyLibrary.h"

namespace {

korvex::package::LazyLibrary jpeg("libjpeg.so.62", "JPEG images can be neither read nor written");

// Without the library: the one allocation JUCE's reader makes on the object (its source manager),
// from a block of this thread's own.
void* allocateSmall(j_common_ptr, int, std::size_t size)
{
    alignas(std::max_align_t) static thread_local unsigned char block[512];
    return size <= sizeof block ? block : nullptr;
}

jpeg_memory_mgr& missingMemoryManager()
{
    static jpeg_memory_mgr manager = [] {
        jpeg_memory_mgr m {};
        m.alloc_small = allocateSmall;
        return m;
    }();
    return manager;
}

void reportMissing(j_common_ptr object)
{
    if (object->err != nullptr && object->err->error_exit != nullptr)
        object->err->error_exit(object);
}

}  // namespace

#define KORVEX_JPEG(name) static const auto real = KORVEX_LAZY_FUNCTION(jpeg, name)

extern "C" {

void jpeg_CreateDecompress(j_decompress_ptr object, int version, std::size_t size)
{
    KORVEX_JPEG(jpeg_CreateDecompress);
    if (real != nullptr)
        return real(object, version, size);
    // As the library starts: everything zero but the caller's error handler.
    jpeg_error_mgr* const errors = object->err;
    std::memset(static_cast<void*>(object), 0, std::min(size, sizeof *object));
    object->err = errors;
    object->mem = &missingMemoryManager();
    object->is_decompressor = TRUE;
}

void jpeg_destroy_decompress(j_decompress_ptr object)
{
    KORVEX_JPEG(jpeg_destroy_decompress);
    if (real != nullptr)
        real(object);
}

int jpeg_read_header(j_decompress_ptr object, boolean requireImage)
{
    KORVEX_JPEG(jpeg_read_header);
    if (real != nullptr)
        return real(object, requireImage);
    reportMissing(reinterpret_cast<j_common_ptr>(object));
    return JPEG_SUSPENDED;
}

void jpeg_calc_output_dimensions(j_decompress_ptr object)
{
    KORVEX_JPEG(jpeg_calc_output_dimensions);
    if (real != nullptr)
        real(object);
}

boolean jpeg_start_decompress(j_decompress_ptr object)
{
    KORVEX_JPEG(jpeg_start_decompress);
    return real != nullptr ? real(object) : FALSE;
}

JDIMENSION jpeg_read_scanlines(j_decompress_ptr object, JSAMPARRAY lines, JDIMENSION count)
{
    KORVEX_JPEG(jpeg_read_scanlines);
    return real != nullptr ? real(object, lines, count) : 0;
}

boolean jpeg_finish_decompress(j_decompress_ptr object)
{
    KORVEX_JPEG(jpeg_finish_decompress);
    return real != nullptr ? real(object) : FALSE;
}

boolean jpeg_resync_to_restart(j_decompress_ptr object, int desired)
{
    KORVEX_JPEG(jpeg_resync_to_restart);
    return real != nullptr ? real(object, desired) : FALSE;
}

void jpeg_CreateCompress(j_compress_ptr object, int version, std::size_t size)
{
    KORVEX_JPEG(jpeg_CreateCompress);
    if (real != nullptr)
        real(object, version, size);
}

void jpeg_destroy_compress(j_compress_ptr object)
{
    KORVEX_JPEG(jpeg_destroy_compress);
    if (real != nullptr)
        real(object);
}

void jpeg_set_defaults(j_compress_ptr object)
{
    KORVEX_JPEG(jpeg_set_defaults);
    if (real != nullptr)
        real(object);
}

void jpeg_set_quality(j_compress_ptr object, int quality, boolean baseline)
{
    KORVEX_JPEG(jpeg_set_quality);
    if (real != nullptr)
        real(object, quality, baseline);
}

void jpeg_start_compress(j_compress_ptr object, boolean allTables)
{
    KORVEX_JPEG(jpeg_start_compress);
    if (real != nullptr)
        real(object, allTables);
}

JDIMENSION jpeg_write_scanlines(j_compress_ptr object, JSAMPARRAY lines, JDIMENSION count)
{
    KORVEX_JPEG(jpeg_write_scanlines);
    return real != nullptr ? real(object, lines, count) : count;
}

void jpeg_finish_compress(j_compress_ptr object)
{
    KORVEX_JPEG(jpeg_finish_compress);
    if (real != nullptr)
        real(object);
}

}  // extern "C"
