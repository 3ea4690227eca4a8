#pragma once

// Text helpers of the Win32 facilities. Private to platform/win32: it includes <windows.h>.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace pemble::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// Surrounding white space removed, as the system classifies characters (C1_SPACE).
std::wstring strip_spaces(std::wstring_view text);

// Equal after the system's case mapping (ordinal, case-insensitive).
bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b);

// The file name of a process's executable image, or the empty text when it cannot be found out.
std::wstring _process_image_name(DWORD process_id);

}  // namespace pemble::win32
