// libzip, loaded when the first zip is met rather than at every start:
// with the libraries it needs (libcrypto's relocations most of all) it is
// about a third of the time gbrmetric takes on a small plain file.
#pragma once

#include <string>
#include <zip.h>

// The libzip calls zip_package.cpp makes, each as declared in zip.h.
#define GBRMETRIC_ZIP_CALLS(X)                                                                     \
    X(zip_close)                                                                                   \
    X(zip_discard)                                                                                 \
    X(zip_error_fini)                                                                              \
    X(zip_error_init)                                                                              \
    X(zip_error_set)                                                                               \
    X(zip_error_strerror)                                                                          \
    X(zip_error_to_data)                                                                           \
    X(zip_fclose)                                                                                  \
    X(zip_file_replace)                                                                            \
    X(zip_file_set_mtime)                                                                          \
    X(zip_file_strerror)                                                                           \
    X(zip_fopen_index)                                                                             \
    X(zip_fread)                                                                                   \
    X(zip_get_name)                                                                                \
    X(zip_get_num_entries)                                                                         \
    X(zip_open_from_source)                                                                        \
    X(zip_set_file_compression)                                                                    \
    X(zip_source_free)                                                                             \
    X(zip_source_function_create)                                                                  \
    X(zip_source_make_command_bitmap)                                                              \
    X(zip_source_seek_compute_offset)                                                              \
    X(zip_stat_index)                                                                              \
    X(zip_stat_init)                                                                               \
    X(zip_strerror)

struct ZipLibrary {
#define GBRMETRIC_ZIP_POINTER(name) decltype(&::name) name;
    GBRMETRIC_ZIP_CALLS(GBRMETRIC_ZIP_POINTER)
#undef GBRMETRIC_ZIP_POINTER
};

// The library, loaded on the first call; nullptr, with the loader's
// reason in `why`, when it cannot be.
const ZipLibrary *zip_library(std::string &why);
