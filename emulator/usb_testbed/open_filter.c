/* qj417-emu's open filter, preloaded into the command it runs: the device
 * nodes listed in the file that QJ417_EMU_DENIED_NODES names cannot be
 * opened, as nodes the operator has no permission for (EACCES). Every other
 * open goes on to the next library, umockdev's preload among them.
 *
 * The list is read with plain system calls, so that reading it neither goes
 * through the wrappers of other preloaded libraries nor through this one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The most bytes of the list that are read; the buffer holds one more for the terminating zero. */
enum { kListMax = 8192 };

/* Reads the list afresh at each call for a USB node, so a change to the file counts from the next
   open. The prefix is tested first, which spares all other opens the reading. Without a list, or
   with one that cannot be opened, nothing is denied. */
static int IsDenied(const char* path) {
  static const char kPrefix[] = "/dev/bus/usb/";
  if (path == NULL || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* listPath = getenv("QJ417_EMU_DENIED_NODES");
  if (listPath == NULL || listPath[0] == '\0') return 0;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, listPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char list[kListMax + 1];
  size_t used = 0;
  for (;;) {
    /* A read may bring less than was asked for, so the loop goes on until the end of the file, a
       failure or a full buffer. */
    const long n = syscall(SYS_read, fd, list + used, (size_t)kListMax - used);
    if (n <= 0) break;
    used += (size_t)n;
    if (used == kListMax) break;
  }
  syscall(SYS_close, fd);
  list[used] = '\0';
  const size_t length = strlen(path);
  for (const char* line = list; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t lineLength = end != NULL ? (size_t)(end - line) : strlen(line);
    /* Both length and bytes must agree, so that a listed "/dev/bus/usb/001/012" does not deny
       "/dev/bus/usb/001/01". */
    if (lineLength == length && strncmp(line, path, length) == 0) return 1;
    /* The last line may lack its newline; there is no next line to step to then. */
    if (end == NULL) break;
    line = end + 1;
  }
  return 0;
}

/* A caller passes a mode only with flags that can create a file, and reading an argument that was
   not passed is undefined. O_TMPFILE consists of several bits, one of them shared with
   O_DIRECTORY, so all of them are compared. */
static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* Defines a replacement for the named function. The denial sets errno and returns -1 as a failed
   open does. The next definition in load order is looked up by the same name at the first call
   that passes, and then kept. A call without a mode goes on with 0, which is ignored when no file
   is created. */
#define QJ_OPEN_FILTER(name)                                              \
  int name(const char* path, int flags, ...) {                            \
    static int (*next)(const char*, int, ...);                            \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    const mode_t mode = ModeOf(flags, args);                              \
    va_end(args);                                                         \
    if (IsDenied(path)) {                                                 \
      errno = EACCES;                                                     \
      return -1;                                                          \
    }                                                                     \
    if (next == NULL) next = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return next(path, flags, mode);                                       \
  }

/* The same for the calls that take a directory. IsDenied matches absolute paths only, and for
   those the directory has no effect, so it is not looked at. */
#define QJ_OPENAT_FILTER(name)                                            \
  int name(int dir, const char* path, int flags, ...) {                   \
    static int (*next)(int, const char*, int, ...);                       \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    const mode_t mode = ModeOf(flags, args);                              \
    va_end(args);                                                         \
    if (IsDenied(path)) {                                                 \
      errno = EACCES;                                                     \
      return -1;                                                          \
    }                                                                     \
    if (next == NULL) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return next(dir, path, flags, mode);                                  \
  }

/* Programs built for large files call the names with 64, so these need wrappers of their own. */
QJ_OPEN_FILTER(open)
QJ_OPEN_FILTER(open64)
QJ_OPENAT_FILTER(openat)
QJ_OPENAT_FILTER(openat64)

/* The fortified forms, which libusb's own opens may take. */
#define QJ_OPEN2_FILTER(name)                                             \
  int name(const char* path, int flags) {                                 \
    static int (*next)(const char*, int);                                 \
    if (IsDenied(path)) {                                                 \
      errno = EACCES;                                                     \
      return -1;                                                          \
    }                                                                     \
    if (next == NULL) next = (int (*)(const char*, int))dlsym(RTLD_NEXT, #name); \
    return next(path, flags);                                             \
  }

QJ_OPEN2_FILTER(__open_2)
QJ_OPEN2_FILTER(__open64_2)
