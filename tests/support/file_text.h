// Whole files read back, for tests and benches that check what a program wrote.
#pragma once

#include <filesystem>
#include <string>

namespace vdm::test {

// The file's bytes as they are; empty when it cannot be read.
std::string FileText(const std::filesystem::path& file);

}  // namespace vdm::test
