#include "xdnd.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>

namespace window_test {
namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
  Atom aware, enter, position, status, drop, finished, leave, selection, copy, uri_list, targets;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)) {}
};

struct Source {
  Display* display;
  Window self;
  Window target;
  const Atoms& atoms;
  std::string data;  // the uri list as offered

  void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(self);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }

  // Hands the uri list (or the list of what is offered) to whoever asks.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property == None ? request.target : request.property;
    if (request.target == atoms.uri_list) {
      XChangeProperty(display, request.requestor, reply.xselection.property, atoms.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    } else if (request.target == atoms.targets) {
      Atom offered[] = {atoms.targets, atoms.uri_list};
      XChangeProperty(display, request.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
    } else {
      reply.xselection.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }

  // Serves selection requests until an XDND message of that type arrives;
  // its data, or nothing after the deadline.
  bool await(Atom type, Clock::time_point deadline, XClientMessageEvent& out) {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == ClientMessage && event.xclient.message_type == type) {
          out = event.xclient;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{ConnectionNumber(display), POLLIN, 0};
      poll(&ready, 1, static_cast<int>(left));
    }
  }
};

}  // namespace

bool drop_uris(const XdndDrop& drop, std::string& failure) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(drop.display.c_str()), XCloseDisplay);
  if (!display) {
    failure = "cannot open display " + drop.display;
    return false;
  }
  Display* d = display.get();
  const Atoms atoms(d);
  const Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atoms.selection, self, CurrentTime);
  Source source{d, self, static_cast<Window>(drop.window), atoms, {}};
  for (const auto& uri : drop.uris) source.data += uri + "\r\n";

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  constexpr long version = 5;
  source.send(atoms.enter, version << 24, static_cast<long>(atoms.uri_list), 0, 0);
  source.send(atoms.position, 0, (static_cast<long>(drop.root_x) << 16) | drop.root_y, CurrentTime,
              static_cast<long>(atoms.copy));
  XClientMessageEvent status{};
  // The application asks for the files as the drag comes over it and
  // answers whether it would take them.
  while (true) {
    if (!source.await(atoms.status, deadline, status)) {
      failure = "no XdndStatus from the window";
      return false;
    }
    if (status.data.l[1] & 1) break;
    source.send(atoms.position, 0, (static_cast<long>(drop.root_x) << 16) | drop.root_y, CurrentTime,
                static_cast<long>(atoms.copy));
  }
  source.send(atoms.drop, 0, CurrentTime, 0, 0);
  XClientMessageEvent finished{};
  if (!source.await(atoms.finished, deadline, finished)) {
    failure = "no XdndFinished from the window";
    return false;
  }
  XDestroyWindow(d, self);
  if (!(finished.data.l[1] & 1)) {
    failure = "the window refused the drop";
    return false;
  }
  return true;
}

}  // namespace window_test
