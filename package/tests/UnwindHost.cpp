// Loads UnwindModule.cpp's module and has it throw and catch an exception inside itself.
//
//   korvex_package_unwind MODULE.so     exit status 0 when the exception was caught

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("korvex_package_unwind: %s\n", ::dlerror());
        return 1;
    }
    const auto throwAndCatch = reinterpret_cast<int (*)(int)>(::dlsym(module, "throwAndCatch"));
    if (throwAndCatch == nullptr) {
        std::printf("korvex_package_unwind: the module does not export throwAndCatch\n");
        return 1;
    }
    const int result = throwAndCatch(4711);
    std::printf("korvex_package_unwind: %s\n", result == 4711 ? "caught inside the module" : "wrong value");
    return result == 4711 ? 0 : 1;
}
