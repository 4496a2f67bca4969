#pragma once
// Files of the build tree a test or benchmark runs from (the fake agent CLI,
// the applications, the test output folder), found from the running
// executable. Build files name them relative to the tree, so that nothing of
// where the checkout lies is compiled in and a second clone's compile cache
// still matches.
namespace orvik::testing {

// `relative` below the build tree this executable belongs to (the nearest
// folder above it holding CMakeCache.txt); the answer lives for the whole run.
const char* in_build_tree(const char* relative);

}  // namespace orvik::testing
