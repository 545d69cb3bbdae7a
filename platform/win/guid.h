// Guid <-> GUID for the Windows layer: the same 16 bytes, field by field.
#pragma once

#include <windows.h>

#include <algorithm>

#include "platform/core/guid.h"

namespace vdm::platform {

inline GUID ToWindowsGuid(const Guid& guid) {
    GUID out{};
    out.Data1 = guid.data1;
    out.Data2 = guid.data2;
    out.Data3 = guid.data3;
    std::copy(guid.data4.begin(), guid.data4.end(), out.Data4);
    return out;
}

inline Guid FromWindowsGuid(const GUID& guid) {
    Guid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.data4.begin());
    return out;
}

}  // namespace vdm::platform
