/*
 * Counts how often each control's text was set, in a list of id and count pairs searched from the
 * front; an id without a pair counts as 0.
 */
#include "platform/window/window.h"

#include <algorithm>

// What both backends of the window layer share.

namespace qj {

void Window::CountTextSet(int id) {
  const auto it = std::find_if(textSets_.begin(), textSets_.end(), [id](const auto& s) { return s.first == id; });
  if (it == textSets_.end()) textSets_.emplace_back(id, 1);
  else ++it->second;
}

int Window::DlgItemTextSets(int id) const {
  const auto it = std::find_if(textSets_.begin(), textSets_.end(), [id](const auto& s) { return s.first == id; });
  return it == textSets_.end() ? 0 : it->second;
}

}  // namespace qj
