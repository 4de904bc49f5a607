// The real message boxes, titled with the application title.
#pragma once

#include "platform/dialogs.h"

namespace porvik {

class QtDialogs final : public Dialogs
{
public:
    BoxAnswer warningAbortRetry(const std::string &text) override;
    void errorBox(const std::string &text) override;
};

} // namespace porvik
