/* Preloaded into the program, this plays a file system that keeps no file locks (a network
   file system without its lock service): every flock() fails with ENOLCK, as the kernel
   answers there. */
#include <errno.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
