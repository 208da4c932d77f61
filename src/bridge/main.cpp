// vort-bridge with this build's deployment settings.

#include <iostream>

#include "bridge/bridge.hpp"
#include "kelvara_vort/settings.hpp"
#include "options/command_line.hpp"

int main(int argc, char** argv) {
  using namespace kelvara_vort;
  const intake::Deployment deployment = settings::deployment();
  const std::span<const char* const> arguments(const_cast<const char* const*>(argv) + 1,
                                               static_cast<std::size_t>(argc - 1));
  if (auto status = options::answer_command_line(arguments, options::kBridgeText, deployment, std::cout, std::cerr)) {
    std::cout.flush();
    return *status;
  }
  bridge::run_bridge(deployment);
}
