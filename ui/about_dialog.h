#pragma once

#include "platform/window/dialog.h"
#include "res/dialog_templates.h"

namespace qj {

// The About box of the main dialog's system menu; its OK button closes it
// through the dialog's default handling.
class AboutDialog : public Dialog {
 public:
  explicit AboutDialog(Window* parent = nullptr) : Dialog(&AboutDialogTemplate(), parent) {}
};

}  // namespace qj
