// A program inside the world reaches the test's PostgreSQL server, which listens on the outer
// loopback, through the data source of the tests, with the password check as outside.
#include <unistd.h>

#include <gtest/gtest.h>

#include "vorn_test_world.h"

namespace {

TEST(TestWorldDatabase, ProgramInsideReachesTheDatabaseOutside)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the test world needs root";
    vorn_test::test_world_options options;
    options.relay_database = true;
    vorn_test::test_world world(options);
    ASSERT_TRUE(world.started()) << world.error();
    vorn_test::world_run probe = world.run({VORN_TESTWORLD_PROBE, "database"});
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.output, "0 vorn_core\n");

    // Without the relay the world's loopback has no database server.
    vorn_test::test_world closed;
    ASSERT_TRUE(closed.started()) << closed.error();
    EXPECT_NE(closed.run({VORN_TESTWORLD_PROBE, "database"}).status, 0);
}

}  // namespace
