// Permission bits do not bind root, so permission cases run as nobody for a while: root
// switches its effective ids for the object's lifetime; other users run as themselves.
#pragma once

#include <cstdlib>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace porvik::test {

class AsNobody
{
public:
    AsNobody()
    {
        if (::geteuid() != 0)
            return;
        ::chmod(".", 0777); // the test folder is root's: let nobody in
        if (::setegid(kNobody) != 0)
            return;
        if (::seteuid(kNobody) != 0) {
            (void)::setegid(0);
            return;
        }
        m_switched = true;
    }
    ~AsNobody()
    {
        if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
            std::abort(); // every later test would run with the wrong rights
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    // True when permission bits now bind this process: the switch worked, or it never was root.
    bool bound() const { return m_switched || ::geteuid() != 0; }

    static constexpr uid_t kNobody = 65534;

private:
    bool m_switched = false;
};

} // namespace porvik::test
