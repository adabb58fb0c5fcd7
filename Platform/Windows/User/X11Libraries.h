#pragma once
// Xlib and its extension libraries are needed only once a window, the display
// list or a GLX context goes to the X server, so the first of those opens
// them instead of every start mapping them (and the X protocol libraries they
// bring). A batch run never does.
//
//   if (!Xlib()) return false;                  // before the first connection
//   Display* display = Xlib()->XOpenDisplay(name);
//
// Code reached only through an open connection uses Xlib() without the check.

#include "Platform/Posix/PosixSharedLibrary.h"

#include <X11/XKBlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#define ZARVO_XLIB_FUNCTIONS(X)                                                                                        \
    X(XAllocSizeHints) X(XChangeProperty) X(XCloseDisplay) X(XCloseIM) X(XCreateBitmapFromData) X(XCreateIC)           \
        X(XCreatePixmapCursor) X(XCreateWindow) X(XDefineCursor) X(XDestroyIC) X(XDestroyWindow) X(XFilterEvent)       \
            X(XFlush) X(XFree) X(XFreeCursor) X(XFreeEventData) X(XFreePixmap) X(XGetErrorText) X(XGetEventData)       \
                X(XGetICValues) X(XGetIMValues) X(XGetWMNormalHints) X(XGetWindowAttributes) X(XGrabPointer)           \
                    X(XInitThreads) X(XInternAtom) X(XKeysymToKeycode) X(XListPixmapFormats) X(XLookupString)          \
                        X(XMapRaised) X(XMoveResizeWindow) X(XNextEvent) X(XOpenDisplay) X(XOpenIM) X(XPending) X(XQueryPointer) \
                            X(XQueryExtension) X(XQueryKeymap) X(XSelectInput) X(XSetErrorHandler) X(XSetICFocus) X(XSetICValues) \
                                X(XSetIOErrorHandler) X(XSetLocaleModifiers) X(XSetWMNormalHints) X(XSetWMProtocols)   \
                                    X(XStoreName) X(XSync) X(XTranslateCoordinates) X(XUndefineCursor)                 \
                                        X(XUngrabPointer) X(XUnmapWindow) X(XUnsetICFocus) X(XVaCreateNestedList)      \
                                            X(XVisualIDFromVisual) X(XWarpPointer) X(XkbSetDetectableAutoRepeat)       \
                                                X(XmbResetIC) X(XmbTextListToTextProperty) X(Xutf8LookupString)
ZARVO_LIBRARY_FUNCTIONS(XlibFunctions, ZARVO_XLIB_FUNCTIONS)

#define ZARVO_XRANDR_FUNCTIONS(X)                                                                                      \
    X(XRRFreeCrtcInfo) X(XRRFreeOutputInfo) X(XRRFreeScreenResources) X(XRRGetCrtcInfo) X(XRRGetOutputInfo)           \
        X(XRRGetOutputPrimary) X(XRRGetScreenResourcesCurrent) X(XRRQueryExtension) X(XRRQueryVersion)
ZARVO_LIBRARY_FUNCTIONS(XrandrFunctions, ZARVO_XRANDR_FUNCTIONS)

#define ZARVO_XCURSOR_FUNCTIONS(X)                                                                                     \
    X(XcursorGetDefaultSize) X(XcursorImageCreate) X(XcursorImageDestroy) X(XcursorImageLoadCursor)
ZARVO_LIBRARY_FUNCTIONS(XcursorFunctions, ZARVO_XCURSOR_FUNCTIONS)

#define ZARVO_XI_FUNCTIONS(X) X(XIFreeDeviceInfo) X(XIQueryDevice) X(XIQueryVersion) X(XISelectEvents)
ZARVO_LIBRARY_FUNCTIONS(XiFunctions, ZARVO_XI_FUNCTIONS)

inline const XlibFunctions* Xlib()
{
    return XlibFunctions::Open("libX11.so.6", "no window or display can be used");
}

// Each extension library missing leaves the server's extension unused, as on
// a server without it.
inline const XrandrFunctions* Xrandr()
{
    return XrandrFunctions::Open("libXrandr.so.2", "the whole screen is listed as one display");
}

inline const XcursorFunctions* Xcursor()
{
    return XcursorFunctions::Open("libXcursor.so.1", "the pointer keeps the desktop's arrow");
}

inline const XiFunctions* Xi()
{
    return XiFunctions::Open("libXi.so.6", "the raw mouse follows the pointer instead of the device");
}
