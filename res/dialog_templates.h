/*
 * Holds the numbers that tie the dialog templates to the code that addresses their controls, and
 * the accessors that hand out the templates. A control id must be unique within its dialog but not
 * across dialogs.
 */
#pragma once

#include "platform/window/dialog.h"

namespace qj {

// Id of the labels that no code addresses.
inline constexpr int kStaticLabelId = -1;

// Resource ids.
inline constexpr std::uint16_t kAboutDialogId = 100;
inline constexpr std::uint16_t kMainDialogId = 102;
inline constexpr std::uint16_t kProgressDialogId = 103;
// The about dialog's template also refers to this number, as the text "#128".
inline constexpr std::uint16_t kMainIconId = 128;

// Control ids of the main dialog.
inline constexpr int kIdcDownload = 1000;
// The ids follow neither row nor column order, so none can be computed from another: the expected
// versions are 1005, 1006 and 1007, but the expected checksums 1003, 1008 and 1011.
inline constexpr int kIdcData1AfterChecksum = 1002;
inline constexpr int kIdcData1ExpectedChecksum = 1003;
inline constexpr int kIdcData1AfterVersion = 1004;
inline constexpr int kIdcData1ExpectedVersion = 1005;
inline constexpr int kIdcData2ExpectedVersion = 1006;
inline constexpr int kIdcData3ExpectedVersion = 1007;
inline constexpr int kIdcData2ExpectedChecksum = 1008;
inline constexpr int kIdcData2AfterChecksum = 1009;
inline constexpr int kIdcData2AfterVersion = 1010;
inline constexpr int kIdcData3ExpectedChecksum = 1011;
inline constexpr int kIdcData3AfterVersion = 1012;
inline constexpr int kIdcData3AfterChecksum = 1013;
inline constexpr int kIdcData1BeforeVersion = 1014;
inline constexpr int kIdcData1BeforeChecksum = 1015;
inline constexpr int kIdcData2BeforeVersion = 1016;
inline constexpr int kIdcData2BeforeChecksum = 1017;
inline constexpr int kIdcData3BeforeVersion = 1018;
inline constexpr int kIdcData3BeforeChecksum = 1019;

// Control ids of the progress dialog.
inline constexpr int kIdcProgressBar = 1003;
// 1003 to 1005 also name fields of the main dialog, so an id means something only together with
// its dialog.
inline constexpr int kIdcProgressPercent = 1004;
inline constexpr int kIdcProgressStatus = 1005;

const DialogTemplate& AboutDialogTemplate();
const DialogTemplate& MainDialogTemplate();
const DialogTemplate& ProgressDialogTemplate();
// The template of a resource id, or null.
const DialogTemplate* FindDialogTemplate(std::uint16_t id);

}  // namespace qj
