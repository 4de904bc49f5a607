// How this operating system spells file paths, and where a user's own settings go. One file
// per operating system behind it (file_paths_posix.cpp, file_paths_win32.cpp), chosen in CMake.
#pragma once

#include <string>

namespace porvik {

// The character between a folder and a name: '/' here, '\' on Windows.
char pathSeparator();
// True when the name holds a folder part: a '/' here; a '\' or a '/' on Windows, which takes
// both.
bool hasFolderPart(const std::string &name);
// The name as a path in the working directory: "./name".
std::string inWorkingDirectory(const std::string &name);
// True when something that is not a folder is at the path.
bool isFile(const std::string &path);
// True when the folder exists and this process may create files in it.
bool isWritableFolder(const std::string &path);
// True when the folder is one of the user's own (a build tree, an unpacked archive), where a
// program may keep its settings beside itself; false for a folder programs are installed in for
// every user. POSIX: the folder belongs to the user this process runs as (its effective id)
// and is none of the system's program folders (/usr/bin, /usr/local/bin, ...), which root owns
// like every folder of the system, so ownership alone does not tell for root.
bool isUsersOwnFolder(const std::string &path);
// The folder for this user's settings of the named program, without a trailing separator:
// $XDG_CONFIG_HOME/<program>, else ~/.config/<program>; on Windows %APPDATA%\<Program>, its
// first letter in capitals. Empty when none is known.
std::string userSettingsFolder(const std::string &program);
// Creates the folder and those above it that are missing, private to the user. True when the
// folder is there afterwards.
bool makeFolders(const std::string &path);

} // namespace porvik
