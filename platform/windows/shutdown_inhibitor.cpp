#include "platform/shutdown_inhibitor.h"

namespace qj {
namespace {

// Windows asks the windows of a session, not a service, whether it may end:
// the hidden main window answers WM_QUERYENDSESSION and sets its
// ShutdownBlockReasonCreate text during a critical window. There is nothing
// to take here.
class NoShutdownInhibitor final : public ShutdownInhibitor {
 public:
  bool Take(const std::string&) override { return false; }
  void Release() override {}
};

}  // namespace

std::unique_ptr<ShutdownInhibitor> MakeSystemShutdownInhibitor(InhibitorDebugLine, ShutdownHeard) {
  return std::make_unique<NoShutdownInhibitor>();
}

}  // namespace qj
