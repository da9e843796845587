// Speeds without a B-constant, set through termios2. Its header clashes
// with <termios.h>, so this stands in a file of its own.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

bool SetOtherSerialSpeed(int handle, int32_t speed) {
  struct termios2 t {};
  if (::ioctl(handle, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(speed);
  t.c_ospeed = static_cast<speed_t>(speed);
  return ::ioctl(handle, TCSETS2, &t) == 0;
}
