// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
 * @brief The base of an interface that a lower layer declares and the shell implements (the
 * status menu, the launcher, the version check): the one implementation alive is current().
 *
 * A lower layer asks current() and copes with null (tests of a view alone have no shell).
 */
template <typename Interface>
class HostInterface
{
public:
    virtual ~HostInterface() = default;

    /** The host of the running program, null when there is none. */
    static Interface* current() { return static_cast<Interface*>(s_current); }

protected:
    // Kept as the base: the object is no Interface yet while this constructor runs.
    HostInterface() { s_current = this; }
    HostInterface(const HostInterface&) = delete;
    HostInterface& operator=(const HostInterface&) = delete;
    /** Called by the implementation's destructor, while it is still whole. */
    void leave()
    {
        if (s_current == this) {
            s_current = nullptr;
        }
    }

private:
    static inline HostInterface* s_current = nullptr;
};
