// Windows: paths travel as UTF-8 in std::string and meet the system's wide calls here.
#pragma once

#include <string>

namespace porvik {

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

} // namespace porvik
