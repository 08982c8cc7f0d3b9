#include "host/obs_host.h"

#include <gtest/gtest.h>

#include <string>

// The plug-in tests need an X display for libobs; without one they run themselves under xvfb-run.
int main(int argc, char **argv)
{
	bool listing = false;
	for (int i = 1; i < argc; i++)
		listing = listing || std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
	if (!listing)
		host::ensureDisplay(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
