// Where this build tree keeps what the tests run and read. Only
// build_paths.cpp knows the paths: every other test object is then the same
// in every clone, and a new clone's build takes them from the compiler cache.
#pragma once

#include <string>

namespace vort_test {

// The vort-bridge of this build.
std::string bridge_path();
// The checkout's top folder.
std::string source_dir();

}  // namespace vort_test
