/*
 * Builds the fixed messages of the program's error classes and the text of the standard error box.
 */
#include "platform/errors.h"

namespace porvik {

ConvertError ConvertError::invalidInteger(const std::string &text)
{
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    return ConvertError(message);
}

SettingsWriteError SettingsWriteError::unableToWrite(const std::string &path)
{
    std::string message = "Unable to write to ";
    message += path;
    return SettingsWriteError(message);
}

InvalidOperation::InvalidOperation() : Error("Invalid floating point operation") { }

RangeError::RangeError() : Error("Range check error") { }

OverflowError::OverflowError() : Error("Floating point overflow") { }

std::string errorBoxText(const std::string &message)
{
    // Example: "Range check error" becomes "Range check error."; "Done." stays as it is; an empty
    // message becomes ".".
    if (!message.empty() && message.back() == '.')
        return message;
    return message + '.';
}

} // namespace porvik
