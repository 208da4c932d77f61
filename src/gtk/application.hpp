// The window program's life: start-up on the main thread, the one main
// window, and the end, which kills every run's tool and the sign-in child.
#pragma once

#include "intake/deployment.hpp"

namespace kelvara_vort::gtk {

// Runs the application until its main loop ends, then ends the process with
// the loop's status. Start-up failures abort with their texts.
[[noreturn]] void run_application(int argc, char** argv, const intake::Deployment& deployment);

}  // namespace kelvara_vort::gtk
