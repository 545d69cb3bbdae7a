// The manager's per-user file: where the window was and how big, whether it was maximised, and
// the pages' theme and refresh rate. It lives in the user's roaming settings folder under
// "TOLVIX/<product name>/<product name>.json" and is written whole at the end of a run.
//
// Threads: one object per process, used on the UI thread only (the window's subclass and the
// bridge's functions run there); it takes no lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vdm::app {

struct WndPos {
    int Left = -1;  // negative: the system places the window
    int Top = -1;
    int Width = 1024;  // negative: the size the window was created with
    int Height = 800;
    bool Maximize = true;
    friend bool operator==(const WndPos&, const WndPos&) = default;
};

// The pages' display choices (not the registry record of the parameters managers).
struct UserParameters {
    std::string Theme;    // a theme path of the pages, such as "round_dark"; empty: the default
    int RefreshRate = 0;  // milliseconds; 0 when never chosen
    friend bool operator==(const UserParameters&, const UserParameters&) = default;
};

class FileConfig {
public:
    WndPos Main;
    UserParameters UserParam;

    // Resets Main, finds the folder (the elevated manager's is the invoking user's) and creates it
    // with its parents, then loads the JSON file, or migrates the older INI file beside it (taken,
    // deleted, saved as JSON). The error text is what the caller's FATAL "Failed to create
    // directory %v" reports.
    std::expected<void, std::string> Initialize(const std::string& productName);

    // Reads the file: unknown keys are ignored; a key that is missing or of the wrong type leaves
    // that one field as it was. An unreadable or malformed file changes nothing; the error is for
    // diagnostics only.
    std::expected<void, std::string> Load();

    // Writes the whole file at once: readers (and a crash) see the old file or the new one. Errors:
    // "failed to save configuration", "failed to load configuration file name empty".
    std::expected<void, std::string> Save() const;

    // Takes the window placement from the older INI file: section "main", keys "width", "height",
    // "left", "top" (base-10, 32-bit, not negative) and "maximize" (a boolean); whatever does not
    // qualify keeps its value. A file that does not parse changes nothing.
    void LoadOldINI(const std::filesystem::path& iniFile);

    const std::filesystem::path& FileName() const noexcept { return fileName_; }
    // For a caller that keeps the file elsewhere (and for tests); Initialize sets it.
    void SetFileName(std::filesystem::path fileName) { fileName_ = std::move(fileName); }

    // The file's text for the current values: JSON indented with one tab per level, keys in their
    // fixed order, no line feed at the end.
    std::string Encode() const;

private:
    std::filesystem::path fileName_;
};

}  // namespace vdm::app
