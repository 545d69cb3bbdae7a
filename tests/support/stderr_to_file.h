// Standard error redirected to a file for a test: file descriptor 2, and with it the standard
// error stream and (on Windows) the process's standard error handle, point at the file for the
// object's life. Whatever probes standard error meanwhile finds a file, not a console.
#pragma once

#include <filesystem>

namespace vdm::test {

class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& path);
    ~StderrToFile();
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_ = -1;
};

}  // namespace vdm::test
