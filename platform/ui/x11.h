// The X server behind Qt, for the few answers only the server has right (a window's place, the
// buttons held now). Private to platform/ui.
#pragma once

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

// Qt's connection to the X server; null on another platform or before the application exists.
inline xcb_connection_t* X11Connection()
{
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// A reply of the server, freed as xcb wants; empty when the request failed.
template <class R> using TX11Reply = std::unique_ptr<R, decltype(&std::free)>;

template <class R> TX11Reply<R> X11Reply(R* Reply)
{
  return TX11Reply<R>(Reply, &std::free);
}
