// The LV2 build in jalv on a desktop of the run's own (Xvfb and openbox), created before anything opens
// the display.

#include "../webui/window/DesktopSession.h"

#include <gtest/gtest.h>

namespace korvex::test {

DesktopSession& desktop()
{
    static DesktopSession session;
    return session;
}

}  // namespace korvex::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    korvex::test::DesktopSession::prepareProcess();
    korvex::test::desktop();
    return RUN_ALL_TESTS();
}
