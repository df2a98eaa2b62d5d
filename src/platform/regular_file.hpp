// A regular file opened for reading without ever waiting: a named pipe (or a name that turns
// into one) is never opened as if it were a file.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "platform/fd.hpp"

namespace vantrel::platform {

struct Opened {
    Fd fd;                // open only for a regular file
    struct stat st {};    // of the open file, else of what the first look found
    int error = 0;        // errno when the path could not be looked at or opened
    bool looked = false;  // the first look (stat) succeeded; `error`, if any, is the open's
    bool not_regular = false;
};

// A regular file opened for reading. Anything else is not opened at all, and the open itself
// never blocks (a named pipe would wait for a writer); the type is checked again on the open
// file, so a pipe put in place after the first look is not read either. With `open` false only
// the first look is taken (`st` filled, no descriptor).
Opened open_regular(const std::filesystem::path& path, bool open = true);

}  // namespace vantrel::platform
