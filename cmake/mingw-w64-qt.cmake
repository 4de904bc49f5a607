# Cross-build for 64-bit Windows with the window: mingw-w64 as in mingw-w64-x86_64.cmake, against
# the Qt for Windows that scripts/build-qt-mingw.sh builds, whose install prefix comes in
# PORVIK_QT_MINGW_PREFIX (a cache variable, else the environment). Debian's own Qt 6 serves
# as the host Qt: its moc, uic and rcc run here.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT PORVIK_QT_MINGW_PREFIX)
  set(PORVIK_QT_MINGW_PREFIX "$ENV{PORVIK_QT_MINGW_PREFIX}")
endif()
if(NOT EXISTS "${PORVIK_QT_MINGW_PREFIX}/.complete")
  message(FATAL_ERROR "No Qt for mingw-w64 in \"${PORVIK_QT_MINGW_PREFIX}\": give its prefix "
                      "in PORVIK_QT_MINGW_PREFIX (bash scripts/build-qt-mingw.sh prints it)")
endif()
# try_compile reads this file anew; the prefix goes with it.
set(ENV{PORVIK_QT_MINGW_PREFIX} "${PORVIK_QT_MINGW_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORVIK_QT_MINGW_PREFIX)

list(APPEND CMAKE_FIND_ROOT_PATH "${PORVIK_QT_MINGW_PREFIX}")
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
