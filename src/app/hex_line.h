// The hex line of the main window, read as bytes. Plain C++, so it can be tested and fuzzed
// without windows.
#pragma once

#include <string>

namespace porvik {

// Pairs of hex digits, in any mix of case, separated or not by "$", " ", ",", ";", "/" or "|".
// Only the first character of a pair may be a separator: the second always belongs to the
// pair. A character left alone at the end is ignored, and bytes past the 255th are dropped
// while the rest of the line is still checked. An invalid pair raises ConvertError
// "'$xy' is not a valid integer value", and the bytes gathered so far are lost with it.
std::string parseHexLine(const std::string &line);

} // namespace porvik
