// The automatic settings section of a persistent control: its owner's Name, "-" and "Params",
// as in "[Com485-Params]". Value panels, parameters and stored check boxes use it when their
// IniSection is empty.
#pragma once

#include <string>

namespace porvik {

class Component;

std::string autoSectionName(const Component &control);

} // namespace porvik
