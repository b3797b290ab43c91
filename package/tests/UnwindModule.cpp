// A module linked as the package's is (static libstdc++ and libgcc, GlibcCompat.cpp, one export), whose
// only function throws and catches: the unwinder must find this module's tables through the
// _dl_find_object of GlibcCompat.cpp, or the throw ends the process.

#include <stdexcept>
#include <string>

extern "C" __attribute__((visibility("default"))) int throwAndCatch(int value)
{
    try {
        throw std::runtime_error(std::to_string(value));
    } catch (const std::exception& caught) {
        return std::stoi(caught.what());
    }
}
