#pragma once

#include <cstdint>

namespace qj {

// Ids of the message texts (failure messages 2000-2030, progress and trace
// 2050-2063, version headings 3000-3002, progress captions 1000-1003, the
// system-menu item 101), named as in res/message_texts.inc, which gives each
// id its texts.
enum MessageId : std::uint16_t {
#define QJ_TEXT(name, id, english) name = id,
#define QJ_TEXT_JA(name, id, english, japanese) name = id,
#include "res/message_texts.inc"
#undef QJ_TEXT
#undef QJ_TEXT_JA
};

}  // namespace qj
