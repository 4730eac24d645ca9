// The open-files limit as a desktop session sets it (a soft limit of 1,024, a higher
// hard one) is raised to the hard one, so connections cannot use up what a song needs.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/open_files.h"

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit start{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    rlimit session = start;
    session.rlim_max = start.rlim_max == RLIM_INFINITY ? 4096 : start.rlim_max;
    session.rlim_cur = session.rlim_max > 256 ? 256 : session.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &session), 0);
    EXPECT_EQ(lyrimo::RaiseOpenFileLimit(), long(session.rlim_max));
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, session.rlim_max);
    EXPECT_EQ(lyrimo::RaiseOpenFileLimit(), long(session.rlim_max)) << "raising again changes nothing";
}
