#include "res/string_table.h"

#include <algorithm>
#include <array>

#include "res/message_ids.h"

namespace qj {
namespace {

struct Entry {
  std::uint16_t id;
  const char* english;
  const char* japanese;  // null: the English text
};

// The texts in UTF-8. Trailing blanks belong to the texts.
constexpr std::array<Entry, 39> kTable{{
    {kStrAboutMenuItem, "&About...",
     nullptr},
    {kStrCaptionUpgrade, "Upgrade",
     nullptr},
    {kStrCaptionInitializing, "Initializing...",
     nullptr},
    {kStrCaptionVersionCheck, "Version Check...",
     nullptr},
    {kMsgPrinterNotConnected, "Printer is not connected.\nPlease check a cable connection, and turn the printer OFF and then ON, and download again.",
     "プリンターが接続されていません。\nケーブルの確認とプリンターの電源のOFF/ONを行い、再度ダウンロードを行ってください。"},
    {kMsgUnderPrinting, "It is under printing.\nPlease end printing and download.",
     "印刷中です。\n印刷を完了して、ダウンロードを行ってください。"},
    {kMsgPrinterError, "Printer Error.\nPlease remove an error and download again.",
     "プリンターにエラーが発生しています。\nエラーを解除して、ダウンロードを行ってください。"},
    {kMsgFailedVersionInformation, "Failed Version Information!\nPlease turn the printer OFF and then ON, and download again.",
     "バージョン情報が取得できません。\nプリンターの電源をOFF/ONして、再度ダウンロードを行ってください。"},
    {kMsgNewestVersion, "DATA in the printer is the newest version.",
     "現在のDATAのバージョンは最新です。"},
    {kMsgFailedTimeOut, "Failed! Time out Error!\nPlease turn the printer OFF and then ON, and download again.",
     "タイムアウトしました。\nプリンターの電源をOFF/ONして、再度ダウンロードを行ってください"},
    {kMsgFailed, "Failed!\nPlease turn the printer OFF and then ON, and download again.",
     "ダウンロードに失敗しました。\nプリンターの電源をOFF/ONして、再度ダウンロードを行ってください。"},
    {kMsgPortOpenErrorCheckPrinters, "Port open error(Check Connected Printers)",
     nullptr},
    {kMsgPortOpenErrorGetSerial, "Port open error(Get iSerial No)",
     nullptr},
    {kMsgCommandErrorGetSerial, "Command error(Get iSerial No) ",
     nullptr},
    {kMsgPortOpenErrorChangeMode, "Port open error(Change F/W Download Mode)",
     nullptr},
    {kMsgCommandErrorChangeMode, "Command error(Change F/W Download Mode) ",
     nullptr},
    {kMsgPortOpenErrorDownload, "Port open error(F/W Download)",
     nullptr},
    {kMsgVersionCheckErrorBefore, "Version check error(F/W Download:Before download)",
     nullptr},
    {kMsgCommandErrorDownload, "Command error(F/W Download) ",
     nullptr},
    {kMsgTimeOutErrorDownload, "Time out error(F/W Download)",
     nullptr},
    {kMsgVersionErrorAfter, "Version error(F/W Download:After download) ",
     nullptr},
    {kMsgVerifyErrorAfter, "Verify error(F/W Download:After download) ",
     nullptr},
    {kMsgCommandErrorResetLoaderMode, "Command error(F/W Download:Reset Loader Mode) ",
     nullptr},
    {kMsgNoTargetNumberPrinter, "No target number printer",
     nullptr},
    {kMsgCommandErrorBeforeWakeup, "Command error(F/W Download Mode before the wakeup)",
     nullptr},
    {kMsgLoadingData1, "Loading DATA1(M)...\nDo not power off the printer during download.",
     "DATA1(M)をダウンロードしています。\nプリンターの電源をOFFしないでください。"},
    {kMsgLoadingData2, "Loading DATA2(T)...\nDo not power off the printer during download.",
     "DATA2(T)をダウンロードしています。\nプリンターの電源をOFFしないでください。"},
    {kMsgLoadingData3, "Loading DATA3(F)...\nDo not power off the printer during download.",
     "DATA3(F)をダウンロードしています。\nプリンターの電源をOFFしないでください。"},
    {kMsgSuccess, "Success!",
     "成功"},
    {kMsgPrinterNumber, "Printer number : %d",
     "プリンター台数 : %d台"},
    {kMsgPrinterSerial, "Printer%d iSerial : %s",
     "プリンター%d iSerial : %s"},
    {kMsgSerialStart, "iSerial : %s start",
     nullptr},
    {kMsgSerialEnd, "iSerial : %s end",
     nullptr},
    {kMsgStartDownload, "Start F/W Download",
     nullptr},
    {kMsgChangeLoaderMode, "Change Loader Mode",
     nullptr},
    {kMsgTargetPrinter, "Target printer = %d",
     nullptr},
    {kMsgDownloadVersionHeading, "DownLoad Version",
     "ダウンロードバージョン"},
    {kMsgBeforeDataHeading, "Before Data in Printer",
     "ダウンロード前プリンタ情報"},
    {kMsgAfterDataHeading, "After Data in Printer",
     "ダウンロード後プリンタ情報"},
}};

}  // namespace

std::optional<std::string_view> FindText(std::uint32_t id, bool japanese) {
  const auto* it = std::find_if(kTable.begin(), kTable.end(), [id](const Entry& e) { return e.id == id; });
  if (it == kTable.end()) return std::nullopt;
  return std::string_view(japanese && it->japanese != nullptr ? it->japanese : it->english);
}

std::vector<std::uint16_t> AllMessageIds() {
  std::vector<std::uint16_t> ids;
  for (const Entry& e : kTable) ids.push_back(e.id);
  return ids;
}

std::string LoadString(std::uint32_t id, const TextLocale& locale) {
  const auto text = FindText(id, locale.japanese);
  if (!text) return {};
  return ConvertFromUtf8(*text, locale.codeset);
}

std::string LoadString(std::uint32_t id) { return LoadString(id, CurrentTextLocale()); }

}  // namespace qj
