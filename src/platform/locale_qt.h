// Reads the decimal and thousand separators of the system locale into locale.h.
#pragma once

namespace porvik {

void readSystemSeparators();

} // namespace porvik
