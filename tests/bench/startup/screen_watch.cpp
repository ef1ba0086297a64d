/*
 * Finds one process's window on the X display and reports when dark page or splash pixels first
 * show in it. open() checks the extensions and hands the connection to XScreenWatch, whose
 * dispatch() turns events into work: a changed client list starts a window search, damage starts a
 * look, and a new size is reported. A look copies the window's visible part through ShmImage and
 * judges it with frame_stats() and classify(). No window is found before watch_pid() has supplied
 * a process, and a damage_ of 0 means looking is over.
 */
#include "screen_watch.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>
#include <algorithm>
#include <bit>

#include "monotonic.hpp"

namespace velmora::bench {
namespace {

// The measured window may vanish between an event and our request; such errors are expected.
int ignore_x_error(Display*, XErrorEvent*) {
  // Xlib ignores the value; returning at all is what counts, as its default handler would end the
  // process.
  return 0;
}

struct Channel {
  unsigned long mask;
  int shift;
  std::uint8_t of(unsigned long pixel) const {
    // With mask 0xff00 and shift 8, pixel 0x0a0b0c gives 0x0b00 >> 8 = 0x0b.
    return static_cast<std::uint8_t>((pixel & mask) >> shift);
  }
};

Channel channel(unsigned long mask) {
  return {mask, std::countr_zero(mask)};
}

// An image in shared memory: the X server writes the pixels straight into it, so one look costs
// a copy on the server, not 2 MB through the socket.
class ShmImage {
 public:
  // Each early return leaves attached_ false, so grab() yields null and the destructor releases
  // only what was set up.
  ShmImage(Display* dpy, int width, int height) : dpy_(dpy) {
    const int screen = XDefaultScreen(dpy);
    image_ = XShmCreateImage(dpy, XDefaultVisual(dpy, screen),
                             static_cast<unsigned>(XDefaultDepth(dpy, screen)), ZPixmap, nullptr,
                             &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ == nullptr) return;
    // Sized after the image exists, because bytes_per_line may include padding.
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height,
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    attached_ = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &info_);
    // Makes the server process the attach before the segment is marked for removal.
    XSync(dpy, False);
    // Marked for removal now; it goes once both sides have detached.
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ~ShmImage() {
    if (attached_) XShmDetach(dpy_, &info_);
    if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char*>(-1))
      shmdt(info_.shmaddr);
    if (image_ != nullptr) {
      // The pixels lived in the segment just detached, not on the heap, so the destroy function
      // must find nothing to free.
      image_->data = nullptr;
      image_->f.destroy_image(image_);
    }
  }
  // The image keeps a pointer to info_, so this object must stay where it is.
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  int width() const { return image_ ? image_->width : 0; }
  int height() const { return image_ ? image_->height : 0; }
  // Reads the screen rectangle at (x, y) of this image's size.
  XImage* grab(Window root, int x, int y) {
    if (!attached_ || !XShmGetImage(dpy_, root, image_, x, y, AllPlanes)) return nullptr;
    return image_;
  }

 private:
  Display* dpy_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

class XScreenWatch final : public ScreenWatch {
 public:
  XScreenWatch(Display* dpy, int damage_event, Paint until, Emit emit)
      : dpy_(dpy), damage_event_(damage_event), until_(until), emit_(std::move(emit)) {
    root_ = XDefaultRootWindow(dpy_);
    client_list_ = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
    wm_pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    XSelectInput(dpy_, root_, PropertyChangeMask);
    // Reports once when the damage turns non-empty, then stays quiet until dispatch() subtracts
    // it.
    damage_ = XDamageCreate(dpy_, root_, XDamageReportNonEmpty);
    XSync(dpy_, False);
  }

  ~XScreenWatch() override {
    // Must go first: its destructor still needs the connection closed below.
    shm_.reset();
    if (damage_ != 0) XDamageDestroy(dpy_, damage_);
    XCloseDisplay(dpy_);
  }

  // Waiting for a reply can move events into Xlib's own queue, where polling this descriptor
  // misses them, so dispatch() has to run before each poll.
  int fd() const override { return XConnectionNumber(dpy_); }

  void watch_pid(pid_t pid) override {
    pid_ = pid;
    find_window();
  }

