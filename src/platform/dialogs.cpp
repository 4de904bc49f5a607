/*
 * Holds the installed message boxes and, until some are installed, a fallback that prints the
 * title and the text to stderr.
 */
#include "platform/dialogs.h"

#include <cstdio>

namespace porvik {

namespace {

class StderrDialogs final : public Dialogs
{
public:
    BoxAnswer warningAbortRetry(const std::string &text) override
    {
        std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.c_str());
        // Answering Abort ends a caller's retry loop on the first box.
        return BoxAnswer::Abort;
    }
    void errorBox(const std::string &text) override
    {
        std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.c_str());
    }
};

StderrDialogs gFallback;
Dialogs *gInstalled = nullptr;

} // namespace

Dialogs &dialogs() { return gInstalled ? *gInstalled : gFallback; }

void setDialogs(Dialogs *boxes) { gInstalled = boxes; }

} // namespace porvik
