// The names a persistent control uses in the settings file. Value panels, parameters and
// stored check boxes share them.
#pragma once

#include <string>

namespace porvik {

class Component;

// The control's Name as the settings file spells it: Latin-1 bytes.
std::string nameAsKey(const Component &control);

// The automatic settings section: the owner's Name, "-" and "Params", as in "[Com485-Params]".
// A control uses it when its IniSection is empty.
std::string autoSectionName(const Component &control);

} // namespace porvik
