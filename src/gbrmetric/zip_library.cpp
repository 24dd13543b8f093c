#include "gbrmetric/zip_library.h"

#include <dlfcn.h>

#ifndef GBRMETRIC_LIBZIP
#error "GBRMETRIC_LIBZIP names the libzip to load (its soname), set by CMake"
#endif

const ZipLibrary *zip_library(std::string &why)
{
    static ZipLibrary calls;
    static const ZipLibrary *loaded = nullptr;
    static std::string failed;
    if (loaded || !failed.empty()) {
        why = failed;
        return loaded;
    }
    // Kept open for the rest of the run: the pointers are into it.
    void *lib = dlopen(GBRMETRIC_LIBZIP, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *e = dlerror();
        failed = e ? e : "cannot load " GBRMETRIC_LIBZIP;
        why = failed;
        return nullptr;
    }
#define GBRMETRIC_ZIP_LOOKUP(name)                                                                 \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(lib, #name));                        \
    if (!calls.name) {                                                                             \
        failed = GBRMETRIC_LIBZIP " has no " #name;                                                \
        why = failed;                                                                              \
        return nullptr;                                                                            \
    }
    GBRMETRIC_ZIP_CALLS(GBRMETRIC_ZIP_LOOKUP)
#undef GBRMETRIC_ZIP_LOOKUP
    loaded = &calls;
    return loaded;
}
