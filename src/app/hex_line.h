// The hex line of the main window turned into the bytes that "Send&Hex" sends. Plain C++, so
// it is tested and fuzzed without a window.
#pragma once

#include "link/link_core.h"

#include <string>

// Pairs of hex digits, separated or not by "$", " ", ",", ";", "/" or "|". Only the first
// character of a pair may be a separator; a character left alone at the end is ignored, and
// bytes past the 255th are dropped, though the pairs after them are still checked. An invalid
// pair raises EConvertError "'$xy' is not a valid integer value".
ShortString ParseHexLine(const std::string &line);
