/*
 * Checks SSysError against the C library's error texts. ToString maps 0, known codes and codes no
 * error uses to a message. GetLastErrorCode reads the calling thread's errno.
 */
#include "vf/SSysError.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using VelmoraFramework::SSysError;

namespace {

TEST(SSysError, TextOfKnownAndUnknownNumbers) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {EINVAL, "Invalid argument"},        {ENOENT, "No such file or directory"},
        {ETIMEDOUT, "Connection timed out"}, {0, "Success"},
        {123456, "Unknown error 123456"},    {-7, "Unknown error -7"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(SSysError::ToString(c.code).c_str(), c.text) << "code " << c.code;
    }
}

TEST(SSysError, LastErrorIsTheCallingThreadsErrno) {
    // close(-1) fails with EBADF, which gives errno a known value just before it is read.
    EXPECT_EQ(close(-1), -1);
    EXPECT_EQ(SSysError::GetLastErrorCode(), EBADF);
    EXPECT_STREQ(SSysError::ToString(SSysError::GetLastErrorCode()).c_str(), "Bad file descriptor");
}

}  // namespace
