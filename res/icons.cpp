/*
 * Serves the program's single icon from a static object that callers must not free.
 */
#include "res/icons.h"

#include "res/dialog_templates.h"

namespace qj {

const Icon* LoadIconResource(std::uint16_t id) {
  static const Icon kMainIcon{kMainIconId, kSystemIconWidth, kSystemIconHeight};
  return id == kMainIconId ? &kMainIcon : nullptr;
}

}  // namespace qj
