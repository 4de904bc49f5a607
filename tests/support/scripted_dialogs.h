// Message boxes for tests: answers Abort/Retry boxes from a script and records every text.
#pragma once

#include "platform/dialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace porvik::test {

class ScriptedDialogs final : public Dialogs
{
public:
    ScriptedDialogs() { setDialogs(this); }
    ~ScriptedDialogs() override { setDialogs(nullptr); }

    BoxAnswer warningAbortRetry(const std::string &text) override
    {
        warnings.push_back(text);
        if (onWarning)
            onWarning(text);
        if (answers.empty())
            return BoxAnswer::Abort;
        const BoxAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void errorBox(const std::string &text) override { errors.push_back(text); }

    std::deque<BoxAnswer> answers;   // Abort once the script runs out
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::function<void(const std::string &)> onWarning;   // runs while the box would be up
};

} // namespace porvik::test
