#include "platform/unattended_process.h"

namespace qj {

void KeepSystemErrorBoxesAway() {}

}  // namespace qj
