// The manager's product constants: built into the program, handed by value from the main flow to
// the HTTP server and the bridge. Only Title is filled at run time (by the entry).
#pragma once

#include <string>

namespace vdm::app {

// Level-meter settings of the pages (dB); an empty Channels means the meter's default layout.
struct VuInOut {
    std::string Channels;
    int Min = -60;
    int Max = 0;
    int StepMinor = 15;
    int StepMajor = 30;
    int InValueWarnth = -12;
};

struct ProductInfo {
    std::string Product = "QUORVANE.CL";
    std::string ProductName = "QUORVANE.CL VDM";
    std::string Title;
    std::string ServiceName = "TOLVIX QUORVANE.CL drv";
    // Relative to the current folder, as the installer lays the programs out side by side.
    std::string ServiceTool = "./vdm-service.exe";
    std::string LogName = "QUORVANE.CL.drv";
    std::string Version = "2.0.0";
    int PortBase = 42000;
    ::vdm::app::VuInOut VuInOut;
    bool Stream = false;
    bool Kantar = false;
};

// The built-in record, Title still empty.
inline ProductInfo BuiltInProductInfo() { return {}; }

}  // namespace vdm::app
