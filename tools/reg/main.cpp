// The process entry of vdm-reg: the arguments as UTF-8, then the tool.
#include <iostream>
#include <string>
#include <vector>

#include "tools/reg/reg_tool.h"

#ifdef _WIN32
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);  // the tool writes UTF-8
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 1 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(size > 1 ? static_cast<std::size_t>(size - 1) : 0);  // the terminating null
        arguments.push_back(std::move(argument));
    }
    return vdm::reg::RunRegTool(arguments, std::cout, std::cerr);
}

#else

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return vdm::reg::RunRegTool(arguments, std::cout, std::cerr);
}

#endif
