// TIEView: the windowed base of the image views. It carries what the non-visual components
// need of any view: resolution, background colour, border, the callbacks told when the view's
// image object changes or the view goes away, and the virtual operations through which the
// I/O and processing components reach the view's image and its paint lock.
#pragma once

#include <functional>

#include "platform/ui/controls.h"

class TIEBitmap;
class TIEMask;
class TStream;

// Called with the view and whether the view is being destroyed.
using TIEBitmapChangeEvent = std::function<void(TObject* Sender, bool destroying)>;

class TIEView : public TCustomControl
{
public:
  explicit TIEView(TComponent* Owner);
  ~TIEView() override;

  TColor Background() const { return FBackground; }
  virtual void SetBackGround(TColor Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool GetCtl3D() const { return FCtl3D; }
  void SetCtl3D(bool Value);
  bool ParentCtl3D = true;

  virtual TBitmap* GetFBitmap() { return nullptr; }
  virtual TIEBitmap* GetIEBitmap() { return nullptr; }
  virtual TIEBitmap* GetAlphaChannel() = 0;
  virtual bool GetHasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool Merge) = 0;
  virtual void LockPaint() = 0;
  virtual int UnLockPaint() = 0;
  virtual int NPUnLockPaint() = 0;
  virtual void SetDPIX(int Value);
  virtual void SetDPIY(int Value);
  virtual void SetDPI(int X, int Y);
  virtual void ImageChange() {}
  virtual void CallBitmapChangeEvents();

  // What processing reaches through any view: the selection it works within, the selection's
  // copy an undo step keeps, and the view's own points and repaints. A view without selections
  // answers with none, and processing then works on the whole image.
  virtual TIEMask* SelectionMask() const { return nullptr; }
  virtual bool SelectionExists() const { return false; }
  virtual int GetPolySelCount() const { return 0; }
  virtual TPoint* GetPolySelArray() { return nullptr; }
  virtual void SaveSelectionToStream(TStream*) {}
  virtual bool LoadSelectionFromStream(TStream*) { return false; }
  // A point given in the view's selection coordinates, in bitmap pixels.
  virtual TPoint SelectionPointToBitmap(int X, int Y) { return TPoint{X, Y}; }
  // Paints again the part of the view that shows the square of Radius bitmap pixels around X, Y.
  virtual void UpdateAroundBitmapPoint(int /*X*/, int /*Y*/, int /*Radius*/) { Invalidate(); }

  int DPIX() const { return FDPIX; }
  int DPIY() const { return FDPIY; }

  // Returns a handle for RemoveBitmapChangeEvent.
  intptr_t RegisterBitmapChangeEvent(TIEBitmapChangeEvent Event);
  void RemoveBitmapChangeEvent(intptr_t Handle);

  TCanvas* GetCanvas() { return Canvas(); }

  TNotifyEvent OnMouseEnter, OnMouseLeave;

  void WndProc(TMessage& Message) override;

protected:
  int FDPIX = 0;
  int FDPIY = 0;
  TColor FBackground = clBtnFace;
  TBorderStyle FBorderStyle = bsSingle;

private:
  void ApplyBorder();
  struct TCallback
  {
    TIEBitmapChangeEvent Event;
  };
  std::vector<TCallback*> FBitmapChangeEvents;
  bool FCtl3D = false;
};
