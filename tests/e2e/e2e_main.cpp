// The end-to-end tests run twice: with the DOS layer reading sources ahead
// on a second thread (the default) and without, chosen by
// --read-ahead=on|off. Both runs must give the same screens, logs and files.
#include <gtest/gtest.h>

#include <iostream>

#include "support/test_platform.h"

int main(int argc, char** argv) {
    const auto readAhead = ferrix::testing::TakeReadAheadArgument(argc, argv);
    if (!readAhead.error.empty()) {
        std::cerr << argv[0] << ": " << readAhead.error << '\n';
        return 2;
    }
    if (readAhead.given) ferrix::testing::TestPlatform::SetReadAheadDefault(readAhead.on);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
