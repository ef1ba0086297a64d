#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

// UTF-8 <-> UTF-16 at the system boundary; every Windows call here takes wide text.
namespace velmora::platform::win32 {

// UTF-16 from UTF-8; ill-formed input is replaced by U+FFFD first.
std::wstring widen(std::string_view utf8);
// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The error of the last failed call as a result.
std::unexpected<std::string> last_error();

}  // namespace velmora::platform::win32
