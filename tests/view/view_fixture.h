// A view the way the tests use it: borderless and without scroll bars, on a form of its own.
#pragma once

#include <memory>

#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

// Makes Form (W x H) and a view of type TView on it; the form owns the view.
template <class TView = TVavevOdView>
TView* PlaceTestView(std::unique_ptr<TCustomControl>& Form, int W, int H)
{
  EnsureApplication();
  Form = std::make_unique<TCustomControl>(nullptr);
  Form->SetBounds(0, 0, W, H);
  auto* view = new TView(Form.get());
  view->SetParent(Form.get());
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  return view;
}
