// Loads the processing engine library by its file name and binds its functions.
#pragma once

#include <string>

namespace tolvix::helper {

class CDynLoader {
public:
    CDynLoader() = default;
    virtual ~CDynLoader();
    CDynLoader(const CDynLoader&) = delete;
    CDynLoader& operator=(const CDynLoader&) = delete;

    // true when the library was found and every function it must export was bound.
    bool Load(const std::string& file);
    bool IsLoaded() const;

private:
    bool loaded_ = false;
};

}  // namespace tolvix::helper
