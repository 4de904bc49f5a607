#include "platform/errors.h"

namespace porvik {

EConvertError EConvertError::invalidInteger(const std::string &text)
{
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    return EConvertError(message);
}

EIniFileError EIniFileError::unableToWrite(const std::string &path)
{
    std::string message = "Unable to write to ";
    message += path;
    return EIniFileError(message);
}

EInvalidOp::EInvalidOp() : Error("Invalid floating point operation") { }

ERangeError::ERangeError() : Error("Range check error") { }

EOverflow::EOverflow() : Error("Floating point overflow") { }

std::string errorBoxText(const std::string &message)
{
    if (!message.empty() && message.back() == '.')
        return message;
    return message + '.';
}

} // namespace porvik
