// Errors of the program. Everything that can fail outside the serial port layer raises one
// of these; what no handler catches is shown by the application's standard error box and
// the program goes on (see application.h).
#pragma once

#include <exception>
#include <string>

namespace porvik {

class Error : public std::exception
{
public:
    explicit Error(std::string message) : m_message(std::move(message)) { }
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// "'%s' is not a valid integer value"
class ConvertError : public Error
{
public:
    using Error::Error;
    static ConvertError invalidInteger(const std::string &text);
};

// "Unable to write to %s"
class SettingsWriteError : public Error
{
public:
    using Error::Error;
    static SettingsWriteError unableToWrite(const std::string &path);
};

// "Invalid floating point operation"
class InvalidOperation : public Error
{
public:
    InvalidOperation();
};

// "Range check error"
class RangeError : public Error
{
public:
    RangeError();
};

// "Floating point overflow"
class OverflowError : public Error
{
public:
    OverflowError();
};

// The text the standard error box shows: the message with a full stop added when it has none.
std::string errorBoxText(const std::string &message);

} // namespace porvik
