#include "support/build_paths.hpp"

namespace vort_test {

std::string bridge_path() { return VORT_BRIDGE_PATH; }
std::string source_dir() { return VORT_SOURCE_DIR; }

}  // namespace vort_test
