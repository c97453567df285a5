#pragma once
// The program's texts are 8-bit strings in code page 1250; the window system speaks UTF-8.

#include <string>

std::string Cp1250ToUtf8(const std::string& text);
