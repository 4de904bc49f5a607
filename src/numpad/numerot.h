// The keypad dialog TFormNumerot and its entry point AskNumber. One shared dialog, created on
// first use, asks for a number between two limits with a touch keypad and a small calculator
// built on three cDesim registers (desim.h).
#pragma once

#include <functional>
#include <string>

// Asks for a value between lowLimit and highLimit (inclusive). True when the user confirmed an
// in-range value, which is then in value; false on cancel, value untouched.
bool AskNumber(const std::string &question, double &value, int decimals, double lowLimit,
               double highLimit);

// Tests of callers replace the dialog with a scripted answer; an empty handler restores it.
using AskNumberHandler =
        std::function<bool(const std::string &question, double &value, int decimals,
                           double lowLimit, double highLimit)>;
void setAskNumberHandler(AskNumberHandler handler);
