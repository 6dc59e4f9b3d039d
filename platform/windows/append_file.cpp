#include "platform/append_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/windows_api.h"

namespace qj {

std::FILE* OpenFileForAppend(const std::string& path) {
  if (path.empty()) return nullptr;
  // Appending access only, so every write goes to the end of the file even
  // when another process appends too; the rotation may rename or delete the
  // file while a reader holds it open.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    CloseHandle(file);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "ab");
  if (stream == nullptr) _close(fd);  // closes the handle too
  return stream;
}

}  // namespace qj
