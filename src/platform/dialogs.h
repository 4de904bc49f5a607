// Message boxes. Everything the program shows in a box goes through this interface: the
// application installs the Qt boxes (dialogs_qt.h), tests install a scripted one that answers
// and records each text. Every box carries the application title, "Porvik".
#pragma once

#include <string>

namespace porvik {

enum class BoxAnswer { Ok, Abort, Retry };

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Warning box with the buttons Abort and Retry; tells which one ended it.
    virtual BoxAnswer warningAbortRetry(const std::string &text) = 0;
    // The standard error box: stop icon and OK. The text is shown as given.
    virtual void errorBox(const std::string &text) = 0;
};

// The boxes in use. Before any are installed, a fallback writes each text to stderr and
// answers Abort, so a box can never block a program that has no window system.
Dialogs &dialogs();
// Installs a set of boxes (not owned); nullptr puts the fallback back.
void setDialogs(Dialogs *boxes);

inline constexpr const char *kApplicationTitle = "Porvik";

} // namespace porvik
