// vort-bridge with this build's deployment settings.

#include "bridge/bridge.hpp"
#include "kelvara_vort/settings.hpp"

int main() { kelvara_vort::bridge::run_bridge(kelvara_vort::settings::deployment()); }
