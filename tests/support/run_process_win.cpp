#include "tests/support/run_process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/core/text.h"
#include "platform/core/unique_handle.h"

namespace vdm::test {

namespace {

using platform::ToUtf16;
using platform::UniqueHandle;

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// An anonymous pipe: what is written to the second end is read from the first.
std::pair<UniqueHandle, UniqueHandle> CreatePipeEnds() {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) Fail("CreatePipe");
    return {UniqueHandle(readEnd), UniqueHandle(writeEnd)};
}

// How the C runtime splits a command line: backslashes are literal except before a quote, where
// each pair becomes one backslash and an odd one escapes the quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        if (character == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += character;
    }
    line.append(backslashes * 2, L'\\');  // the closing quote follows
    line += L'"';
}

// The program name (argument 0) is read up to the next quote or blank with no escapes at all.
void AppendProgramName(std::wstring& line, const std::wstring& name) {
    if (!name.empty() && name.find_first_of(L" \t") == std::wstring::npos) {
        line += name;
    } else {
        line += L'"' + name + L'"';
    }
}

std::wstring QuotedCommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line;
    AppendProgramName(line, arguments.empty() ? program.wstring() : ToUtf16(arguments.front()));
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        line += L' ';
        AppendQuoted(line, ToUtf16(arguments[index]));
    }
    return line;
}

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const {
        return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                    static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// The current environment with the overrides applied, as the block CreateProcessW takes: entries
// sorted by name without regard to case, each ending in a null, the block in another. Hidden
// entries ("=C:=C:\dir") start with '=' and keep it in their name.
std::wstring EnvironmentBlock(const ProcessOptions& options) {
    std::map<std::wstring, std::wstring, CaseInsensitiveLess> entries;
    wchar_t* current = GetEnvironmentStringsW();
    if (current == nullptr) Fail("GetEnvironmentStringsW");
    for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const std::size_t separator = text.find(L'=', 1);
        entries[text.substr(0, separator)] = text;
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : options.environment) {
        const std::wstring wideName = ToUtf16(name);
        entries.erase(wideName);
        if (value) entries[wideName] = wideName + L"=" + ToUtf16(*value);
    }
    std::wstring block;
    for (const auto& [name, text] : entries) {
        block += text;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// What the readers have read so far, shared with the waiting thread.
struct Captured {
    std::mutex lock;
    std::string out;
    std::string err;
};

void Drain(HANDLE pipe, Captured& captured, std::string Captured::*into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard lock(captured.lock);
        (captured.*into).append(buffer, got);
    }
}

// A handle is inherited by every process created while it is inheritable, so the window in which
// the child's pipe ends are inheritable is closed to other threads of this process.
std::mutex& SpawnMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto [outRead, outWrite] = CreatePipeEnds();
    auto [errRead, errWrite] = CreatePipeEnds();
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr));

    std::wstring commandLine = QuotedCommandLine(program, arguments);
    std::wstring environment = EnvironmentBlock(options);
    const std::wstring workingDirectory = options.workingDirectory.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION process{};
    {
        std::lock_guard lock(SpawnMutex());
        SetHandleInformation(outWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(errWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        const auto create = [&] {
            return CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                  workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &process);
        };
        BOOL created = create();
        // Wine now and then fails a start with "internal error" when the machine is busy (its
        // new process did not report in time); the same start a moment later succeeds.
        for (int retry = 0; !created && GetLastError() == ERROR_INTERNAL_ERROR && retry < 3; ++retry) {
            Sleep(200);
            created = create();
        }
        if (!created) Fail("CreateProcessW");
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    outWrite.Reset();
    errWrite.Reset();
    input.Reset();

    Captured captured;
    std::thread outReader(Drain, outRead.Get(), std::ref(captured), &Captured::out);
    std::thread errReader(Drain, errRead.Get(), std::ref(captured), &Captured::err);

    const auto printed = [&] {
        std::lock_guard lock(captured.lock);
        return captured.out.find(options.stopAfterOutput) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool inTime = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a text to stop at, look at the output every 20 ms.
        const auto wait = options.stopAfterOutput.empty() ? left : std::min(left, std::chrono::milliseconds(20));
        const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INFINITE - 1);
        if (WaitForSingleObject(processHandle.Get(), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0) {
            inTime = true;
            break;
        }
        if (left.count() <= 0 || (!options.stopAfterOutput.empty() && printed())) break;
    }
    if (!inTime) {
        TerminateProcess(processHandle.Get(), 1);
        WaitForSingleObject(processHandle.Get(), INFINITE);
    }
    outReader.join();
    errReader.join();
    ProcessResult result;
    result.out = std::move(captured.out);
    result.err = std::move(captured.err);
    DWORD exitCode = 0;
    result.exitCode = inTime && GetExitCodeProcess(processHandle.Get(), &exitCode) ? static_cast<int>(exitCode) : -1;
    return result;
}

}  // namespace vdm::test
