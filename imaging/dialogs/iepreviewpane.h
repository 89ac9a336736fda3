// The preview pane of the open and save image dialogs: the selected file shown small and fast
// in a single view (scaled JPEG decode, EXIF thumbnails, half-size camera RAW), or its frames
// as thumbnails in a multi-image view, with labels for its size, colours, resolution, file
// size, memory need and file type.
//
// The pane holds the state of its controls (texts, enabled and visible flags, the zoom choice)
// and the two views; the file-dialog host draws the controls from that state after every
// change (OnChange) and calls the handlers below when the user acts on them. So every rule runs
// headless, and the host stays a thin drawing of the state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/iewords.h"
#include "imaging/view/iebackground.h"
#include "platform/ui/filedialoghost.h"

class TForm;
class TCustomControl;
class TIOParamsVals;
class TVavevOdView;
class TVavevOdMView;
class TOpenVavevOdDialog;

// Settings for the background of the pane's views and of the large preview.
extern TIEBackgroundStyle iegPreviewImageBackgroundStyle;
extern TColor iegPreviewImageBackgroundColor;

// The state of the pane's controls, as the host draws them.
using TIEPreviewPaneState = TFileDialogPaneState;

class TIEPreviewPane
{
public:
  explicit TIEPreviewPane(TOpenVavevOdDialog& Dialog);
  ~TIEPreviewPane();
  TIEPreviewPane(const TIEPreviewPane&) = delete;
  TIEPreviewPane& operator=(const TIEPreviewPane&) = delete;

  const TIEPreviewPaneState& State() const { return FState; }
  // The zoom list: its texts and percentages (0: fit the view).
  static const std::vector<std::pair<std::string, int32_t>>& ZoomItems();

  // The views, made on first request (they are windows: a dialog that is never shown makes
  // none).
  TVavevOdView* View();
  TVavevOdMView* MView();
  bool ViewsMade() const { return FView != nullptr; }
  // The window holding both views, as large as they are (made with them).
  TCustomControl* ViewsPanel();

  // The dialog's events.
  void DoShow();
  void DoClose();
  // Shows Name (the dialog's current path); false when it could not be shown (the pane is empty
  // then). A call while one runs is ignored.
  bool SelectionChange(const std::string& Name);

  // The controls' handlers.
  void ZoomComboChange(int32_t Index);
  void SetZoom();
  void PlayClick(bool Down);
  void PreviewClick();
  void DoCheckPreview(bool Checked);
  void OnMViewSelect(int32_t Index);
  void DoAllDisplayed();
  void Progress(int32_t Percent);
  void SetPreviewCheckVisible(bool Value);
  void SetPlayButtonVisible(bool Value);
  void SetBorderStyle(uint8_t Style); // a TIEDBorderStyle
  // The single view's zoom filter; kept here, so reading it makes no view.
  TResampleFilter ZoomFilter() const { return FZoomFilter; }
  void SetZoomFilter(TResampleFilter Value);

  void ShowIOParams(const TIOParamsVals* Params);
  int64_t FileSize() const { return FFileSize; }
  int32_t FrameCount() const { return FFrameCount; }
  bool InSelectionChange() const { return FInSelectionChange; }

  // Fired after the state changed; the host redraws the controls.
  std::function<void()> OnChange;
  // Runs the large preview window in place of its modal loop (tests look at it and return).
  std::function<void(TForm& Form)> OnLargePreview;

  // The texts of the labels.
  static std::string SizeText(int64_t Bytes);
  // Memory of a w x h image held as a 1-bit (spp and bps 1) or else 24-bit bitmap with rows
  // padded to 32 bits.
  static int64_t ImageMemory(int64_t Width, int64_t Height, int32_t SamplesPerPixel, int32_t BitsPerSample);
  static std::string ColorsText(int32_t SamplesPerPixel, int32_t BitsPerSample, TMsgLanguage Lang);
  // Why a file shows no picture, in the pane's words (State().Notice).
  enum TNotice : uint8_t
  {
    pnNone,
    pnUnreadable,
    pnUnknownFormat,
    pnDamaged,
    pnTooLarge
  };
  static std::string NoticeText(TNotice Notice, TMsgLanguage Lang);

private:
  void Changed();
  void ApplyBorderStyle();
  void Empty(TNotice Notice = pnNone);
  void LoadSingle(const std::string& Name, int32_t Format);
  void LoadMulti(const std::string& Name, const std::string& Ext);
  bool IsMultiFrame(const std::string& Name, const std::string& Ext, int32_t Format) const;

  TOpenVavevOdDialog& FDialog;
  TIEPreviewPaneState FState;
  // Owned here, not by a component owner: their windows go before the dialog's state. The
  // views are children of the panel, which the host shows in its preview column.
  std::unique_ptr<TCustomControl> FPanel;
  std::unique_ptr<TVavevOdView> FView;
  std::unique_ptr<TVavevOdMView> FMView;
  std::optional<uint8_t> FBorderStyle; // set by the dialog; until then the views' own
  TResampleFilter FZoomFilter = rfFastLinear;
  bool FInSelectionChange = false;
  int64_t FFileSize = 0;
  int32_t FFrameCount = 0;
};
