/*
 * Puts a file in place of descriptor 2 and restores a saved duplicate at the end, so nested
 * objects must end in reverse order of creation.
 */
#include "tests/support/stderr_to_file.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vdm::test {

StderrToFile::StderrToFile(const std::filesystem::path& path) {
    // Text still buffered belongs to the old target, so it goes out before the switch.
    std::fflush(stderr);
#ifdef _WIN32
    const int file = _open(path.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    saved_ = _dup(2);
    _dup2(file, 2);
    _close(file);
#else
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_ = dup(2);
    dup2(file, 2);
    close(file);
#endif
}

StderrToFile::~StderrToFile() {
    std::fflush(stderr);
#ifdef _WIN32
    _dup2(saved_, 2);
    _close(saved_);
#else
    dup2(saved_, 2);
    close(saved_);
#endif
}

}  // namespace vdm::test
