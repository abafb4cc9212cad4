// The failure of a port or printer setup step, with the Win32 error code
// the step ended on.
#pragma once

#include "Platform/Win32.h"

#include <exception>

namespace PortMonitorUtilities {

class PortMonitorException : public std::exception {
public:
    explicit PortMonitorException(DWORD code) noexcept : code_(code), cause_(code) {}
    // A step that ends on a fixed code (31) keeps the system's own error
    // too, for a caller that tells a person why.
    PortMonitorException(DWORD code, DWORD cause) noexcept : code_(code), cause_(cause) {}
    const char* what() const noexcept override { return "Port Monitor Exception"; }
    DWORD Code() const noexcept { return code_; }
    DWORD Cause() const noexcept { return cause_; }

private:
    DWORD code_;
    DWORD cause_;
};

}  // namespace PortMonitorUtilities
