#pragma once

#include <cstdint>

namespace qj {

// Ids of the message texts (failure messages 2000-2030, progress and trace
// 2050-2063, version headings 3000-3002, progress captions 1000-1003, the
// system-menu item 101).
enum MessageId : std::uint16_t {
  kStrAboutMenuItem = 101,
  kStrCaptionUpgrade = 1000,
  kStrCaptionInitializing = 1001,
  kStrCaptionVersionCheck = 1003,
  kMsgPrinterNotConnected = 2000,
  kMsgUnderPrinting = 2002,
  kMsgPrinterError = 2003,
  kMsgFailedVersionInformation = 2004,
  kMsgNewestVersion = 2005,
  kMsgFailedTimeOut = 2007,
  kMsgFailed = 2008,
  kMsgPortOpenErrorCheckPrinters = 2010,
  kMsgPortOpenErrorGetSerial = 2011,
  kMsgCommandErrorGetSerial = 2012,
  kMsgPortOpenErrorChangeMode = 2013,
  kMsgCommandErrorChangeMode = 2014,
  kMsgPortOpenErrorDownload = 2015,
  kMsgVersionCheckErrorBefore = 2016,
  kMsgCommandErrorDownload = 2017,
  kMsgTimeOutErrorDownload = 2018,
  kMsgVersionErrorAfter = 2019,
  kMsgVerifyErrorAfter = 2020,
  kMsgCommandErrorResetLoaderMode = 2021,
  kMsgNoTargetNumberPrinter = 2028,
  kMsgCommandErrorBeforeWakeup = 2030,
  kMsgLoadingData1 = 2051,
  kMsgLoadingData2 = 2052,
  kMsgLoadingData3 = 2053,
  kMsgSuccess = 2054,
  kMsgPrinterNumber = 2055,
  kMsgPrinterSerial = 2056,
  kMsgSerialStart = 2057,
  kMsgSerialEnd = 2058,
  kMsgStartDownload = 2060,
  kMsgChangeLoaderMode = 2061,
  kMsgTargetPrinter = 2063,
  kMsgDownloadVersionHeading = 3000,
  kMsgBeforeDataHeading = 3001,
  kMsgAfterDataHeading = 3002,
};

}  // namespace qj
