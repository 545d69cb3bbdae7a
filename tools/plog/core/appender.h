// The appender interface: where records go.
#pragma once

#include "tools/plog/core/record.h"

namespace vdm::log {

class IAppender {
public:
    virtual ~IAppender() = default;
    virtual void Write(const Record& record) = 0;
};

}  // namespace vdm::log
