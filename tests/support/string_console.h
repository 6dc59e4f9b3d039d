#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qj {

// What a test reads back: the texts written, and a pretend terminal.
class StringConsole final : public Console {
 public:
  void Out(std::string_view text) override { out.append(text); }
  void Err(std::string_view text) override { err.append(text); }
  bool ErrIsTerminal() override { return errIsTerminal; }
  int ErrColumns() override { return columns; }

  std::string out;
  std::string err;
  bool errIsTerminal = false;
  int columns = 80;
};

}  // namespace qj
