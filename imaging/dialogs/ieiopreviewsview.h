// The window of the format-parameters dialog (the default IEIOPreviewsHostFactory).
#pragma once

#include <memory>
#include <vector>

#include "imaging/dialogs/iedlgview.h"
#include "imaging/dialogs/ieiopreviews.h"

class TVavevOdView;

// The controls of the dialog's frame and pages at their places.
std::vector<TIEDlgItem> IOPreviewsLayout();

class TIEIOPreviewsWindow : public TIEIOPreviewsHost
{
public:
  TIEIOPreviewsWindow();
  ~TIEIOPreviewsWindow() override;
  // Builds the window over Form without showing it (ShowModal builds it too).
  void Build(TfIOPreviews& Form);
  TModalResult ShowModal(TfIOPreviews& Form) override;
  void ResultChanged(TfIOPreviews& Form) override;
  bool PickFromPalette(const std::vector<TRGB>& Map, int Count, const std::string& CancelCaption,
                       TRGB& Picked) override;
  bool PickColor(TColor& Color) override;
  TIEDlgView* View() const { return FView.get(); }

private:
  TfIOPreviews* FModel = nullptr;
  std::unique_ptr<TVavevOdView> FSource, FResult;
  std::unique_ptr<TIEDlgView> FView;
};
