// The log window's dialogs for tests: file names from a script (none left: the user cancels),
// every caption asked and every error shown recorded.
#pragma once

#include "log/log_dialogs.h"

#include <QString>

#include <deque>
#include <vector>

namespace porvik::test {

class ScriptedLogDialogs final : public LogDialogs
{
public:
    ScriptedLogDialogs() { setLogDialogs(this); }
    ~ScriptedLogDialogs() override { setLogDialogs(nullptr); }
    ScriptedLogDialogs(const ScriptedLogDialogs &) = delete;
    ScriptedLogDialogs &operator=(const ScriptedLogDialogs &) = delete;

    QString saveFileName(QWidget *, const QString &caption, const QString &, bool) override
    {
        asked.push_back(caption);
        if (answers.empty())
            return {};
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showError(QWidget *, const QString &text) override { errors.push_back(text); }

    std::deque<QString> answers; // empty: the user cancels
    std::vector<QString> asked;
    std::vector<QString> errors;
};

} // namespace porvik::test