  void dispatch() override {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == damage_event_ + XDamageNotify) {
        // Events queued before look() destroyed the damage object can still arrive.
        if (damage_ == 0) continue;
        // Cleared before looking, so that anything drawn during the look is reported again.
        XDamageSubtract(dpy_, damage_, None, None);
        look();
      } else if (ev.type == PropertyNotify && ev.xproperty.window == root_ &&
                 ev.xproperty.atom == client_list_) {
        find_window();
      } else if (ev.type == ConfigureNotify && ev.xconfigure.window == window_) {
        report_size(ev.xconfigure.width, ev.xconfigure.height);
      } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == window_) {
        // Lets the next client list change search again; the seen flags stay, so no paint line
        // comes twice.
        window_ = 0;
      }
    }
    XFlush(dpy_);
  }

 private:
  void find_window() {
    if (window_ != 0 || pid_ <= 0) return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, root_, client_list_, 0, 4096, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
      return;
    }
    // Xlib delivers format 32 items as longs, 8 bytes each on 64-bit Linux, not as 32-bit
    // integers.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && format == 32; ++i) {
      if (pid_of(windows[i]) == pid_) {
        window_ = windows[i];
        break;
      }
    }
    XFree(data);
    if (window_ == 0) return;
    // Selected before the size is read, so a resize in between still arrives as an event.
    XSelectInput(dpy_, window_, StructureNotifyMask);
    int x = 0, y = 0, w = 0, h = 0;
    // The result is ignored: a window that is not viewable yet is reported too.
    geometry(x, y, w, h);
    emit_(fmt::format("window {} {} {} {} {} {}", window_, x, y, w, h, monotonic_ns()));
    size_w_ = w;
    size_h_ = h;
    // The window may have been painted before it was found, when damage led to no look.
    look();
  }

  long pid_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy_, window, wm_pid_, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 1) pid = *reinterpret_cast<const long*>(data);
      XFree(data);
    }
    return pid;
  }

  // The window's rectangle on the screen; false while it is not viewable.
  bool geometry(int& x, int& y, int& w, int& h) {
    XWindowAttributes attrs;
    if (window_ == 0 || !XGetWindowAttributes(dpy_, window_, &attrs)) return false;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the origin is translated to the root.
    if (!XTranslateCoordinates(dpy_, window_, root_, 0, 0, &x, &y, &child)) return false;
    w = attrs.width;
    h = attrs.height;
    return attrs.map_state == IsViewable;
  }

  void look() {
    if (damage_ == 0 || window_ == 0) return;
    int x = 0, y = 0, w = 0, h = 0;
    if (!geometry(x, y, w, h)) return;
    // Only the part on the screen can be read from the root window.
    const int screen_w = XDisplayWidth(dpy_, XDefaultScreen(dpy_));
    const int screen_h = XDisplayHeight(dpy_, XDefaultScreen(dpy_));
    // A window at x = -20 with width 900 gives x0 = 0 and, on a wide enough screen, x1 = 880: 880
    // columns are read.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, screen_w), y1 = std::min(y + h, screen_h);
    if (x1 <= x0 || y1 <= y0) return;

    const std::int64_t started = monotonic_ns();
    if (!shm_ || shm_->width() != x1 - x0 || shm_->height() != y1 - y0)
      shm_ = std::make_unique<ShmImage>(dpy_, x1 - x0, y1 - y0);
    XImage* image = shm_->grab(root_, x0, y0);
    if (image == nullptr) return;
    const Channel r = channel(image->red_mask), g = channel(image->green_mask),
                  b = channel(image->blue_mask);
    const FrameStats stats = frame_stats(x1 - x0, y1 - y0, 4, [&](int px, int py) {
      const unsigned long pixel = image->f.get_pixel(image, px, py);
      return Rgb{r.of(pixel), g.of(pixel), b.of(pixel)};
    });
    // Taken after the sampling, so capture_us covers any new image, the copy and the counting.
    const std::int64_t now = monotonic_ns();
    const auto capture_us = (now - started) / 1000;

    const Paint paint = classify(stats);
    // A splash counts as a page too, so one look can emit both lines with the same time.
    if (paint != Paint::none && !page_seen_) {
      page_seen_ = true;
      emit_(fmt::format("paint page {} {}", now, capture_us));
    }
    if (paint == Paint::splash && !splash_seen_) {
      splash_seen_ = true;
      emit_(fmt::format("paint splash {} {}", now, capture_us));
    }
    if ((until_ == Paint::page && page_seen_) || (until_ == Paint::splash && splash_seen_)) {
      XDamageDestroy(dpy_, damage_);
      // Turns off look() and the damage branch of dispatch(), and keeps the destructor from
      // destroying it twice.
      damage_ = 0;
    }
  }

  void report_size(int w, int h) {
    // ConfigureNotify also comes for moves and restacking, which leave the size as it was.
    if (w == size_w_ && h == size_h_) return;
    size_w_ = w;
    size_h_ = h;
    emit_(fmt::format("size {} {} {}", w, h, monotonic_ns()));
  }

  Display* dpy_;
  int damage_event_;
  Paint until_;
  Emit emit_;
  Window root_ = 0;
  Atom client_list_ = 0;
  Atom wm_pid_ = 0;
  Damage damage_ = 0;
  std::unique_ptr<ShmImage> shm_;
  pid_t pid_ = -1;
  Window window_ = 0;
  int size_w_ = 0, size_h_ = 0;
  bool page_seen_ = false, splash_seen_ = false;
};

}  // namespace

Result<std::unique_ptr<ScreenWatch>> ScreenWatch::open(Paint until, Emit emit) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return fail("cannot open the X display (is DISPLAY set?)");
  XSetErrorHandler(ignore_x_error);
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return fail("the X server has no DAMAGE extension");
  }
  int major = 1, minor = 1;
  // The version exchange has to precede other DAMAGE requests.
  XDamageQueryVersion(dpy, &major, &minor);
  if (!XShmQueryExtension(dpy)) {
    XCloseDisplay(dpy);
    return fail("the X server has no MIT-SHM extension");
  }
  return std::make_unique<XScreenWatch>(dpy, event_base, until, std::move(emit));
}

}  // namespace velmora::bench
