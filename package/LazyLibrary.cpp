#include "LazyLibrary.h"

#include <support/Logger.h>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace korvex::package {

namespace {

// soname -> handle (nullptr when it could not be opened). Opened once per process and never closed:
// the functions stay in use until the module is unloaded.
std::mutex& openedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, void*>& opened()
{
    static std::map<std::string, void*> handles;
    return handles;
}

}  // namespace

void* LazyLibrary::open()
{
    const std::lock_guard lock(openedMutex());
    auto& handles = opened();
    if (const auto found = handles.find(soname); found != handles.end())
        return found->second;
    // RTLD_LOCAL: its symbols stay out of the host's global scope.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        logging::info(std::string("system library ") + soname + " loaded");
    } else {
        const char* why = ::dlerror();
        logging::warn(missingText() + " (" + (why != nullptr ? why : "no reason given") + ")");
    }
    handles.emplace(soname, handle);
    return handle;
}

void* LazyLibrary::find(const char* name)
{
    void* handle = open();
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

bool LazyLibrary::isAvailable()
{
    return open() != nullptr;
}

std::string LazyLibrary::missingText() const
{
    return std::string(soname) + " is not installed: " + withoutIt;
}

}  // namespace korvex::package
