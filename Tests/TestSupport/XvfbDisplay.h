#pragma once
// A virtual X server of its own for a test that needs a display: Xvfb picks a
// free display number, DISPLAY names it while the helper lives, and the
// server is ended by its process id when the helper goes. When Xvfb cannot
// start the helper is not Running().
//
//   XvfbDisplay display("1920x1080x24");
//   ASSERT_TRUE(display.Running());

#include <functional>
#include <string>
#include <sys/types.h>

struct _XDisplay;

class XvfbDisplay
{
public:
    explicit XvfbDisplay(const char* screen = "1024x768x24");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Running() const { return m_Pid > 0; }
    // Ends the server now (the destructor does it otherwise): a test about to
    // kill itself leaves no display behind.
    void End();
    // ":N"
    const std::string& Name() const { return m_Name; }

private:
    pid_t m_Pid = -1;
    std::string m_Name;
    std::string m_PreviousDisplay;
    bool m_HadDisplay = false;
};

// The first child of the root window that matches, looked for until the time
// is up (a window shows some time after its program asks); 0 when none does.
unsigned long WaitForTopLevelWindow(_XDisplay* display, const std::function<bool(unsigned long)>& matches,
                                    int seconds);
