#include "page/reload_after_loss.hpp"

namespace kelvara_vort::page {

bool ReloadAfterLoss::process_lost(ProcessLoss loss) {
  if (loss == ProcessLoss::Requested) return false;
  bool settled = !reloaded_ || (finished_at_ && clock_.now() - *finished_at_ >= kSettleTime);
  // Whatever finished before this loss belonged to the document now gone.
  finished_at_.reset();
  if (!settled) return false;
  reloaded_ = true;
  return true;
}

void ReloadAfterLoss::load_finished() { finished_at_ = clock_.now(); }

}  // namespace kelvara_vort::page
