#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/window/dialog.h"
#include "platform/window/window.h"
#include "printer/reported_texts.h"

namespace qj {

// The hidden main dialog as a window: the form with the carried versions and
// the twelve texts a printer reported, the system menu with its About item,
// the icon, and the rule that nothing makes it visible. The update run that
// fills the form is the derived UpdateDialog's.
class MainForm : public Dialog {
 public:
  static constexpr std::size_t kImages = ReportedTexts::kImages;
  static constexpr std::uint32_t kAboutCommand = 0x0010;

  explicit MainForm(Window* parent = nullptr);
  ~MainForm() override;

  // The texts reported by the printer before and after the download, one
  // per image, bound to the form's value controls.
  std::array<std::string, kImages> beforeVersion;
  std::array<std::string, kImages> beforeChecksum;
  std::array<std::string, kImages> afterVersion;
  std::array<std::string, kImages> afterChecksum;

  const Icon* icon() const { return icon_; }

 protected:
  // The system menu's About item and the icons.
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override;

  // The carried version texts into their controls; the carried checksums
  // are not shown.
  void ShowExpectedVersions(const std::array<std::string, kImages>& versions);
  // Takes one check's texts into its fields and refreshes all twelve
  // controls.
  void ShowReportedTexts(VersionCheck check, const ReportedTexts& texts);
  void ClearReportedTexts();
  void SetDownloadEnabled(bool enabled);

 private:
  void OnSysCommand(std::uint32_t id, std::intptr_t parameter);
  void OnPaint();
  void OnWindowPosChanging(WindowPos* position);

  const Icon* icon_;
};

}  // namespace qj
