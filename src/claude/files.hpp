// Writing the application's working files.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::claude {

// Creates `path` or replaces the content of an existing file with `content`
// (new files get 0666 minus the file-creation mask). The descriptor is
// close-on-exec: runs start children at any moment on other threads, and a
// child must not inherit a file another run is writing. False on any error.
bool write_whole_file(const std::string& path, std::string_view content);

}  // namespace kelvara_vort::claude
