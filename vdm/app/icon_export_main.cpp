// vdm-icon-export FOLDER SIZE...: writes the manager's icon as FOLDER/<size>x<size>/apps/vdm-manager.png
// for each size, the icon theme's layout, for the installed system (the program itself draws its
// icons and needs no files). A build tool: not installed.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "vdm/app/app_icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: vdm-icon-export FOLDER SIZE...\n", stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (int index = 2; index < argc; ++index) {
        const std::string_view text = argv[index];
        int size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error != std::errc{} || end != text.data() + text.size() || size <= 0 || size > 1024) {
            std::fprintf(stderr, "vdm-icon-export: not a size: %s\n", argv[index]);
            return 2;
        }
        const std::string sizeName = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = root / sizeName / "apps";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        if (const auto written = vdm::app::WriteIconPng(folder, size); !written) {
            std::fprintf(stderr, "vdm-icon-export: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
