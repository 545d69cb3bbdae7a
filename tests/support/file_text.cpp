/*
 * Copies a file's stream buffer into a string, in binary mode so line ends stay untouched.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

namespace vdm::test {

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vdm::test
