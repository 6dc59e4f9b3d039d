#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/usb_library.h"
#include "platform/window/dialog.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "ui/progress_dialog.h"
#include "ui/run_observer.h"

namespace qj {

// What the update run takes from outside the program. The application hands
// it over at start-up, so tests can run whole programs in one process.
struct RunEnvironment {
  Clock& clock;
  UsbLibrary& usb;
  // The executable's full path: the settings file stands beside it.
  std::string modulePath;
  // The command line after the program's own name.
  std::vector<std::string> arguments;
  // Where the image buffers come from; null for the heap.
  ImageMemory* imageMemory = nullptr;
  // Who watches the run, such as a terminal display; null for nobody.
  RunObserver* observer = nullptr;
  // Standard output and error, for what the operator reads there; null
  // where nobody reads them.
  Console* console = nullptr;
  // How many printers are updated side by side at most (--parallel); 0 for
  // one after the other, the run as it always was; kAllPrintersAtOnce
  // (update/command_line.h) for no limit.
  std::uint32_t parallelPrinters = 0;
};

// Outcome codes of WriteTimed.
inline constexpr int kTransferOk = 0;
inline constexpr int kTransferTimedOut = 2;
inline constexpr int kTransferWriteFailed = 101;

// Block size, tail granule and time limit of an image transfer.
inline constexpr std::uint32_t kTransferBlockSize = 4096;
inline constexpr std::uint32_t kTransferTailGranule = 64;
inline constexpr std::uint32_t kTransferTimeLimitMs = 120000;
inline constexpr std::uint32_t kImageAnnouncePauseMs = 10000;

// The hidden main dialog: the owner of the update run and of the state its
// phases share (the carried and reported versions, the image set). Its
// initialisation runs the update and ends the dialog, so it is never shown.
class UpdateDialog : public Dialog {
 public:
  static constexpr std::size_t kImages = 3;
  static constexpr std::uint32_t kAboutCommand = 0x0010;

  UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent = nullptr);
  ~UpdateDialog() override;

  // The update run.
  void OnDownload();

  // Mode switching and printer checks.
  int CountPrinters(PrinterPort& port, int* count);
  int ReadSerialAndStatus(PrinterPort& port, std::string& serial, bool checkStatus);
  int WakeUpPrinter(PrinterPort& port);
  int ChangeToLoaderMode(PrinterPort& port);
  int ResetMode(PrinterPort& port);
  void WaitWithProgress(std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs);
  static bool IsPrinting(std::span<const std::uint8_t, 6> status);
  static bool HasPrinterError(std::span<const std::uint8_t, 6> status);
  // What a status report says of the printer, as the status check reads it.
  enum class PrinterCondition { kReady, kPrinting, kInError };
  static PrinterCondition ConditionOf(const PrinterStatus& status);

  // Version check.
  void LoadExpectedVersions();
  int CheckVersionBefore(PrinterPort& port, bool* alreadyNewest);
  int CheckVersionAfter(PrinterPort& port, ProgressDialog* progress);
  // Takes one check's reported texts into its fields of the form and shows
  // them. Printers updated side by side take turns, so the fields end
  // holding the texts of the last printer that reported.
  void TakeReportedTexts(std::array<std::string, kImages>& versionFields,
                         std::array<std::string, kImages>& checksumFields,
                         const std::array<std::string, kImages>& versions,
                         const std::array<std::string, kImages>& checksums);

  // Image transfer.
  int TransferImages(PrinterPort& port, ProgressDialog* progress);
  int WriteTimed(PrinterPort& port, const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t timeoutMs, ProgressDialog* progress, int* outcome);

  // The texts reported by the printer before and after the download, one
  // per image, bound to the form's value controls.
  std::array<std::string, kImages> beforeVersion;
  std::array<std::string, kImages> beforeChecksum;
  std::array<std::string, kImages> afterVersion;
  std::array<std::string, kImages> afterChecksum;

  // The carried version (up to 6 characters) and checksum (4 hexadecimal
  // digits) of each image, as fixed zero-terminated buffers.
  struct ExpectedTexts {
    char version[7];
    char checksum[5];
  };
  std::array<ExpectedTexts, kImages> expected{};

  FirmwareImageSet imageSet;

  const Icon* icon() const { return icon_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  bool OnCommand(int id, int notifyCode) override;
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override;

  void OnSysCommand(std::uint32_t id, std::intptr_t parameter);
  void OnPaint();
  const Icon* OnQueryDragIcon();
  void OnWindowPosChanging(WindowPos* position);

 private:
  // The parts of the update run.
  bool DiscoverPrinters(PrinterPort& port, int targetPrinter, std::vector<std::string>& serialList);
  void UpdateSelectedPrinters(PrinterPort& port, int targetPrinter, const std::vector<std::string>& serialList);
  // Where the images of a printer's transfer come from: loaded for it and
  // released after it (the run one printer after the other), or loaded once
  // for all printers updated side by side.
  enum class ImageLoading { kPerPrinter, kOncePerRun };
  // One printer's update, from its start line to its end line; true when
  // it succeeded.
  bool UpdatePrinter(PrinterPort& port, std::uint32_t index, const std::string& serial, ImageLoading images);
  // The printers chosen, up to atOnce at a time, each on a thread of its
  // own (fleet_run.cpp); true when every one succeeded.
  bool UpdatePrintersSideBySide(const PrinterPort& discovery, const std::vector<std::uint32_t>& selected,
                                const std::vector<std::string>& serialList, std::uint32_t atOnce);
  bool UpdateOnePrinterOfMany(const std::vector<std::string>& deviceList, std::uint32_t index,
                              const std::string& serial);
  void ClearReportedTexts();
  void SetDownloadEnabled(bool enabled);

  RunEnvironment& environment_;
  Clock& clock_;
  RunObserver& observer_;
  std::int32_t& runStatus_;
  const Icon* icon_;
  // Serialises the form's reported texts between printers updated side by
  // side.
  std::mutex formLock_;
  // Whether the images loaded once for a side-by-side update are there.
  bool runImagesLoaded_ = false;
};

}  // namespace qj
