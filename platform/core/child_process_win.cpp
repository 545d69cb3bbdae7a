#include "platform/core/child_process.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/core/text.h"
#include "platform/core/thread_start.h"
#include "platform/core/unique_handle.h"

namespace vdm::platform {

namespace {

SystemError LastError() { return static_cast<std::int32_t>(GetLastError()); }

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
        line.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += character;
    }
    line.append(backslashes * 2, L'\\');  // the closing quote follows
    line += L'"';
}

// Argument 0 is read up to the next quote (or blank) with no escapes: a path never holds a quote.
std::wstring CommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line = L'"' + program.wstring() + L'"';
    for (const std::string& argument : arguments) {
        line += L' ';
        AppendQuoted(line, ToUtf16(argument));
    }
    return line;
}

// The read end stays with us; the write end is inheritable, for the child.
SystemError MakePipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inheritable, 0)) return LastError();
    readEnd.Reset(reading);
    writeEnd.Reset(writing);
    if (!SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0)) return LastError();
    return kErrorSuccess;
}

void Drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

// The attribute list that limits what the child inherits to the handles named, so children that
// other threads start at the same time never hold our pipes open.
class InheritedHandles {
public:
    SystemError Init(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return LastError();
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return LastError();
        }
        return kErrorSuccess;
    }
    ~InheritedHandles() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

SystemResult<ChildProcessOutcome> RunChildProcess(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildProcessOptions& options) {
    UniqueHandle outRead, outWrite, errRead, errWrite;
    if (const SystemError made = MakePipe(outRead, outWrite); made.failed()) return std::unexpected(made);
    if (const SystemError made = MakePipe(errRead, errWrite); made.failed()) return std::unexpected(made);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
    if (!input) return std::unexpected(LastError());

    InheritedHandles inherited;
    if (const SystemError init = inherited.Init({input.Get(), outWrite.Get(), errWrite.Get()}); init.failed()) {
        return std::unexpected(init);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = outWrite.Get();
    startup.StartupInfo.hStdError = errWrite.Get();
    startup.lpAttributeList = inherited.Get();

    std::wstring commandLine = CommandLine(program, arguments);
    const std::wstring applicationName = program.wstring();
    const std::wstring workingFolder = options.workingFolder.wstring();
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (options.window == ChildWindow::hidden ? CREATE_NO_WINDOW : 0);
    PROCESS_INFORMATION process{};
    // The application name is given: the system neither searches for the program nor splits it
    // from the command line.
    if (!CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup.StartupInfo, &process)) {
        return std::unexpected(LastError());
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    outWrite.Reset();
    errWrite.Reset();
    input.Reset();

    ChildProcessOutcome outcome;
    const HANDLE errPipe = errRead.Get();
    Thread errReader([errPipe, &outcome] { Drain(errPipe, outcome.standardError); });
    Drain(outRead.Get(), outcome.standardOutput);
    errReader.Join();
    WaitForSingleObject(processHandle.Get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.Get(), &exitCode)) return std::unexpected(LastError());
    outcome.exitCode = static_cast<int>(exitCode);
    return outcome;
}

}  // namespace vdm::platform
