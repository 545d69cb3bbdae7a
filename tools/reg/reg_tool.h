// vdm-reg: a small registry command for administrators and tests, with the syntax and output
// layout of Windows' reg command (query, add, delete). It never asks: where reg would ask before
// overwriting or deleting, it refuses unless /f is given.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace vdm::reg {

// Runs one command line (word 0 is the program name, texts UTF-8); returns the exit code: 0 on
// success, 1 with an "ERROR: ..." line on `err` otherwise.
int RunRegTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace vdm::reg
