// Paths and the application's working files.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelvara_vort::base {

// What every descriptor the programs open (files, pipes) is opened with:
// close-on-exec. Runs start children at any moment on other threads, and no
// child may inherit a file another run is writing or another child's pipe.
inline constexpr int kOpenFlags = O_CLOEXEC;

// `name` below the folder `base`: one "/" between them, none added when
// `base` already ends in one. An absolute `name` stands for itself, and an
// empty `base` leaves `name` as it is (relative: the locator makes such
// candidates absolute against the working folder itself).
std::string join_path(std::string_view base, std::string_view name);

// Creates `path` or replaces the content of an existing file with `content`
// (new files get 0666 minus the file-creation mask). Fails with the errno of
// the step that failed, close() included: it reports late write errors of
// some file systems (NFS, a full disk).
Result<> write_whole_file(const std::string& path, std::string_view content);

}  // namespace kelvara_vort::base
