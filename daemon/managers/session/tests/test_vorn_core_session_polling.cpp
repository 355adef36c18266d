// The session manager's polling in a started system against simulated devices.
#include <gtest/gtest.h>

#include "vorn_core_session.h"
#include "vorn_core_session_test.h"

namespace {

using vorn_core_session_test::SessionTest;

class SessionPolling : public SessionTest {};

TEST_F(SessionPolling, ApisRefuseBeforeStart)
{
    EXPECT_EQ(valt_vorn_core_session_poll_target(nullptr), VALT_ERR_NULL);
}

} // namespace
