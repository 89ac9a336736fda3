// The windows of the print forms (the default IEPrintFormHostFactory): form 2 as a fixed
// dialog, form 1 as a large preview window with a tool bar and a menu, form 3 with the
// thumbnail list beside the page.
#pragma once

#include <memory>
#include <vector>

#include "imaging/dialogs/iedlgview.h"
#include "imaging/dialogs/ieprint.h"

class TVavevOdView;
class TIEBitmap;
class TMainMenu;
class TSplitter;
class TPopupMenu;

std::vector<TIEDlgItem> PrintForm2Layout();
std::vector<TIEDlgItem> PrintForm1Layout();
std::vector<TIEDlgItem> PrintForm3Layout();

class TIEPrintWindow : public TIEPrintFormHost
{
public:
  TIEPrintWindow();
  ~TIEPrintWindow() override;
  // Builds the window over Form without showing it (ShowModal builds it too).
  void Build(TIEPrintFormBase& Form);
  TModalResult ShowModal(TIEPrintFormBase& Form) override;
  bool PrinterSetup(TIEPrintFormBase& Form) override;
  void PreviewChanged(TIEPrintFormBase& Form) override;
  TIEDlgView* View() const { return FView.get(); }

private:
  void Changed(const std::string& Name);
  // Forms 1 and 3: the tool bar as wide as the window, the page (and the list) filling the rest.
  void FitToWindow(int FormNumber);
  TIEPrintFormBase* FModel = nullptr;
  // Hosted controls outlive the window, whose menu bar goes before it.
  std::unique_ptr<TVavevOdView> FPreview;
  std::unique_ptr<TIEBitmap> FPreviewImage;
  std::unique_ptr<TSplitter> FSplitter;
  std::unique_ptr<TIEDlgView> FView;
  std::unique_ptr<TMainMenu> FMenu;
  std::unique_ptr<TPopupMenu> FPopup;
};
