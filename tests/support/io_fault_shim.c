/* Loaded with LD_PRELOAD into a test child: fails the Nth call of one kind on files under one
 * folder, as a full or failing disk would, and leaves every other call to the C library.
 *
 *   KARVELT_FAULT_CALL    write (write, pwrite, writev), flush (fsync, fdatasync of a file),
 *                         rename (rename, renameat, renameat2) or dirsync (fsync, fdatasync of
 *                         a folder)
 *   KARVELT_FAULT_NTH     which matching call fails, counted from 1
 *   KARVELT_FAULT_ERRNO   the error it fails with (a number, such as 5 for EIO or 28 for ENOSPC)
 *   KARVELT_FAULT_PATH    only calls on paths that start with this folder count
 *   KARVELT_FAULT_REPORT  a file that gets one line when the fault was injected, so a driver
 *                         knows when N has passed the last matching call
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum kind { KIND_WRITE, KIND_FLUSH, KIND_RENAME, KIND_DIRSYNC, KIND_NONE };

static enum kind wanted_kind(void) {
  const char* call = getenv("KARVELT_FAULT_CALL");
  if (call == NULL) return KIND_NONE;
  if (strcmp(call, "write") == 0) return KIND_WRITE;
  if (strcmp(call, "flush") == 0) return KIND_FLUSH;
  if (strcmp(call, "rename") == 0) return KIND_RENAME;
  if (strcmp(call, "dirsync") == 0) return KIND_DIRSYNC;
  return KIND_NONE;
}

/* `path` made absolute into `absolute`; false when it does not fit. */
static int absolute_path(const char* path, char* absolute, size_t size) {
  if (path[0] == '/') return snprintf(absolute, size, "%s", path) < (int)size;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL) return 0;
  return snprintf(absolute, size, "%s/%s", cwd, path) < (int)size;
}

static int is_folder(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

/* True when this call is the one to fail; errno is then set. `path` is the file the call acts
 * on, or NULL when unknown. */
static int inject(enum kind kind, const char* path) {
  static int seen = 0;
  const char* folder = getenv("KARVELT_FAULT_PATH");
  char absolute[PATH_MAX];
  if (path == NULL || folder == NULL || kind != wanted_kind()) return 0;
  if (!absolute_path(path, absolute, sizeof absolute)) return 0;
  if (strncmp(absolute, folder, strlen(folder)) != 0) return 0;
  const char* nth = getenv("KARVELT_FAULT_NTH");
  if (nth == NULL || ++seen != atoi(nth)) return 0;
  const char* report = getenv("KARVELT_FAULT_REPORT");
  if (report != NULL) {
    FILE* out = fopen(report, "a");
    if (out != NULL) {
      fprintf(out, "injected %s\n", absolute);
      fclose(out);
    }
  }
  const char* error = getenv("KARVELT_FAULT_ERRNO");
  errno = error != NULL ? atoi(error) : EIO;
  return 1;
}

/* The file behind `fd`, through /proc; NULL for standard streams and unnamed files. */
static const char* fd_path(int fd, char* target, size_t size) {
  char link[64];
  if (fd <= 2) return NULL;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, size - 1);
  if (n <= 0) return NULL;
  target[n] = '\0';
  return target;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void* buffer, size_t count) {
  char target[PATH_MAX];
  if (inject(KIND_WRITE, fd_path(fd, target, sizeof target))) return -1;
  return REAL("write", ssize_t(*)(int, const void*, size_t))(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  char target[PATH_MAX];
  if (inject(KIND_WRITE, fd_path(fd, target, sizeof target))) return -1;
  return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  char target[PATH_MAX];
  if (inject(KIND_WRITE, fd_path(fd, target, sizeof target))) return -1;
  return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off64_t))(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vectors, int count) {
  char target[PATH_MAX];
  if (inject(KIND_WRITE, fd_path(fd, target, sizeof target))) return -1;
  return REAL("writev", ssize_t(*)(int, const struct iovec*, int))(fd, vectors, count);
}

static int sync_fails(int fd) {
  char target[PATH_MAX];
  return inject(is_folder(fd) ? KIND_DIRSYNC : KIND_FLUSH, fd_path(fd, target, sizeof target));
}

int fsync(int fd) {
  if (sync_fails(fd)) return -1;
  return REAL("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
  if (sync_fails(fd)) return -1;
  return REAL("fdatasync", int (*)(int))(fd);
}

int rename(const char* from, const char* to) {
  if (inject(KIND_RENAME, to)) return -1;
  return REAL("rename", int (*)(const char*, const char*))(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (inject(KIND_RENAME, to_dir == AT_FDCWD ? to : NULL)) return -1;
  return REAL("renameat", int (*)(int, const char*, int, const char*))(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (inject(KIND_RENAME, to_dir == AT_FDCWD ? to : NULL)) return -1;
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned))(
      from_dir, from, to_dir, to, flags);
}
