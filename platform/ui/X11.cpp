/*
 * Wraps the few EWMH requests made straight over the toolkit's XCB connection: reading root and
 * window properties, and sending client messages to the root window for the window manager to act
 * on. Every public function first gets the connection and returns empty, false or nothing when
 * there is none or the window is 0, so callers need no X11 check of their own. Atoms are interned
 * anew on each call, one round trip each.
 */
#include "platform/ui/X11.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace platform::x11 {
namespace {

// Null unless a QGuiApplication exists and runs on the xcb platform; the connection is the
// toolkit's, so it is neither opened nor closed here.
xcb_connection_t* Connection() {
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x ? x->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Only the first screen's root is used.
  return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  // A failed intern gives XCB_ATOM_NONE, which then matches no property.
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Reads a 32-bit property; empty when absent.
std::optional<std::vector<std::uint32_t>> Cardinals(xcb_connection_t* c, xcb_window_t w,
                                                    xcb_atom_t property, xcb_atom_t type) {
  // Asks for at most 64 32-bit units, so longer properties come back cut to their first 64 values.
  auto cookie = xcb_get_property(c, 0, w, property, type, 0, 64);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> out;
  // A property of another type or format, or an absent one (type NONE in the reply), leaves the
  // result empty, just like a failed request.
  if (reply->format == 32 && reply->type == type) {
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes; four of them make one 32-bit value.
    int n = xcb_get_property_value_length(reply) / 4;
    out.emplace(data, data + n);
  }
  std::free(reply);
  return out;
}

void SendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                std::initializer_list<std::uint32_t> data) {
  xcb_client_message_event_t event;
  // Zeroed first, so data words the caller does not pass are sent as 0.
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  int i = 0;
  for (std::uint32_t d : data) event.data.data32[i++] = d;
  // Sent to the root with both substructure masks, the way EWMH asks for client messages meant for
  // the window manager.
  xcb_send_event(c, 0, Root(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

bool Available() { return Connection() != nullptr; }

bool WindowManagerRunning() {
  xcb_connection_t* c = Connection();
  // True only when the root has the check property as a WINDOW; the window it names is not looked
  // at.
  return c && Cardinals(c, Root(c), Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
}

std::optional<FrameExtents> QueryFrameExtents(std::uint32_t window,
                                              std::chrono::milliseconds timeout) {
  xcb_connection_t* c = Connection();
  // Without a window manager nobody would answer: do not wait for one.
  if (!c || !window || !WindowManagerRunning()) return std::nullopt;
  SendToRoot(c, window, Atom(c, "_NET_REQUEST_FRAME_EXTENTS"), {});
  xcb_flush(c);
  // Polls every 2 ms until the window manager sets _NET_FRAME_EXTENTS or the timeout ends; with
  // 100 ms that makes about 50 reads.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto extents = StatedFrameExtents(window)) return extents;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<FrameExtents> StatedFrameExtents(std::uint32_t window) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return std::nullopt;
  auto v = Cardinals(c, window, Atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  // EWMH gives the four values as left, right, top, bottom, the order of FrameExtents' fields.
  if (!v || v->size() < 4) return std::nullopt;
  return FrameExtents{static_cast<int>((*v)[0]), static_cast<int>((*v)[1]),
                      static_cast<int>((*v)[2]), static_cast<int>((*v)[3])};
}

void SetNetWmState(std::uint32_t window, const char* stateAtom, bool on) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return;
  constexpr std::uint32_t kRemove = 0, kAdd = 1, kSourceApplication = 1;
  // Data words: the action, the state atom, no second atom, the source indication (1, an
  // application) and a final 0.
  SendToRoot(c, window, Atom(c, "_NET_WM_STATE"),
             {on ? kAdd : kRemove, Atom(c, stateAtom), 0, kSourceApplication, 0});
  xcb_flush(c);
}

bool HasNetWmState(std::uint32_t window, const char* stateAtom) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return false;
  // _NET_WM_STATE is read as an ATOM list; an absent one means no state is set.
  auto atoms = Cardinals(c, window, Atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM);
  if (!atoms) return false;
  const xcb_atom_t wanted = Atom(c, stateAtom);
  for (std::uint32_t a : *atoms) {
    if (a == wanted) return true;
  }
  return false;
}

std::optional<std::uint32_t> WindowDesktop(std::uint32_t window) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return std::nullopt;
  auto v = Cardinals(c, window, Atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
  // Only the first value counts; it may be kAllDesktops.
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

void MoveToDesktop(std::uint32_t window, std::uint32_t desktop) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return;
  constexpr std::uint32_t kSourceApplication = 1;
  // The desktop, then the source indication as in SetNetWmState.
  SendToRoot(c, window, Atom(c, "_NET_WM_DESKTOP"), {desktop, kSourceApplication});
  xcb_flush(c);
}

void Flush() {
  if (xcb_connection_t* c = Connection()) xcb_flush(c);
}

}  // namespace platform::x11
