// A test seam: tests of the controls that ask through the keypad answer in its place, without
// a dialog. Not for the program itself.
#pragma once

#include <functional>
#include <string>

namespace porvik {

// Answers an askNumber call (keypad_dialog.h) as the dialog would.
using AskNumberHandler = std::function<bool(const std::string &question, double &value,
                                            int decimals, double lowLimit, double highLimit)>;

// Replaces the dialog with the handler; an empty handler puts the dialog back.
void setAskNumberHandler(AskNumberHandler handler);

} // namespace porvik
