// Shared by the control tests: a settings file ./porvik.ini in the test's working directory,
// fixed separators, and a form named Com485 whose controls are built as uic builds them.
#pragma once

#include "values/settings.h"
#include "platform/component.h"
#include "platform/ini_file.h"
#include "platform/locale.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace porvik::test {

// What a key holds, or "<missing>".
inline std::string stored(const std::string &section, const std::string &key)
{
    return porvik::IniFile(settingsFilePath("")).readString(section, key, "<missing>");
}

inline std::string stored(const std::string &key)
{
    return stored("Com485-Params", key);
}

class SettingsFileTest : public ::testing::Test
{
protected:
    SettingsFileTest()
    {
        // The working directory is the test's own; a file there is the settings file.
        writeFile("[Com485-Params]\n");
        form.setObjectName("Com485");
    }

    void writeFile(const std::string &text) { std::ofstream("porvik.ini") << text; }

    // Builds controls as a form does: create() runs while the loader lives, then every
    // control gets the after-loading notification.
    template<class Build> void buildForm(Build create)
    {
        FormLoader loader(&form);
        create();
        loader.finish();
    }

    ScopedSeparators separators { '.', ',' };
    QWidget form;
};

} // namespace porvik::test
