// Writes an LV2 bundle's Turtle files (manifest.ttl, dsp.ttl, ui.ttl) next to its module. The build runs
// it after every link of the module, as JUCE's juce_lv2_helper:
//
//   juce_lv2_helper BUNDLE/Korvex.so
//
// The module describes itself through JUCE's turtle-recall extension, which creates a processor and an
// editor to do so. That editor must neither start a browser nor write into the user's home, so the
// module runs here with a throw-away HOME and TMPDIR (removed afterwards) and no process can be started:
// this executable exports its own posix_spawn, which comes before the C library's for the module.

#include <lv2/core/lv2.h>

#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

extern "C" int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[])
{
    return ENOENT;
}

namespace {

// JUCE's private extension: one function that writes the three files beside the module it is given.
constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";
struct TurtleRecall {
    int (*writeFiles)(const char* modulePath);
};

int describe(const char* modulePath)
{
    void* module = ::dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "juce_lv2_helper: %s\n", ::dlerror());
        return 1;
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
    const auto* recall = descriptor != nullptr && descriptor->extension_data != nullptr
        ? static_cast<const TurtleRecall*>(descriptor->extension_data(turtleRecallUri))
        : nullptr;
    if (recall == nullptr || recall->writeFiles == nullptr) {
        std::fprintf(stderr, "juce_lv2_helper: %s cannot describe itself\n", modulePath);
        return 1;
    }
    // The module stays loaded: JUCE's static objects in it are destroyed at exit, as in a host.
    return recall->writeFiles(modulePath);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: juce_lv2_helper MODULE.so\n");
        return 2;
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "korvex-lv2-describe-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::perror("juce_lv2_helper: mkdtemp");
        return 1;
    }
    ::setenv("HOME", scratch.c_str(), 1);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const int status = describe(std::filesystem::absolute(argv[1]).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
