#include "host/obs_host.h"

#include <gtest/gtest.h>

// The plug-in tests need an X display for libobs; without one they start a private Xvfb.
int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	if (::testing::GTEST_FLAG(list_tests))
		return RUN_ALL_TESTS();
	host::VirtualDisplay display;
	return RUN_ALL_TESTS();
}
