#include "platform/errors.h"

namespace porvik {

EConvertError EConvertError::invalidInteger(const std::string &text)
{
    return EConvertError("'" + text + "' is not a valid integer value");
}

EIniFileError EIniFileError::unableToWrite(const std::string &path)
{
    return EIniFileError("Unable to write to " + path);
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
