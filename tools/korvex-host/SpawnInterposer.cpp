// posix_spawn as every module loaded into korvex-host sees it: the executable exports this definition
// (linked with --export-dynamic-symbol=posix_spawn), so it comes before the C library's in the lookup of
// the plug-in's undefined symbols. It changes nothing but one kind of launch: a browser started with a
// debugging pipe, while the harness has a relay set up (see DevToolsRelay.h). Compiled into each
// executable that hosts the plug-in; a static library would leave it out.

#include "DevToolsRelay.h"

#include <dlfcn.h>
#include <spawn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::host {

namespace {

struct RelayRoute {
    std::mutex mutex;
    std::string executable;  // guarded by mutex
    std::string socketPath;  // guarded by mutex; empty: no relay
};

RelayRoute& relayRoute()
{
    static RelayRoute route;
    return route;
}

bool launchesBrowserWithDebuggingPipe(char* const argv[])
{
    if (argv == nullptr)
        return false;
    for (std::size_t i = 1; argv[i] != nullptr; ++i)
        if (std::strcmp(argv[i], "--remote-debugging-pipe") == 0)
            return true;
    return false;
}

}  // namespace

void routeBrowserLaunchesThroughRelay(const std::string& relayExecutable, const std::string& socketPath)
{
    auto& route = relayRoute();
    const std::lock_guard lock(route.mutex);
    route.executable = relayExecutable;
    route.socketPath = socketPath;
}

}  // namespace korvex::host

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                           char* const argv[], char* const envp[])
{
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[]);
    static const auto librarySpawn = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawn"));
    if (librarySpawn == nullptr)
        return ENOSYS;

    std::string executable, socketPath;
    {
        auto& route = korvex::host::relayRoute();
        const std::lock_guard lock(route.mutex);
        executable = route.executable;
        socketPath = route.socketPath;
    }
    if (socketPath.empty() || ! korvex::host::launchesBrowserWithDebuggingPipe(argv))
        return librarySpawn(pid, path, actions, attributes, argv, envp);

    // The relay gets the plug-in's descriptors, group and signal settings; it starts the browser itself.
    std::vector<char*> relayArguments {executable.data(), const_cast<char*>(korvex::host::devToolsRelayFlag), socketPath.data(),
                                       const_cast<char*>(path)};
    for (std::size_t i = 1; argv[i] != nullptr; ++i)
        relayArguments.push_back(argv[i]);
    relayArguments.push_back(nullptr);
    return librarySpawn(pid, executable.c_str(), actions, attributes, relayArguments.data(), envp);
}
