// The libarchive functions that the update install and the signal-cli install call,
// forwarded to libarchive opened at the first call: it and the compression libraries it
// needs are not loaded by a start that installs nothing.
#include <archive.h>
#include <archive_entry.h>

#include "util/lazy_library.hpp"

namespace {

// The library object is a function-local static, so it is constructed when a forwarder first asks
// for it, and C++ runs that construction once even if threads race. The forwarders below all share
// this one object.
vantrel::util::LazyLibrary& archive_library() {
    static vantrel::util::LazyLibrary lib({"libarchive.so.13"});
    return lib;
}

}  // namespace

// A forwarder must reach libarchive through this macro. A plain call such as archive_read_free(a0)
// inside archive_read_free would name the forwarder itself and recurse without end.
#define LAZY(fn) VANTREL_LAZY_FN(archive_library(), fn)

// Hidden from the dynamic symbol table: the libraries the window loads (GTK and the rest)
// call the real functions, not these.
#pragma GCC visibility push(hidden)
extern "C" {

// The signatures here must match the libarchive headers included above: with C linkage, a
// definition whose types differ from the header's declaration does not compile. A libarchive
// function without a forwarder here does not take the lazy path.
mode_t archive_entry_filetype(struct archive_entry* a0) {
    return LAZY(archive_entry_filetype)(a0);
}
// The result is null when the entry is not a hard link, so callers have to test it before use.
const char* archive_entry_hardlink(struct archive_entry* a0) {
    return LAZY(archive_entry_hardlink)(a0);
}
const char* archive_entry_pathname(struct archive_entry* a0) {
    return LAZY(archive_entry_pathname)(a0);
}
mode_t archive_entry_perm(struct archive_entry* a0) {
    return LAZY(archive_entry_perm)(a0);
}
void archive_entry_set_hardlink(struct archive_entry* a0, const char* a1) {
    LAZY(archive_entry_set_hardlink)(a0, a1);
}
void archive_entry_set_pathname(struct archive_entry* a0, const char* a1) {
    LAZY(archive_entry_set_pathname)(a0, a1);
}
void archive_entry_set_perm(struct archive_entry* a0, mode_t a1) {
    LAZY(archive_entry_set_perm)(a0, a1);
}
la_int64_t archive_entry_size(struct archive_entry* a0) {
    return LAZY(archive_entry_size)(a0);
}
const char* archive_entry_symlink(struct archive_entry* a0) {
    return LAZY(archive_entry_symlink)(a0);
}
// The text belongs to the archive handle, so it must be copied before the handle is freed.
const char* archive_error_string(struct archive* a0) {
    return LAZY(archive_error_string)(a0);
}
la_ssize_t archive_read_data(struct archive* a0, void* a1, size_t a2) {
    return LAZY(archive_read_data)(a0, a1, a2);
}
// The block handed back lies in libarchive's own buffer and holds only until the next read from
// the same archive.
int archive_read_data_block(struct archive* a0, const void** a1, size_t* a2, la_int64_t* a3) {
    return LAZY(archive_read_data_block)(a0, a1, a2, a3);
}
int archive_read_free(struct archive* a0) {
    return LAZY(archive_read_free)(a0);
}
struct archive* archive_read_new(void) {
    return LAZY(archive_read_new)();
}
// The entry set in a1 is owned by the reader and reused for the next header; callers neither free
// it nor keep it across calls.
int archive_read_next_header(struct archive* a0, struct archive_entry** a1) {
    return LAZY(archive_read_next_header)(a0, a1);
}
// libarchive does not close a descriptor opened this way, so the caller still owns a1 after
// archive_read_free.
int archive_read_open_fd(struct archive* a0, int a1, size_t a2) {
    return LAZY(archive_read_open_fd)(a0, a1, a2);
}
int archive_read_open_filename(struct archive* a0, const char* a1, size_t a2) {
    return LAZY(archive_read_open_filename)(a0, a1, a2);
}
int archive_read_support_filter_all(struct archive* a0) {
    return LAZY(archive_read_support_filter_all)(a0);
}
int archive_read_support_filter_gzip(struct archive* a0) {
    return LAZY(archive_read_support_filter_gzip)(a0);
}
int archive_read_support_filter_xz(struct archive* a0) {
    return LAZY(archive_read_support_filter_xz)(a0);
}
int archive_read_support_format_gnutar(struct archive* a0) {
    return LAZY(archive_read_support_format_gnutar)(a0);
}
int archive_read_support_format_tar(struct archive* a0) {
    return LAZY(archive_read_support_format_tar)(a0);
}
la_ssize_t archive_write_data_block(struct archive* a0, const void* a1, size_t a2, la_int64_t a3) {
    return LAZY(archive_write_data_block)(a0, a1, a2, a3);
}
struct archive* archive_write_disk_new(void) {
    return LAZY(archive_write_disk_new)();
}
int archive_write_disk_set_options(struct archive* a0, int a1) {
    return LAZY(archive_write_disk_set_options)(a0, a1);
}
int archive_write_disk_set_standard_lookup(struct archive* a0) {
    return LAZY(archive_write_disk_set_standard_lookup)(a0);
}
int archive_write_finish_entry(struct archive* a0) {
    return LAZY(archive_write_finish_entry)(a0);
}
int archive_write_free(struct archive* a0) {
    return LAZY(archive_write_free)(a0);
}
int archive_write_header(struct archive* a0, struct archive_entry* a1) {
    return LAZY(archive_write_header)(a0, a1);
}

}  // extern "C"
#undef LAZY
#pragma GCC visibility pop
