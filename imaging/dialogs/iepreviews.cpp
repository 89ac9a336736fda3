/*
 * Runs a dialog that tries image effects on a source view and shows the outcome in a result view
 * beside it, one effect per tab page. A control's handler stores its number in Values, and a trial
 * then restores the saved copy in the result view and runs the active page on it; OK runs the same
 * page on the full source image and writes the opened pages back to the caller's record. Three
 * flags break the loops between controls and code: HandlersEnabled while controls are filled,
 * FilterCellsEnabled for the filter grid, and FCopying while the views are copied or fitted. A
 * page must be loaded from the record before its values are used, and the result view needs a
 * fresh copy of the source before a trial can restore it. Language and font changes end in a
 * layout pass that widens controls and moves their neighbours.
 */
#include "imaging/dialogs/iepreviews.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/iehistogrambox.h"
#include "imaging/dialogs/iehsvbox.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/dialogs/ierulerbox.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

// When set, it stands in for the modal loop: ExecutePreviewsDialog activates the dialog itself and
// returns what this function returns.
std::function<TModalResult(TfPreviews*)> PreviewsDialogHook;

namespace {
// Makes a control that belongs to Owner, so the returned pointer is not for deleting. The order of
// these calls is also the order in which Controls(i) lists the children, which SetLanguage counts
// on.
template <class T> T* Place(TComponent* Owner, TWinControl* Parent, int L, int T_, int W, int H)
{
  auto* c = new T(Owner);
  c->SetParent(Parent);
  c->SetBounds(L, T_, W, H);
  return c;
}

// The box is 120 wide whatever the text, so it often lies over the field to its right until
// FitTexts gives the label the width of its text.
TLabel* Lbl(TComponent* Owner, TWinControl* Parent, int L, int T_, const std::string& Caption)
{
  auto* l = Place<TLabel>(Owner, Parent, L, T_, 120, 14);
  l->SetCaption(Caption);
  return l;
}

TEdit* Edt(TComponent* Owner, TWinControl* Parent, int L, int T_, int W, const std::string& Text)
{
  auto* e = Place<TEdit>(Owner, Parent, L, T_, W, 21);
  e->SetText(Text);
  return e;
}

TTrackBar* Trk(TComponent* Owner, TWinControl* Parent, int L, int T_, int W, int Min, int Max, int Freq,
               int Pos)
{
  auto* t = Place<TTrackBar>(Owner, Parent, L, T_, W, 18 + 12);
  t->SetThumbLength(10);
  t->SetMin(Min);
  t->SetMax(Max);
  t->SetFrequency(Freq);
  t->SetPosition(Pos);
  return t;
}

// Ties up and down arrows to an edit. Build calls it before it sets the edit's OnChange, so the
// texts written here start no handler.
TUpDown* UD(TComponent* Owner, TEdit* Edit, int Min, int Max, int Increment, int Pos)
{
  auto* u = new TUpDown(Owner);
  u->SetThousands(false);
  u->SetMin(Min);
  u->SetMax(Max);
  u->SetIncrement(Increment);
  // The edit keeps its designed text: the arrows start from what it shows.
  const std::string text = Edit->Text();
  // The position is set before the edit is associated, and the text saved above is put back after
  // it, since associating may write the position into the edit.
  u->SetPosition(Pos);
  u->SetAssociate(Edit);
  Edit->SetText(text);
  return u;
}

// The colour box sits inside a panel with a border of 2 on each side: a panel of 97 x 59 holds a
// box of 93 x 55.
THSVBox* HSVPanel(TComponent* Owner, TWinControl* Parent, int L, int T_, int W, int H)
{
  auto* panel = Place<TPanel>(Owner, Parent, L, T_, W, H);
  return Place<THSVBox>(Owner, panel, 2, 2, W - 4, H - 4);
}

// An edit's number: its text as a decimal integer, or Default.
int32_t Num(TEdit* E, int32_t Default)
{
  // INT64_MIN marks text that is no number, so an empty or half-typed field gives Default. Larger
  // numbers saturate: 3000000000 comes back as 2147483647.
  const int64_t v = StrToInt64Def(Trim(E->Text()), INT64_MIN);
  if (v == INT64_MIN) return Default;
  return SatInt32(v);
}

std::string Word(TMsgLanguageWords W, TMsgLanguage L)
{
  return iemsg(W, L);
}
} // namespace

// ---- creation ---------------------------------------------------------------------------------

TfPreviews::TfPreviews(TComponent* AOwner) : TForm(AOwner)
{
  // All controls must exist before DoCreate, which may run code that uses them.
  Build();
  DoCreate();
}

// Quiets the handlers before the members go; the child controls outlive this body, as the
// component base frees them later.
TfPreviews::~TfPreviews()
{
  DoDestroy();
  // Handlers must not run on half-destroyed controls.
  HandlersEnabled = false;
  FilterCellsEnabled = false;
  // A late view change would otherwise reach CopyOrg, which uses both views and the transform.
  VavevOd1->OnViewChange = nullptr;
}

// The tag was stored on the sheet by Build. With no active page the answer is ptNone, which
// callers test before they index by tag.
TPreviewsTag TfPreviews::ActiveTag() const
{
  TTabSheet* p = PageControl1->ActivePage();
  return p ? static_cast<TPreviewsTag>(p->Tag) : ptNone;
}

// Makes the controls at their designed places and connects the handlers. Two things here are
// relied on elsewhere: the order of the labels on a page, which SetLanguage counts, and the
// component names, which it looks up; a name that is not found is skipped without a message.
void TfPreviews::Build()
{
  SetCaption("Previews");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(Left(), Top(), 528, 394);
  // Laid out for the library's default font; a caller's font widens what it would cut.
  TFont designed;
  Font()->Assign(&designed);

  Label1 = Lbl(this, this, 8, 1, "Source:");
  Label2 = Lbl(this, this, 231, 1, "Result:");
  VavevOd1 = Place<TVavevOdView>(this, this, 9, 17, 191, 135);
  VavevOd1->SetMouseInteract(TIEMouseInteract{miZoom, miScroll});
  VavevOd1->SetEnableAlphaChannel(true);
  VavevOd1->SetCursor(1782);
  // Zooming or scrolling the source changes which part is visible, so the result is copied anew
  // from it.
  VavevOd1->OnViewChange = [this](TObject*, int) { VavevOd1ViewChange(); };
  VavevOd2 = Place<TVavevOdView>(this, this, 233, 17, 191, 135);
  VavevOd2->SetEnableAlphaChannel(true);
  VavevOd2->SetCursor(1780);
  // Press and release share one handler: the point is taken at the press and again at the release,
  // so a drag ends with the point where the button was let go.
  VavevOd2->OnMouseDown = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) {
    VavevOd2MouseUp(X, Y, B);
  };
  VavevOd2->OnMouseUp = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) {
    VavevOd2MouseUp(X, Y, B);
  };
  IESetPreviewsViewFont(VavevOd1->GetVavevOdIO()->PreviewFont());
  IESetPreviewsViewFont(VavevOd2->GetVavevOdIO()->PreviewFont());
  // The result view's copies stay in memory: every trial restores one.
  TVavevOdProc* rp = VavevOd2->GetVavevOdProc();
  // With automatic undo off, the saved copy is the one CopyOrg makes, and running a page on the
  // view does not add another on top of it.
  rp->SetAutoUndo(false);
  rp->SetUndoLocation(ieMemory);

  Button6 = Place<TButton>(this, this, 206, 65, 21, 25);
  // Points at the source in every language: a left-to-right mark keeps the toolkit from
  // mirroring the neutral "<<" into ">>" in a right-to-left language.
  Button6->SetCaption("\u200e<<");
  Button6->Hint = "Copy Result to Source";
  Button6->ShowHint = true;
  Button6->OnClick = [this](TObject*) { Button6Click(); };
  Button1 = Place<TButton>(this, this, 432, 15, 87, 23);
  Button1->SetCaption("OK");
  Button1->SetDefault(true);
  // The commit runs before the modal result closes the dialog.
  Button1->OnClick = [this](TObject*) {
    // A refused commit returns false, sets no modal result and so leaves the dialog open. Button2
    // needs no handler, because its modal result is fixed.
    if (Button1Click()) SetModalResult(mrOk);
  };
  Button2 = Place<TButton>(this, this, 432, 44, 87, 23);
  Button2->SetCaption("Cancel");
  Button2->SetModalResult(mrCancel);
  Button3 = Place<TButton>(this, this, 432, 84, 87, 23);
  Button3->SetCaption("&Preview");
  Button3->OnClick = [this](TObject*) { Button3Click(); };
  PageControl1 = Place<TPageControl>(this, this, 8, 162, 513, 207);
  PageControl1->SetHotTrack(true);
  PageControl1->OnChange = [this](TObject*) { PageControl1Change(); };
  chkLockPreview = Place<TCheckBox>(this, this, 11, 372, 211, 17);
  chkLockPreview->SetCaption("Lock Preview");
  chkLockPreview->Hint = "Automatically updates your preview with the changes you have selected";
  chkLockPreview->ShowHint = true;
  chkLockPreview->OnClick = [this](TObject*) { SpeedButton1Click(); };

  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->SetDefaultExt("flt");
  OpenDialog1->SetFilter("Filter (*.flt)|*.flt");
  OpenDialog1->SetOptions(ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing);
  OpenDialog1->SetTitle("Load filter");
  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->SetDefaultExt("flt");
  SaveDialog1->SetFilter("Filter (*.flt)|*.flt");
  SaveDialog1->SetOptions(ofHideReadOnly | ofPathMustExist | ofEnableSizing);
  SaveDialog1->SetTitle("Save filter");

  // The tabs stand in the order of PreviewsPages, while Sheets is indexed by tag, so code can
  // reach a page whatever its place among the tabs.
  for (const TPreviewsPageInfo& info : PreviewsPages) {
    auto* s = new TTabSheet(this);
    s->SetCaption(info.Caption);
    s->SetPageControl(PageControl1);
    s->Tag = info.Tag;
    Sheets[info.Tag] = s;
  }

  // Contrast.
  TTabSheet* p = Sheets[ptContrast];
  Lbl(this, p, 8, 12, "&Contrast:");
  Edit1 = Edt(this, p, 69, 9, 33, "0");
  TrackBar1 = Trk(this, p, 104, 6, 345, -100, 100, 10, 0);
  Lbl(this, p, 8, 52, "&Brightness:");
  Edit21 = Edt(this, p, 69, 49, 33, "0");
  TrackBar12 = Trk(this, p, 104, 46, 345, -100, 100, 10, 0);
  // A triple links edit, bar and value by index: slot 0 is contrast, slot 1 brightness. This page
  // has two rows, so slot 2 is null and the loops over triples skip it.
  FContrast = {{Edit1, Edit21, nullptr},
               {TrackBar1, TrackBar12, nullptr},
               {&Values.ContrastValue, &Values.BrightnessValue, nullptr}};
  for (TTrackBar* t : {TrackBar1, TrackBar12})
    t->OnChange = [this](TObject*) { TrackBar1Change(); };
  for (TEdit* e : {Edit1, Edit21})
    e->OnChange = [this](TObject*) { Edit1Change(); };

  // HSV.
  p = Sheets[ptHSV];
  Lbl(this, p, 8, 12, "&Hue (H):");
  Edit19 = Edt(this, p, 92, 9, 33, "0");
  TrackBar9 = Trk(this, p, 131, 6, 320, -180, 180, 10, 0);
  Lbl(this, p, 8, 40, "&Saturation (S):");
  Edit18 = Edt(this, p, 92, 37, 33, "0");
  TrackBar10 = Trk(this, p, 131, 34, 320, -100, 100, 10, 0);
  Lbl(this, p, 8, 68, "&Value (V):");
  Edit17 = Edt(this, p, 92, 65, 33, "0");
  TrackBar11 = Trk(this, p, 131, 62, 320, -100, 100, 10, 0);
  Lbl(this, p, 143, 93, "Base color:");
  HSVBox3 = HSVPanel(this, p, 142, 110, 97, 59);
  Lbl(this, p, 288, 93, "New color:");
  HSVBox1 = HSVPanel(this, p, 288, 110, 98, 60);
  // The slots run hue, saturation, value, although the edit numbers run downwards; a swapped pair
  // would store one quantity in the other's field.
  FHsv = {{Edit19, Edit18, Edit17},
          {TrackBar9, TrackBar10, TrackBar11},
          {&Values.HsvHue, &Values.HsvSat, &Values.HsvVal}};
  // The three bars share one handler, which compares all of them with the stored values, so it
  // need not know which one moved.
  for (TTrackBar* t : FHsv.Bars)
    t->OnChange = [this](TObject*) { TrackBar9Change(); };
  for (TEdit* e : FHsv.Edits)
    e->OnChange = [this](TObject*) { Edit19Change(); };
  // Either colour box changes the difference between the two, so both lead to the same handler.
  for (THSVBox* b : {HSVBox3, HSVBox1})
    b->OnChange = [this](TObject*) { HSVBox3Change(); };

  // HSL.
  p = Sheets[ptHSL];
  Lbl(this, p, 8, 12, "&Hue (H):");
  Edit4 = Edt(this, p, 101, 9, 33, "0");
  TrackBar2 = Trk(this, p, 139, 6, 312, -180, 180, 10, 0);
  Lbl(this, p, 8, 44, "&Saturation (S):");
  Edit2 = Edt(this, p, 101, 41, 33, "0");
  TrackBar3 = Trk(this, p, 139, 38, 312, -100, 100, 10, 0);
  Lbl(this, p, 8, 76, "&Luminosity (L):");
  Edit3 = Edt(this, p, 101, 73, 33, "0");
  TrackBar5 = Trk(this, p, 139, 70, 312, -100, 100, 10, 0);
  FHsl = {{Edit4, Edit2, Edit3},
          {TrackBar2, TrackBar3, TrackBar5},
          {&Values.HslHue, &Values.HslSat, &Values.HslLum}};
  for (TTrackBar* t : FHsl.Bars)
    t->OnChange = [this](TObject*) { TrackBar2Change(); };
  for (TEdit* e : FHsl.Edits)
    e->OnChange = [this](TObject*) { Edit4Change(); };

  // RGB.
  p = Sheets[ptRGB];
  Lbl(this, p, 8, 12, "&Red (R):");
  Edit7 = Edt(this, p, 72, 9, 33, "0");
  TrackBar6 = Trk(this, p, 110, 6, 333, -255, 255, 10, 0);
  Lbl(this, p, 8, 44, "&Green (G):");
  Edit6 = Edt(this, p, 72, 41, 33, "0");
  TrackBar7 = Trk(this, p, 110, 38, 333, -255, 255, 10, 0);
  Lbl(this, p, 8, 76, "&Blue (B):");
  Edit5 = Edt(this, p, 72, 73, 33, "0");
  TrackBar8 = Trk(this, p, 110, 70, 333, -255, 255, 10, 0);
  FRgb = {{Edit7, Edit6, Edit5},
          {TrackBar6, TrackBar7, TrackBar8},
          {&Values.RgbRed, &Values.RgbGreen, &Values.RgbBlue}};
  for (TTrackBar* t : FRgb.Bars)
    t->OnChange = [this](TObject*) { TrackBar6Change(); };
  for (TEdit* e : FRgb.Edits)
    e->OnChange = [this](TObject*) { Edit7Change(); };

  // User filter.
  p = Sheets[ptUserFilter];
  auto* g1 = Place<TGroupBox>(this, p, 12, 4, 357, 155);
  g1->SetCaption(" Filter values");
  g1->SetName("GroupBox1");
  // The 3 x 3 grid is filled row by row: cell 5 is row 1, column 2, at left 10 + 67 * 2 = 144 and
  // top 21 + 27 = 48. The designed texts are the identity filter, 1 in the centre and 0 around it.
  for (int i = 0; i < 9; ++i) {
    FilterCells[i] = Edt(this, g1, 10 + 67 * (i % 3), 21 + 27 * (i / 3), 33, i == 4 ? "1" : "0");
    FilterUpDowns[i] = UD(this, FilterCells[i], -100, 100, 1, i == 4 ? 1 : 0);
  }
  Lbl(this, g1, 208, 32, "Divisor:")->SetName("Label15");
  FilterCells[9] = Edt(this, g1, 208, 48, 33, "0");
  FilterUpDowns[9] = UD(this, FilterCells[9], -100, 100, 1, 0);
  // Cells 0 to 8 are the grid and cell 9 is the divisor. The handler gets the index by value,
  // since the loop variable is gone when it runs.
  for (int i = 0; i < 10; ++i) {
    FilterCells[i]->Tag = i;
    FilterCells[i]->OnChange = [this, i](TObject*) { Edit8Change(i); };
  }
  Button4 = Place<TButton>(this, g1, 10, 118, 70, 21);
  Button4->SetCaption("&Load");
  Button4->OnClick = [this](TObject*) { Button4Click(); };
  Button5 = Place<TButton>(this, g1, 90, 118, 70, 21);
  Button5->SetCaption("&Save");
  Button5->OnClick = [this](TObject*) { Button5Click(); };
  auto* g3 = Place<TGroupBox>(this, p, 376, 4, 113, 155);
  g3->SetName("GroupBox3");
  g3->SetCaption(" Presets");
  ListBox1 = Place<TListBox>(this, g3, 8, 18, 97, 127);
  ListBox1->OnClick = [this](TObject*) { ListBox1Click(); };

  // Equalization.
  p = Sheets[ptEqualize];
  auto* panel5 = Place<TPanel>(this, p, 8, 20, 293, 123);
  RulerBox2 = Place<TRulerBox>(this, panel5, 2, 2, 289, 13);
  RulerBox2->SetBackground(clSilver);
  RulerBox2->SetGripsDir(gdDown);
  RulerBox2->SetRuler(false);
  // The ruler is 289 wide for the 255 units up to its maximum: 289 / 255 is about 1.1333 dots a
  // unit.
  RulerBox2->SetDotPerUnit(1.1333333333333333);
  RulerBox2->SetFrequency(16);
  RulerBox2->SetLabelFreq(32);
  RulerBox2->SetRulerColor(clGray);
  RulerBox2->SetViewMax(255);
  RulerBox2->SetFitInView(true);
  RulerBox2->SetGripsCount(2);
  // This ruler sets the equalization limits; RulerBox1, below the histogram, sets the threshold
  // limits.
  RulerBox2->OnRulerPosChange = [this](TObject*, int g) { RulerBox2RulerPosChange(g); };
  HistogramBox1 = Place<THistogramBox>(this, panel5, 2, 16, 289, 67);
  HistogramBox1->SetBackground(clSilver);
  HistogramBox1->SetLabels(0);
  RulerBox1 = Place<TRulerBox>(this, panel5, 2, 89, 289, 32);
  RulerBox1->SetBackground(clSilver);
  RulerBox1->SetDotPerUnit(1.13333333333333);
  RulerBox1->SetFrequency(16);
  RulerBox1->SetLabelFreq(32);
  RulerBox1->SetRulerColor(clSilver);
  RulerBox1->SetViewMax(255);
  RulerBox1->SetGripsCount(2);
  RulerBox1->OnRulerPosChange = [this](TObject*, int g) { RulerBox1RulerPosChange(g); };
  Lbl(this, p, 120, 4, "Equalization")->SetName("Label19");
  Label20 = Lbl(this, p, 8, 5, "0");
  Label21 = Lbl(this, p, 280, 5, "255");
  Lbl(this, p, 120, 148, "Threshold")->SetName("Label18");
  Label16 = Lbl(this, p, 8, 148, "0");
  Label17 = Lbl(this, p, 280, 148, "255");
  SpeedButton3 = Place<TSpeedButton>(this, p, 326, 119, 73, 25);
  SpeedButton3->SetCaption("Equalize");
  SpeedButton3->SetGroupIndex(1);
  // Being alone in its group, the button stays down when clicked; this lets a second click release
  // it, so it works as a switch.
  SpeedButton3->SetAllowAllUp(true);
  SpeedButton3->OnClick = [this](TObject*) {
    Values.AutoEqualize = SpeedButton3->Down();
    TrialWhenLocked();
  };
  auto* g4 = Place<TGroupBox>(this, p, 325, 14, 74, 88);
  g4->SetName("GroupBox4");
  g4->SetCaption(" Histogram ");
  CheckListBox1 = Place<TCheckListBox>(this, g4, 8, 21, 57, 56);
  CheckListBox1->SetBorderStyle(bsNone);
  // The order red, green, blue, gray is fixed: RulerChange and CheckListBox1Click read the items
  // by index, with 3 as gray.
  for (const char* s : {"Red", "Green", "Blue", "Gray"})
    CheckListBox1->Items()->Add(s);
  CheckListBox1->OnClick = [this](TObject*) { CheckListBox1Click(); };

  // Bump map.
  p = Sheets[ptBumpMap];
  auto* g2 = Place<TGroupBox>(this, p, 8, 8, 481, 123);
  g2->SetName("GroupBox2");
  g2->SetCaption(" Light ");
  // These names and tops serve the bump map and the lens page alike. SetLanguage relies on the
  // four rectangle labels coming first in both group boxes and the fifth label being the colour or
  // the refraction.
  const char* rectLabels[4] = {"Left:", "Top:", "Width:", "Height:"};
  const int rectTops[4] = {19, 43, 67, 91};
  for (int i = 0; i < 4; ++i) {
    Lbl(this, g2, 11, rectTops[i] + 3, rectLabels[i]);
    BumpEdits[i] = Edt(this, g2, 67, rectTops[i], 41, "0");
    UD(this, BumpEdits[i], 0, 32767, 10, 0);
  }
  Lbl(this, g2, 153, 16, "Color:");
  HSVBox2 = HSVPanel(this, g2, 154, 34, 134, 77);
  HSVBox2->OnChange = [this](TObject*) { HSVBox2Change(); };
  Lbl(this, p, 16, 144, "Source image quantity (%):")->SetName("Label25");
  // The fifth slot is a percentage, not a part of the rectangle, hence its own range of 0 to 100.
  BumpEdits[4] = Edt(this, p, 162, 141, 32, "0");
  UD(this, BumpEdits[4], 0, 100, 10, 0);
  for (TEdit* e : BumpEdits)
    e->OnChange = [this](TObject*) { Edit22Change(); };

  // Lens.
  p = Sheets[ptLens];
  auto* g5 = Place<TGroupBox>(this, p, 8, 8, 481, 129);
  g5->SetName("GroupBox5");
  g5->SetCaption(" Lens ");
  for (int i = 0; i < 4; ++i) {
    Lbl(this, g5, 11, rectTops[i] + 3, rectLabels[i]);
    LensEdits[i] = Edt(this, g5, 67, rectTops[i], 41, "0");
    UD(this, LensEdits[i], 0, 32767, 10, 0);
  }
  Lbl(this, g5, 147, 22, "Refraction:")->SetName("Label31");
  LensEdits[4] = Edt(this, g5, 209, 19, 41, "0");
  UD(this, LensEdits[4], 0, 32767, 1, 0);
  // The first four edits are the rectangle. The fifth holds tenths above 1, as Edit27Change reads
  // it.
  for (TEdit* e : LensEdits)
    e->OnChange = [this](TObject*) { Edit27Change(); };

  // Wave.
  p = Sheets[ptWave];
  auto* g6 = Place<TGroupBox>(this, p, 8, 8, 481, 150);
  g6->SetName("GroupBox6");
  g6->SetCaption(" Wave ");
  const char* waveLabels[3] = {"Amplitude:", "Wave length:", "Phase:"};
  for (int i = 0; i < 3; ++i) {
    Lbl(this, g6, 12, 22 + 32 * i, waveLabels[i]);
    WaveEdits[i] = Edt(this, g6, 128, 19 + 32 * i, 41, "0");
    // The phase is an angle in degrees, so its arrows stop at 359; amplitude and length go up to
    // 32767.
    UD(this, WaveEdits[i], 0, i == 2 ? 359 : 32767, 1, 0);
    WaveEdits[i]->OnChange = [this](TObject*) { Edit32Change(); };
  }
  CheckBox2 = Place<TCheckBox>(this, g6, 10, 118, 129, 17);
  CheckBox2->SetCaption("Reflective");
  CheckBox2->OnClick = [this](TObject*) { Edit32Change(); };

  // Morph filters.
  p = Sheets[ptMorph];
  auto* g7 = Place<TGroupBox>(this, p, 8, 8, 481, 161);
  g7->SetName("GroupBox7");
  g7->SetCaption(" Morph filters ");
  Lbl(this, g7, 8, 24, "Filter:")->SetName("Label37");
  ListBox2 = Place<TListBox>(this, g7, 56, 24, 113, 81);
  // The index in this list is the value stored in Values.MorphFilter, so the order must stay the
  // same, here and in SetLanguage.
  for (const char* s : {"Maximum", "Minimum", "Opening", "Closing"})
    ListBox2->Items()->Add(s);
  ListBox2->OnClick = [this](TObject*) { Edit35Change(); };
  Lbl(this, g7, 184, 24, "Window size:")->SetName("Label38");
  Edit35 = Edt(this, g7, 280, 21, 41, "1");
  UD(this, Edit35, 1, 64, 1, 1);
  Edit35->OnChange = [this](TObject*) { Edit35Change(); };

  // Rotate.
  p = Sheets[ptRotate];
  Lbl(this, p, 8, 23, "&Rotate:")->SetName("LabelRotate");
  EditRotate = Edt(this, p, 77, 20, 52, "0");
  EditRotate->OnChange = [this](TObject*) { EditRotateChange(); };
  // The bar counts hundredths of a degree: 18000 is 180 degrees, and a position of 4550 is 45.5.
  TrackBarRotate = Trk(this, p, 128, 17, 312, -18000, 18000, 500, 0);
  TrackBarRotate->OnChange = [this](TObject*) { TrackBarRotateChange(); };
  Lbl(this, p, 8, 68, "Flip:")->SetName("Label46");
  CheckBox3 = Place<TCheckBox>(this, p, 78, 68, 109, 17);
  CheckBox3->SetCaption("Horizontally");
  CheckBox4 = Place<TCheckBox>(this, p, 78, 93, 109, 17);
  CheckBox4->SetCaption("Vertically");
  for (TCheckBox* c : {CheckBox3, CheckBox4})
    c->OnClick = [this](TObject*) { SpeedButtonFlipHorClick(); };

  // FFT.
  p = Sheets[ptFFT];
  auto* g8 = Place<TGroupBox>(this, p, 8, 8, 233, 163);
  g8->SetName("GroupBox8");
  g8->SetCaption(" Frequency domain image ");
  VavevOdView1 = Place<TVavevOdView>(this, g8, 4, 16, 225, 133);
  VavevOdView1->SetMouseInteract(TIEMouseInteract{miZoom, miSelect});
  // The selection is kept in pixels of the spectrum, not of the screen, so the zoom of this view
  // does not alter the region to clear.
  VavevOdView1->SelectionBase = iesbBitmap;
  ProgressBar1 = Place<TProgressBar>(this, g8, 4, 150, 225, 10);
  VavevOdProc2 = new TVavevOdProc(this);
  VavevOdProc2->SetAttachedVavevOd(VavevOdView1);
  VavevOdProc2->SetAutoUndo(false);
  VavevOdProc2->SetBackground(clBtnFace);
  // The offset lets work done in several steps share one bar; the code here sets it to 0 before
  // each transform.
  VavevOdProc2->OnProgress = [this](TObject*, int per) { ProgressBar1->SetPosition(per + ProgressOffset); };
  Clear = Place<TButton>(this, p, 249, 13, 75, 25);
  Clear->SetCaption("Clear");
  Clear->OnClick = [this](TObject*) { ClearClick(); };
  Button7 = Place<TButton>(this, p, 249, 45, 75, 25);
  Button7->SetCaption("Reset");
  Button7->OnClick = [this](TObject*) { Button7Click(); };
  CheckBox1 = Place<TCheckBox>(this, p, 251, 85, 120, 17);
  CheckBox1->SetCaption("Gray scale");
  CheckBox1->SetChecked(true);
  CheckBox1->OnClick = [this](TObject*) { CheckBox1Click(); };

  // Gamma correction.
  p = Sheets[ptGamma];
  Lbl(this, p, 8, 28, "Gamma Correction:")->SetName("Label39");
  edtGamma = Edt(this, p, 104, 24, 41, "1");
  // The value comes from the bar alone, so typing is off and the edit has no handler.
  edtGamma->SetReadOnly(true);
  // The bar counts tenths: 1 to 100 stand for a gamma of 0.1 to 10, and the start at 10 is 1.0,
  // which changes nothing.
  trkGamma = Trk(this, p, 147, 24, 334, 1, 100, 10, 10);
  trkGamma->OnChange = [this](TObject*) { trkGammaChange(); };
  auto* g9 = Place<TGroupBox>(this, p, 8, 72, 74, 83);
  g9->SetName("GroupBox9");
  g9->SetCaption("Channels");
  cbxGamma = Place<TCheckListBox>(this, g9, 8, 24, 57, 44);
  cbxGamma->SetBorderStyle(bsNone);
  for (const char* s : {"Red", "Green", "Blue"})
    cbxGamma->Items()->Add(s);
  cbxGamma->OnClick = [this](TObject*) { cbxGammaClick(); };
  VavevOdView2 = Place<TVavevOdView>(this, p, 120, 77, 361, 90);
  Lbl(this, p, 120, 61, "0");
  Lbl(this, p, 100, 75, "255");
  Lbl(this, p, 111, 153, "0");
  Lbl(this, p, 461, 60, "255");

  // Sharpen.
  p = Sheets[ptSharpen];
  Lbl(this, p, 8, 12, "Amplitude:")->SetName("Label44");
  Edit36 = Edt(this, p, 8, 32, 33, "0");
  Edit36->OnChange = [this](TObject*) { Edit36Change(); };
  TrackBar4 = Trk(this, p, 47, 34, 442, 1, 50, 1, 1);
  TrackBar4->OnChange = [this](TObject*) { TrackBar4Change(); };
  Lbl(this, p, 8, 74, "Window size:")->SetName("Label45");
  Edit37 = Edt(this, p, 7, 92, 41, "1");
  UD(this, Edit37, 1, 64, 1, 1);
  // The window size shares the bar's handler, which reads both numbers of the page.
  Edit37->OnChange = [this](TObject*) { TrackBar4Change(); };

  PageControl1->SetActivePage(Sheets[ptContrast]);
  // From here on FontChanged may lay out the texts, as the controls that FitTexts walks through
  // now exist.
  FBuilt = true;
  FitTexts();
  // Showing the form activates it; with the hook set, ExecutePreviewsDialog calls FormActivate
  // itself instead.
  OnShow = [this](TObject*) { FormActivate(); };
  // Handlers stay quiet until the dialog is activated.
  HandlersEnabled = false;
}

// ---- entering, languages, pages ---------------------------------------------------------------

void TfPreviews::FormActivate()
{
  // Until OK is pressed, applyAct must not report to the caller's progress.
  FinalRun = false;
  HandlersEnabled = true;
  ResetParameters(true);
  // The handler is taken off while the box is set, since SpeedButton1Click would start a trial
  // before there is a copy to restore.
  chkLockPreview->OnClick = nullptr;
  chkLockPreview->SetChecked(DefaultLockPreview);
  chkLockPreview->OnClick = [this](TObject*) { SpeedButton1Click(); };
  // A locked preview follows the controls by itself, so the button that asks for one is hidden as
  // well as disabled.
  Button3->SetEnabled(!chkLockPreview->Checked());
  Button3->SetVisible(!chkLockPreview->Checked());
  // The histogram reads the result view, so it shows the picture after the effect.
  HistogramBox1->SetAttachedVavevOdProc(VavevOd2->GetVavevOdProc());

  PageControl1->Hide();
  const bool all = PreviewEffects & PreviewEffectBit(peAll);
  // A page is offered when its bit is in PreviewEffects, or when the bit for all of them is. The
  // page control is hidden meanwhile, so the tabs do not flicker one by one.
  for (const TPreviewsPageInfo& info : PreviewsPages)
    Sheets[info.Tag]->SetTabVisible(all || (PreviewEffects & PreviewEffectBit(info.Effect)));
  // A start page from another page control is ignored; the first visible tab is taken in its
  // place.
  TTabSheet* start = StartPage && StartPage->PageControl() == PageControl1 ? StartPage : nullptr;
  if (!start) start = PageControl1->FindNextPage(nullptr, true, true);
  PageControl1->SetActivePage(start);
  PageControl1->Show();

  for (TVavevOdView* v : {VavevOd1, VavevOd2})
    v->SetChessboardStyle(12, bsSolid);
  {
    // The fit is part of opening: the page change below copies the view once.
    const bool was = FCopying;
    FCopying = true;
    VavevOd1->Fit();
    FCopying = was;
  }
  ListBox1->Items()->Clear();
  for (int i = 0; i < IEGetFiltersCount(); ++i)
    ListBox1->Items()->Add(IEGetFilterName(i));
  Application->ProcessMessages();
  // Called directly because setting the active page from code need not fire OnChange. It loads the
  // start page if that was not done yet, and makes the first copy.
  PageControl1Change();
  // The focus starts in the page's first field (top left), so a value can be typed at once
  // and Enter answers OK; the first button of the window, "<<", took it, and Enter copied the
  // result into the source instead. A page without a field gives it to OK.
  TWinControl* first = Button1;
  if (TTabSheet* page = PageControl1->ActivePage()) {
    TEdit* best = nullptr;
    // Looks at the fields standing directly on the page. The topmost wins, and at the same height
    // the leftmost: on the contrast page Edit1 at top 9 beats Edit21 at top 49. Fields inside a
    // group box are not found, so such a page gives the focus to OK.
    for (int i = 0; i < page->ControlCount(); ++i) {
      auto* e = dynamic_cast<TEdit*>(page->Controls(i));
      if (e && e->Visible() && e->Enabled() &&
          (!best || e->Top() < best->Top() || (e->Top() == best->Top() && e->Left() < best->Left())))
        best = e;
    }
    if (best) first = best;
  }
  first->SetFocus();
}

// Sets the texts in the given language and lays them out anew. It can run while values are
// entered: checks and the selected filter are saved where a list is rebuilt.
void TfPreviews::SetLanguage(TMsgLanguage L)
{
  Language = L;
  SetRightToLeft(IEWrittenRightToLeft(L));
  // Sets a label or a group box, whichever the component is. A null component passes both casts as
  // null and is skipped.
  auto set = [&](TComponent* c, TMsgLanguageWords w, const std::string& suffix) {
    if (auto* l = dynamic_cast<TLabel*>(c)) l->SetCaption(Word(w, L) + suffix);
    if (auto* g = dynamic_cast<TGroupBox*>(c)) g->SetCaption(' ' + Word(w, L) + ' ');
  };
  SetCaption(Word(IEMSG_PREVIEW, L));
  Label1->SetCaption(Word(IEMSG_SOURCE, L) + ":");
  Label2->SetCaption(Word(IEMSG_RESULT, L) + ":");
  Button1->SetCaption(Word(IEMSG_OK, L));
  Button2->SetCaption(Word(IEMSG_CANCEL, L));
  chkLockPreview->SetCaption(Word(IEMSG_LOCKPREVIEW, L));
  chkLockPreview->Hint = Word(IEMSG_LOCKPREVIEWHINT, L);
  Button6->Hint = Word(IEMSG_COPYRESULTTOSOURCE, L);
  Button3->SetCaption(Word(IEMSG_PREVIEW, L));
  Sheets[ptContrast]->SetCaption(Word(IEMSG_CONTRAST, L));
  Sheets[ptUserFilter]->SetCaption(Word(IEMSG_USERFILTER, L));
  Sheets[ptEqualize]->SetCaption(Word(IEMSG_EQUALIZATION, L));
  Sheets[ptBumpMap]->SetCaption(Word(IEMSG_BUMPMAP, L));
  Sheets[ptLens]->SetCaption(Word(IEMSG_LENS, L));
  Sheets[ptWave]->SetCaption(Word(IEMSG_WAVE, L));
  Sheets[ptMorph]->SetCaption(Word(IEMSG_MORPHFILTER, L));
  Sheets[ptRotate]->SetCaption(Word(IEMSG_ROTATE, L));
  Sheets[ptGamma]->SetCaption(Word(IEMSG_GAMMACORRECTION, L));
  Sheets[ptSharpen]->SetCaption(iedlgmsg(IEDLG_SHARPEN, L));
  // The page labels, found on their pages by their designed texts' places.
  struct TText
  {
    TPreviewsTag Page;
    int Index;
    TMsgLanguageWords W;
    const char* Suffix;
  };
  const TText texts[] = {
      {ptContrast, 0, IEMSG_CONTRAST, ""},   {ptContrast, 1, IEMSG_BRIGHTNESS, ":"},
      {ptHSV, 0, IEMSG_HUE, " (H):"},        {ptHSV, 1, IEMSG_SATURATION, " (S):"},
      {ptHSV, 2, IEMSG_VALUE, " (V):"},      {ptHSV, 3, IEMSG_BASECOLOR, ":"},
      {ptHSV, 4, IEMSG_NEWCOLOR, ":"},       {ptHSL, 0, IEMSG_HUE, " (H):"},
      {ptHSL, 1, IEMSG_SATURATION, " (S):"}, {ptHSL, 2, IEMSG_LUMINOSITY, " (L):"},
      {ptRGB, 0, IEMSG_RED, " (R):"},        {ptRGB, 1, IEMSG_GREEN, " (G):"},
      {ptRGB, 2, IEMSG_BLUE, " (B):"},       {ptGamma, 0, IEMSG_GAMMACORRECTION, ""},
      {ptSharpen, 0, IEMSG_AMPLITUDE, ""},   {ptSharpen, 1, IEMSG_WINDOWSIZE, ""},
      {ptRotate, 0, IEMSG_ROTATE, ":"},      {ptRotate, 1, IEMSG_FLIP, ""},
  };
  for (const TText& t : texts) {
    // n goes up for labels alone, because the cast is tested first; when it reaches the wanted
    // index the caption is set and the search ends.
    int n = 0;
    TTabSheet* s = Sheets[t.Page];
    for (int i = 0; i < s->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TLabel*>(s->Controls(i)); l && n++ == t.Index) {
        l->SetCaption(t.Page == ptRotate && t.Index == 1 ? ' ' + Word(t.W, L) + ' '
                                                         : Word(t.W, L) + t.Suffix);
        break;
      }
  }
  auto named = [&](const char* name) { return FindComponent(name); };
  set(named("GroupBox1"), IEMSG_FILTERVALUES, "");
  set(named("GroupBox3"), IEMSG_PRESETS, "");
  if (auto* l = dynamic_cast<TLabel*>(named("Label15"))) l->SetCaption(Word(IEMSG_DIVISOR, L));
  Button4->SetCaption(Word(IEMSG_LOAD, L));
  Button5->SetCaption(Word(IEMSG_SAVE, L));
  SaveDialog1->SetTitle(Word(IEMSG_SAVEFILTER, L));
  OpenDialog1->SetTitle(Word(IEMSG_LOADFILTER, L));
  if (auto* l = dynamic_cast<TLabel*>(named("Label19"))) l->SetCaption(Word(IEMSG_EQUALIZATION, L));
  if (auto* l = dynamic_cast<TLabel*>(named("Label18"))) l->SetCaption(Word(IEMSG_THRESHOLD, L));
  SpeedButton3->SetCaption(Word(IEMSG_EQUALIZE, L));
  set(named("GroupBox4"), IEMSG_HISTOGRAM, "");
  {
    // Clearing the items drops their check marks, so they are kept by index and put back on the
    // new words.
    std::array<bool, 4> checked{};
    for (int i = 0; i < 4; ++i)
      checked[i] = CheckListBox1->Checked(i);
    CheckListBox1->Items()->Clear();
    for (TMsgLanguageWords w : {IEMSG_RED, IEMSG_GREEN, IEMSG_BLUE, IEMSG_GRAY})
      CheckListBox1->Items()->Add(Word(w, L));
    for (int i = 0; i < 4; ++i)
      CheckListBox1->SetChecked(i, checked[i]);
  }
  set(named("GroupBox2"), IEMSG_LIGHT, "");
  set(named("GroupBox5"), IEMSG_LENS, "");
  set(named("GroupBox6"), IEMSG_WAVE, "");
  set(named("GroupBox7"), IEMSG_MORPHFILTER, "");
  set(named("GroupBox8"), IEMSG_SELECTTHEREGIONTOCLEAR, "");
  for (auto* g : {named("GroupBox2"), named("GroupBox5")}) {
    auto* box = dynamic_cast<TWinControl*>(g);
    // The first four labels are left, top, width and height in both boxes; the fifth is the colour
    // in GroupBox2 and the refraction in GroupBox5.
    int n = 0;
    const TMsgLanguageWords rect[4] = {IEMSG_LEFT, IEMSG_TOP, IEMSG_WIDTH, IEMSG_HEIGHT};
    for (int i = 0; box && i < box->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TLabel*>(box->Controls(i))) {
        if (n < 4)
          l->SetCaption(Word(rect[n], L) + ":");
        else if (g == named("GroupBox2"))
          l->SetCaption(Word(IEMSG_COLOR, L) + ":");
        else
          l->SetCaption(Word(IEMSG_REFRACTION, L) + ":");
        ++n;
      }
  }
  if (auto* l = dynamic_cast<TLabel*>(named("Label25")))
    l->SetCaption(Word(IEMSG_SOURCEIMAGEQUANTITY, L) + " (%):");
  {
    auto* box = dynamic_cast<TWinControl*>(named("GroupBox6"));
    int n = 0;
    const TMsgLanguageWords wave[3] = {IEMSG_AMPLITUDE, IEMSG_WAVELENGTH, IEMSG_PHASE};
    for (int i = 0; box && i < box->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TLabel*>(box->Controls(i)); l && n < 3) l->SetCaption(Word(wave[n++], L));
  }
  CheckBox2->SetCaption(Word(IEMSG_REFLECTIVE, L));
  if (auto* l = dynamic_cast<TLabel*>(named("Label37"))) l->SetCaption(Word(IEMSG_FILTER, L) + ":");
  if (auto* l = dynamic_cast<TLabel*>(named("Label38"))) l->SetCaption(Word(IEMSG_WINDOWSIZE, L) + ":");
  {
    // The selection goes with the cleared items. Without putting it back, the next edit on the
    // page would read index -1 and turn the filter into the first one.
    const int keep = ListBox2->ItemIndex();
    ListBox2->Items()->Clear();
    for (TMsgLanguageWords w : {IEMSG_MAXIMUM, IEMSG_MINIMUM, IEMSG_OPEN, IEMSG_CLOSE})
      ListBox2->Items()->Add(Word(w, L));
    ListBox2->SetItemIndex(keep);
  }
  CheckBox3->SetCaption(Word(IEMSG_FLIPHOR, L));
  CheckBox4->SetCaption(Word(IEMSG_FLIPVER, L));
  Clear->SetCaption(Word(IEMSG_CLEAR, L));
  Button7->SetCaption(Word(IEMSG_RESET, L));
  CheckBox1->SetCaption(Word(IEMSG_GRAYSCALE, L));
  // These words are replaced in place, so the list is not cleared and its checks need no saving.
  cbxGamma->Items()->SetString(0, Word(IEMSG_RED, L));
  cbxGamma->Items()->SetString(1, Word(IEMSG_GREEN, L));
  cbxGamma->Items()->SetString(2, Word(IEMSG_BLUE, L));
  // Comes after all texts are set, since the widths are measured from them.
  FitTexts();
}

// A font change can come before Build has finished, when controls that FitTexts uses, such as
// PageControl1, are not made yet.
void TfPreviews::FontChanged()
{
  TForm::FontChanged();
  if (FBuilt) FitTexts();
}

// A translation longer than the designed text widens its control; what then lies in its way
// on the same row moves right by as much, so the order and grouping stay. A control pushed
// past its parent's right edge narrows the parent's last gap first (it keeps at least its
// designed place otherwise).
void TfPreviews::FitTexts()
{
  // Two controls share a row when their vertical spans overlap at all: a label at 12 to 26 and its
  // edit at 9 to 30 do.
  auto sameRow = [](TControl* a, TControl* b) {
    return a->Top() < b->Top() + b->Height() && b->Top() < a->Top() + a->Height();
  };
  // Handles a parent's children and then goes down into each child that can hold controls, so
  // group boxes and panels are laid out too.
  std::function<void(TWinControl*)> fit = [&](TWinControl* parent) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      const int need = ControlTextWidth(c);
      const bool label = dynamic_cast<TLabel*>(c) != nullptr;
      // A label takes exactly the width of its text, so it may also shrink; other controls just
      // grow.
      if (need > 0 && (label || need > c->Width())) {
        const int width = need;
        const int oldRight = c->Left() + c->Width();
        c->SetWidth(width);
        const int newRight = c->Left() + width;
        // The first control in the way on this row, and all after it, move right.
        int firstInWay = INT_MAX;
        // Finds the leftmost control on the row that the new right edge would touch, counting a
        // gap of 2. For a label its old right edge is no guide, as the designed 120 already
        // covered its field; for other controls, what overlapped before is not counted.
        for (int j = 0; j < parent->ControlCount(); ++j) {
          TControl* o = parent->Controls(j);
          if (o != c && o->Left() > c->Left() && (label || o->Left() >= oldRight - 1) && sameRow(o, c) &&
              o->Left() < newRight + 2)
            firstInWay = std::min(firstInWay, o->Left());
        }
        if (firstInWay != INT_MAX) {
          // A label keeps a small gap before what it names.
          const int by = newRight + (label ? 6 : 2) - firstInWay;
          // What moves takes along what stands in one column with it and what stands right of
          // it on its own row, so columns stay aligned ("<<" moved the result view, Cancel and
          // Preview, but not OK; each page's fields followed their own label).
          std::vector<std::pair<TControl*, int>> moving; // with the left it had
          auto taken = [&](TControl* o) {
            for (const auto& m : moving)
              if (m.first == o) return true;
            return o == c;
          };
          // With "Contrast:" at 8 needing 70, the edge is 78 and the edit at 69 is in the way, so
          // by is 78 + 6 - 69 = 15. The edit goes to 84 and its bar from 104 to 119.
          for (int k = 0; k < parent->ControlCount(); ++k) {
            TControl* m = parent->Controls(k);
            if (m != c && sameRow(m, c) && m->Left() >= firstInWay) moving.emplace_back(m, m->Left());
          }
          // Repeats until nothing new is taken, because a control added late can draw in others.
          // In the contrast example the edit and bar of the brightness row stand in the columns 69
          // and 104, so they move by 15 as well. No control moves before the set is complete, so
          // the comparisons use the old places.
          for (bool more = true; more;) {
            more = false;
            for (int k = 0; k < parent->ControlCount() && !more; ++k) {
              TControl* o = parent->Controls(k);
              if (taken(o)) continue;
              for (size_t q = 0; q < moving.size() && !more; ++q)
                if (o->Left() == moving[q].second ||
                    (sameRow(o, moving[q].first) && o->Left() >= moving[q].second)) {
                  moving.emplace_back(o, o->Left());
                  more = true;
                }
            }
          }
          for (const auto& m : moving)
            m.first->SetLeft(m.first->Left() + by);
        }
      }
      // A short check list shows all its items (the long preset list scrolls).
      if (dynamic_cast<TCheckListBox*>(c)) {
        // The list grows to show its items, and the group box around it grows to keep 6 below it.
        const int h = ControlTextHeight(c);
        if (h > c->Height()) c->SetHeight(h);
        if (auto* g = dynamic_cast<TGroupBox*>(parent); g && c->Top() + c->Height() + 6 > g->Height())
          g->SetHeight(c->Top() + c->Height() + 6);
      }
      if (auto* w = dynamic_cast<TWinControl*>(c)) fit(w);
    }
  };
  // The whole form is done first, because the overflow of the pages can be measured after their
  // controls have moved.
  fit(this);
  // What no longer fits its page widens the page control, and the form follows.
  int pageOver = 0;
  // The largest overflow over all the sheets counts, as they share one page control; the margin is
  // 4.
  for (TTabSheet* sheet : Sheets)
    if (sheet)
      for (int i = 0; i < sheet->ControlCount(); ++i) {
        TControl* c = sheet->Controls(i);
        pageOver = std::max(pageOver, c->Left() + c->Width() + 4 - sheet->Width());
      }
  if (pageOver > 0) PageControl1->SetWidth(PageControl1->Width() + pageOver);
  int formOver = 0;
  // The margin of 7 is the designed one: the page control at 8 with a width of 513 gives 8 + 513 +
  // 7 = 528, the form's width, so an unchanged layout adds nothing.
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    formOver = std::max(formOver, c->Left() + c->Width() + 7 - Width());
  }
  if (formOver > 0) SetWidth(Width() + formOver);
}

// Loads the active page from the record unless it is loaded already, so values entered on a page
// survive a visit to another. Forget drops that memory for all the pages; the others load again
// when they are next entered. Handlers are on when it returns, whatever they were before.
void TfPreviews::ResetParameters(bool Forget)
{
  if (Forget) PageLoaded.fill(false);
  // Filling the controls fires their change events, which must not be taken for the user's input
  // or start trials with half a page loaded.
  HandlersEnabled = false;
  const TPreviewsTag tag = ActiveTag();
  if (tag != ptNone && !PageLoaded[tag]) {
    LoadPage(tag);
    PageLoaded[tag] = true;
    PageCaptions[tag] = PreviewsPageOf(tag).UndoCaption;
  }
  HandlersEnabled = true;
}

void TfPreviews::LoadTriple(TTriple& T)
{
  for (int i = 0; i < 3; ++i)
    if (T.Bars[i]) {
      T.Bars[i]->SetPosition(*T.Fields[i]);
      T.Edits[i]->SetText(IntToStr(*T.Fields[i]));
    }
}

// Fills Values from the record, or from defaults when the caller gave none, and then the controls
// from Values. Call it with HandlersEnabled off, as ResetParameters does.
void TfPreviews::LoadPage(TPreviewsTag Tag)
{
  static const TIPDialogParams defaults;
  const TIPDialogParams& rec = ParamRecord ? *ParamRecord : defaults;
  // The source image is passed along because the starting values of a page may depend on it.
  // Values must be filled before the switch, which reads nothing else.
  PreviewsLoadPage(Tag, rec, VavevOd1->GetIEBitmap(), Values);
  switch (Tag) {
  case ptContrast:
    LoadTriple(FContrast);
    break;
  case ptHSV:
    LoadTriple(FHsv);
    break;
  case ptHSL:
    LoadTriple(FHsl);
    break;
  case ptRGB:
    LoadTriple(FRgb);
    break;
  case ptUserFilter:
    // The first preset is marked, but the cells show the filter held in Values, which need not be
    // that preset.
    ListBox1->SetItemIndex(0);
    LoadFilt();
    break;
  case ptEqualize:
    // Gray alone is checked at the start, so a moved grip sets all three channels.
    for (int i = 0; i < 4; ++i)
      CheckListBox1->SetChecked(i, i == 3);
    HistogramBox1->SetHistogramKind(hkGray);
    ShowRuler(RulerBox1, Values.ThresholdDown, Values.ThresholdUp);
    for (int g = 0; g < 2; ++g)
      RulerBox1->SetGripsKind(g, gkArrow2);
    ShowRuler(RulerBox2, Values.EqualizeDown, Values.EqualizeUp);
    // The labels at the rulers' ends read the limits the grips stand at.
    Label16->SetCaption(IntToStr(static_cast<int>(RulerBox1->GetGripsPos(0))));
    Label17->SetCaption(IntToStr(static_cast<int>(RulerBox1->GetGripsPos(1))));
    Label20->SetCaption(IntToStr(static_cast<int>(RulerBox2->GetGripsPos(0))));
    Label21->SetCaption(IntToStr(static_cast<int>(RulerBox2->GetGripsPos(1))));
    SpeedButton3->SetDown(false);
    break;
  case ptBumpMap: {
    const int32_t v[5] = {Values.BumpLeft, Values.BumpTop, Values.BumpWidth, Values.BumpHeight,
                          Values.BumpSrc};
    for (int i = 0; i < 5; ++i)
      BumpEdits[i]->SetText(IntToStr(v[i]));
    HSVBox2->SetRGB(Values.BumpColor.r, Values.BumpColor.g, Values.BumpColor.b);
    break;
  }
  case ptLens: {
    const int32_t v[4] = {Values.LensLeft, Values.LensTop, Values.LensWidth, Values.LensHeight};
    for (int i = 0; i < 4; ++i)
      LensEdits[i]->SetText(IntToStr(v[i]));
    // Undoes the formula of Edit27Change: a refraction of 2.5 shows as 2.5 * 10 - 10 = 15, and 1 +
    // 15 / 10 gives 2.5 again.
    LensEdits[4]->SetText(IntToStr(static_cast<int64_t>(std::trunc(Values.LensRef * 10 - 10))));
    break;
  }
  case ptWave: {
    const int32_t v[3] = {Values.WaveAmplitude, Values.WaveLength, Values.WavePhase};
    for (int i = 0; i < 3; ++i)
      WaveEdits[i]->SetText(IntToStr(v[i]));
    CheckBox2->SetChecked(Values.WaveReflect);
    break;
  }
  case ptMorph:
    ListBox2->SetItemIndex(Values.MorphFilter);
    Edit35->SetText(IntToStr(Values.MorphWinSize));
    break;
  case ptRotate:
    EditRotate->SetText(PreviewsRealText(Values.RotateAngle));
    // The bar takes hundredths, so 45.5 degrees sets it to 4550.
    TrackBarRotate->SetPosition(static_cast<int>(std::trunc(Values.RotateAngle * 100)));
    CheckBox3->SetChecked(false);
    CheckBox4->SetChecked(false);
    break;
  case ptFFT: {
    const bool was = FCopying;
    FCopying = true; // the page's own copy follows: no second one from the check box
    CheckBox1->SetChecked(Values.FFTGray);
    FCopying = was;
    // The spectrum shows the selection once the trial has drawn it.
    VavevOdView1->DeSelect();
    break;
  }
  case ptGamma:
    trkGamma->SetPosition(Values.GammaPos);
    // Called directly so the text and the curve are drawn even if the bar stood at this position
    // already and fired nothing.
    trkGammaChange();
    for (int i = 0; i < 3; ++i)
      cbxGamma->SetChecked(i, true);
    // Matches the three boxes checked above, whose handler is quiet during loading and would not
    // store them.
    Values.GammaChannels = TIEChannels{iecRed, iecGreen, iecBlue};
    break;
  case ptSharpen:
    Edit36->SetText(IntToStr(Values.SharpenAmount));
    Edit37->SetText(IntToStr(Values.SharpenSize));
    TrackBar4->SetPosition(Values.SharpenAmount);
    break;
  case ptNone:
    break;
  }
}

// The page's values come first, then its zoom rule, then the copy: CopyOrg takes the part the view
// shows and runs the page on it with those values.
void TfPreviews::PageControl1Change()
{
  ResetParameters(false);
  UpdatePreviewZoom();
  CopyOrg();
}

// Some pages work with the zoomed source, the others with the whole image fitted to the view; for
// these the zoom is taken from the mouse and the fit restored.
void TfPreviews::UpdatePreviewZoom()
{
  const bool zoom = PreviewsPageOf(ActiveTag()).Zoom || ActiveTag() == ptNone;
  TIEMouseInteract mi = VavevOd1->MouseInteract();
  if (zoom) {
    mi.Include(miZoom);
    VavevOd1->SetMouseInteract(mi);
    return;
  }
  mi.Exclude(miZoom);
  VavevOd1->SetMouseInteract(mi);
  // Fitted already: a fit again changes nothing and must not start a copy.
  double zx = 0, zy = 0;
  VavevOd1->GetFitValueXY(zx, zy);
  // The smaller of the two factors is the one at which both sides fit: 50 across and 80 down give
  // 50.
  const double fit = std::min(zx, zy);
  if (VavevOd1->Zoom() != fit || VavevOd1->ViewX() != 0 || VavevOd1->ViewY() != 0) {
    // Fitting fires the view change, which would copy again; the old flag is put back rather than
    // cleared, since callers such as CopyOrg may hold it.
    const bool was = FCopying;
    FCopying = true;
    VavevOd1->Fit();
    FCopying = was;
  }
}

// ---- trial and commit -------------------------------------------------------------------------

TPreviewsScale TfPreviews::ResultScale() const
{
  TPreviewsScale s;
  s.Result = true;
  s.Z = VavevOd1->Zoom();
  s.VX = VavevOd1->ViewX();
  s.VY = VavevOd1->ViewY();
  return s;
}

// Runs the active page on the bitmap of one view. The result view means a trial on the reduced
// copy; the source view means the full image, as for OK and "<<".
void TfPreviews::applyAct(TVavevOdView* View)
{
  TProgressRec progress;
  // Outside the final run the record stays empty, so trials do not drive the caller's progress
  // display.
  if (FinalRun) progress = ProgressInfo;
  TIEBitmap* bmp = View->GetIEBitmap();
  const TPreviewsTag tag = ActiveTag();
  const bool onResult = View == VavevOd2;
  if (tag == ptFFT) {
    ProgressOffset = 0;
    if (onResult) {
      // The trial clears the selected region in the transform CopyOrg built, instead of
      // transforming again. Without a transform nothing is done to the copy.
      if (FtImage && FtImage->ComplexSize() > 0) {
        // The selection must be read before the spectrum bitmap is written anew and fitted;
        // ShowFFTSel puts it back afterwards.
        SyncFFTSel();
        TIEBitmap* spectrum = VavevOdView1->GetIEBitmap();
        PreviewsFFTTrial(FtImage.get(), Values.FFTSel, spectrum, bmp, VavevOdProc2->OnProgress);
        VavevOdView1->Update();
        const bool was = FCopying;
        FCopying = true;
        VavevOdView1->Fit();
        FCopying = was;
        ShowFFTSel();
      }
    } else {
      SyncFFTSel();
      // The full image gets its own transform here. The side of the small spectrum goes along,
      // because the selection was drawn in that spectrum's pixels and the larger one needs it
      // scaled.
      PreviewsFFTCommit(bmp, CheckBox1->Checked(), Values.FFTSel, FSmallSide, VavevOdProc2->OnProgress);
    }
    ProgressBar1->SetPosition(0);
  } else {
    PreviewsApply(tag, bmp, Values, onResult ? ResultScale() : TPreviewsScale{}, progress,
                  View->GetVavevOdProc()->Background());
  }
  UpdatePreviewZoom();
}

// Takes the visible part of the source at screen size into the result view, saves it as the
// starting point of the trials, builds the small transform and runs the page. The page runs
// whether or not the preview is locked.
void TfPreviews::CopyOrg()
{
  // The work below can fire view changes that lead back here; such a nested call ends at once.
  if (FCopying) return;
  FCopying = true;
  // Clears the flag on each way out, an exception included; a flag left set would block later
  // copies and trials.
  struct TDone
  {
    bool& F;
    ~TDone() { F = false; }
  } done{FCopying};
  // Painting waits until the effect has run, so the plain copy does not flash up first.
  VavevOd2->LockPaint();
  TIEBitmap* src = VavevOd1->GetIEBitmap();
  TIEBitmap* dst = VavevOd2->GetIEBitmap();
  int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
  VavevOd1->GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
  if (!src || src->GetWidth() == 0 || src->GetHeight() == 0 || dxDst < 1 || dyDst < 1) {
    // With an empty source or nothing visible, the result still gets a bitmap of at least 1 x 1
    // for the page to run on.
    dst->Allocate(std::max(1, dxDst), std::max(1, dyDst), ie24RGB);
  } else {
    dst->Allocate(dxDst, dyDst, ie24RGB);
    src->StretchRectTo(dst, 0, 0, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, rfNone, 255);
    if (src->GetHasAlphaChannel()) dst->GetAlphaChannel()->SetFull(src->GetAlphaChannel()->Full());
  }
  VavevOd2->Update();
  TVavevOdProc* rp = VavevOd2->GetVavevOdProc();
  // Older copies show another part or zoom of the source, so they go. The new one is saved before
  // applyAct changes the picture, because TrialRun goes back to it.
  rp->ClearAllUndo();
  rp->SaveUndo(ieuImage);

  if (!FtImage) {
    FtImage = std::make_unique<TIEFtImage>();
  }
  FtImage->OnProgress = VavevOdProc2->OnProgress;
  // The transform is made from the whole source, not from its visible part, reduced first to keep
  // it quick. Other pixel formats are passed over.
  if (src && src->GetWidth() > 0 && src->GetHeight() > 0 && src->GetPixelFormat() == ie24RGB) {
    int sw, sh;
    PreviewsSmallSize(src->GetWidth(), src->GetHeight(), sw, sh);
    TIEBitmap small(sw, sh, ie24RGB);
    src->StretchRectTo(&small, 0, 0, sw, sh, 0, 0, src->GetWidth(), src->GetHeight(), rfTriangle, 255);
    ProgressOffset = 0;
    FtImage->BuildFT(&small, CheckBox1->Checked() ? ieitGrayscale : ieitRGB);
    FSmallSide = FtImage->ComplexSize();
    ProgressBar1->SetPosition(0);
  }
  applyAct(VavevOd2);
  VavevOd2->UnLockPaint();
  if (ActiveTag() == ptEqualize) HistogramBox1->Update();
}

// Runs the effect again on the full source rather than copying the result view, which holds a
// reduced part of the image. The new source is then copied across.
void TfPreviews::CopyModToOrg()
{
  applyAct(VavevOd1);
  VavevOd1->Update();
  VavevOd1->Repaint();
  CopyOrg();
}

// Shows the page's effect with the current values. It starts from the saved copy each time, so a
// contrast of 10 followed by one of 20 shows 20 and not both on top of each other.
void TfPreviews::TrialRun()
{
  if (FCopying) return;
  FCopying = true;
  struct TDone
  {
    bool& F;
    ~TDone() { F = false; }
  } done{FCopying};
  // One repaint a step: the restored copy is not drawn before the page runs on it.
  TVavevOdProc* rp = VavevOd2->GetVavevOdProc();
  VavevOd2->LockPaint();
  // A page that maps each pixel through channel tables reads the saved copy and writes the
  // result in one pass: the bytes of the restore and its kernels, without the separate copy.
  TIELut3 lut;
  // The short way needs a page that can be written as channel tables and a saved copy to read; if
  // either is lacking, the copy is restored and the page runs on it in place.
  if (PreviewsPageLut(ActiveTag(), Values, lut) &&
      rp->UndoThrough([&](TIEBitmap* Saved, TIEBitmap* Image) { IEMapImage24To(Saved, Image, lut); })) {
    UpdatePreviewZoom();
  } else {
    if (rp->GetCanUndo()) rp->Undo();
    applyAct(VavevOd2);
  }
  VavevOd2->UnLockPaint();
  // The histogram shows the result's pixels, which have just changed.
  if (ActiveTag() == ptEqualize) HistogramBox1->Update();
}

// The end of most control handlers: they store the value in any case, and the picture follows at
// once just when the box is checked.
void TfPreviews::TrialWhenLocked()
{
  if (chkLockPreview->Checked()) TrialRun();
}

void TfPreviews::UpdatePreview()
{
  TrialWhenLocked();
}

void TfPreviews::Button3Click()
{
  TrialRun();
}

// Locking runs a trial at once, as values may have changed while the preview was not following
// them.
void TfPreviews::SpeedButton1Click()
{
  if (chkLockPreview->Checked()) TrialRun();
  Button3->SetEnabled(!chkLockPreview->Checked());
  Button3->SetVisible(!chkLockPreview->Checked());
}

// Keeps the current effect in the source and starts over, so that effects can be chained before
// OK.
void TfPreviews::Button6Click()
{
  CopyModToOrg();
  // The values go back to the record's, or the next trial would put the same effect on top of the
  // one just kept; the copy after it then shows the new source with the values reset.
  ResetParameters(true);
  CopyOrg();
  // The comma parts the steps: one "<<" followed by OK gives the first caption, a comma and the
  // last caption.
  UndoCaption += PageCaptions[ActiveTag()] + ",";
}

// Commits the active page to the full source. False means it was refused with a message, and
// neither image nor record was touched.
bool TfPreviews::Button1Click()
{
  // The transform of the whole image pads it to a square: one that would not fit is refused
  // before any plane is made, and the dialog stays open.
  TIEBitmap* src = VavevOd1->GetIEBitmap();
  const int w = src->GetWidth(), h = src->GetHeight();
  if (ActiveTag() == ptFFT && w > 0 && h > 0 && !TIEFtImage::Fits(w, h)) {
    const std::string n = std::to_string(TIEFtImage::SquareSide(w, h));
    // The sizes are isolated left to right, so they read the same inside a right-to-left text.
    IEShowMessageIn(iedlgmsg(IEDLG_IMAGETOOTHINFORFFT, Language) + ":\n\u2066" + std::to_string(w) + " x " +
                        std::to_string(h) + " \u2192 " + n + " x " + n + "\u2069",
                    Language);
    return false;
  }
  // Set before the effect runs, as applyAct then passes on the caller's progress.
  FinalRun = true;
  applyAct(VavevOd1);
  VavevOd1->Update();
  UndoCaption += PageCaptions[ActiveTag()];
  // Written back after the effect has run, so the record holds the values the image was made with,
  // the selection on the spectrum included.
  GetIPParams();
  DefaultLockPreview = chkLockPreview->Checked();
  return true;
}

void TfPreviews::VavevOd1ViewChange()
{
  CopyOrg();
}

// Writes back the pages that were loaded since the last reset; the others keep what the record
// had. Without a record there is nothing to write.
void TfPreviews::GetIPParams()
{
  if (!ParamRecord) return;
  for (const TPreviewsPageInfo& info : PreviewsPages) {
    if (!PageLoaded[info.Tag]) continue;
    // The selection lives in the view until it is read, so it is fetched before the write and
    // cleared after it.
    if (info.Tag == ptFFT) SyncFFTSel();
    PreviewsWriteBack(info.Tag, Values, *ParamRecord);
    if (info.Tag == ptFFT) {
      VavevOdView1->DeSelect();
      Values.FFTSel = TRect{-1, -1, -1, -1};
    }
  }
}

// On the HSV page a click picks the base colour; on the bump map and lens pages it sets the left
// and top of the rectangle. Other pages ignore it.
void TfPreviews::VavevOd2MouseUp(int X, int Y, TMouseButton Button)
{
  const TPreviewsTag tag = ActiveTag();
  if (tag == ptHSV) {
    // The base colour is picked with the left button only.
    if (Button != mbLeft) return;
    // The colour drawn at that point of the view (its back buffer), never the screen's.
    TBitmap* back = VavevOd2->BackBuffer();
    if (!back || X < 0 || Y < 0 || X >= back->Width() || Y >= back->Height()) return;
    // Colours outside the base box do not come straight from the image: what is read is the drawn
    // pixel, with the effect and the scaling in it.
    const TRGB c = TColor2TRGB(back->Canvas()->Pixels(X, Y));
    int32_t h, s, v;
    RGB2HSV(c, h, s, v);
    HSVBox3->SetHue(h);
    HSVBox3->SetSat(s);
    HSVBox3->SetVal(v);
    return;
  }
  if (tag != ptBumpMap && tag != ptLens) return;
  const double z = VavevOd1->Zoom() / 100;
  if (z <= 0) return;
  // Takes a point of the view to source pixels: less the picture's offset, plus the scroll, over
  // the zoom. At 50 percent, offset 10 and scroll 20, X = 60 gives (60 - 10 + 20) / 0.5 = 140. The
  // source view's numbers are used, because the result shows that view's part.
  auto at = [z](int c, int off, int view) { return SatInt32((c - off + view) / z, TRound::Trunc); };
  const int32_t x = at(X, VavevOd1->OffX(), VavevOd1->ViewX()),
                y = at(Y, VavevOd1->OffY(), VavevOd1->ViewY());
  // Two edits change for one click; with the handlers quiet, a single trial follows instead of one
  // for each edit.
  HandlersEnabled = false;
  if (tag == ptBumpMap) {
    Values.BumpLeft = x;
    Values.BumpTop = y;
    BumpEdits[0]->SetText(IntToStr(x));
    BumpEdits[1]->SetText(IntToStr(y));
  } else {
    Values.LensLeft = x;
    Values.LensTop = y;
    LensEdits[0]->SetText(IntToStr(x));
    LensEdits[1]->SetText(IntToStr(y));
  }
  HandlersEnabled = true;
  TrialWhenLocked();
}

// ---- colour pages -----------------------------------------------------------------------------

void TfPreviews::TripleTrackChange(TTriple& T)
{
  if (!HandlersEnabled) return;
  bool differs = false;
  for (int i = 0; i < 3; ++i)
    if (T.Bars[i] && T.Bars[i]->Position() != *T.Fields[i]) differs = true;
  // An event that brings no new value ends here, which spares a needless trial.
  if (!differs) return;
  HandlersEnabled = false;
  for (int i = 0; i < 3; ++i)
    if (T.Bars[i]) {
      *T.Fields[i] = T.Bars[i]->Position();
      T.Edits[i]->SetText(IntToStr(*T.Fields[i]));
    }
  HandlersEnabled = true;
  TrialWhenLocked();
}

// Moves the bars to the typed numbers and then runs the bars' handler, which stores them. What is
// kept is therefore the position the bar took, within its own range, and the edit shows that
// number.
void TfPreviews::TripleEditChange(TTriple& T, void (TfPreviews::*TrackHandler)())
{
  if (!HandlersEnabled) return;
  int32_t v[3] = {0, 0, 0};
  bool differs = false;
  for (int i = 0; i < 3; ++i)
    if (T.Edits[i]) {
      // An empty field counts as 0, so clearing it to type a new number moves the bar to 0 in
      // between.
      v[i] = Num(T.Edits[i], 0);
      if (v[i] != *T.Fields[i]) differs = true;
    }
  if (!differs) return;
  // Quiet while up to three bars move, then one call of the handler takes them all; it returns
  // early if the flag is still off.
  HandlersEnabled = false;
  for (int i = 0; i < 3; ++i)
    if (T.Bars[i]) T.Bars[i]->SetPosition(v[i]);
  HandlersEnabled = true;
  (this->*TrackHandler)();
}

void TfPreviews::TrackBar1Change()
{
  TripleTrackChange(FContrast);
}
void TfPreviews::Edit1Change()
{
  TripleEditChange(FContrast, &TfPreviews::TrackBar1Change);
}
void TfPreviews::TrackBar9Change()
{
  TripleTrackChange(FHsv);
}
void TfPreviews::Edit19Change()
{
  TripleEditChange(FHsv, &TfPreviews::TrackBar9Change);
}
void TfPreviews::TrackBar2Change()
{
  TripleTrackChange(FHsl);
}
void TfPreviews::Edit4Change()
{
  TripleEditChange(FHsl, &TfPreviews::TrackBar2Change);
}
void TfPreviews::TrackBar6Change()
{
  TripleTrackChange(FRgb);
}
void TfPreviews::Edit7Change()
{
  TripleEditChange(FRgb, &TfPreviews::TrackBar6Change);
}

// Turns the pair of colours into offsets from the base to the new one: a saturation of 50 against
// 80 sets the bar to 30. The hue goes through its own function, as it is an angle on a circle.
void TfPreviews::HSVBox3Change()
{
  const bool was = HandlersEnabled;
  HandlersEnabled = false;
  TrackBar9->SetPosition(PreviewsHueOffset(HSVBox3->Hue(), HSVBox1->Hue()));
  TrackBar10->SetPosition(HSVBox1->Sat() - HSVBox3->Sat());
  TrackBar11->SetPosition(HSVBox1->Val() - HSVBox3->Val());
  // Put back before the call below, which does nothing while the handlers are off.
  HandlersEnabled = was;
  TrackBar9Change();
}

// Has no HandlersEnabled test, because LoadPage calls it while they are off to get the text and
// the curve drawn.
void TfPreviews::trkGammaChange()
{
  const double g = trkGamma->Position() / 10.0;
  Values.GammaPos = trkGamma->Position();
  edtGamma->SetText(PreviewsRealText(g));
  DrawGammaGraph(g);
  TrialWhenLocked();
}

void TfPreviews::cbxGammaClick()
{
  if (!HandlersEnabled) return;
  TIEChannels ch;
  // Item i sets bit i: red and blue checked give 1 + 4 = 5. With none checked the set is empty.
  for (int i = 0; i < 3; ++i)
    if (cbxGamma->Checked(i)) ch.Bits = static_cast<uint8_t>(ch.Bits | (1u << i));
  Values.GammaChannels = ch;
  DrawGammaGraph(trkGamma->Position() / 10.0);
  TrialWhenLocked();
}

// Draws output against input for the given gamma. The test below also turns away a gamma that is
// not a number, and a view without an area.
void TfPreviews::DrawGammaGraph(double Gamma)
{
  const int w = VavevOdView2->ClientWidth(), h = VavevOdView2->ClientHeight();
  if (w < 1 || h < 1 || !(Gamma > 0)) return;
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(w, h);
  TCanvas* c = pic.Canvas();
  c->Brush()->SetColor(static_cast<TColor>(0xC0C0C0));
  c->FillRect(Rect(0, 0, w, h));
  c->Pen()->SetColor(clBlack);
  c->Pen()->SetStyle(psSolid);
  // One polyline from the bottom left corner: the pixels of a line to each point in turn,
  // drawn in one pass instead of 256.
  std::array<TPoint, 257> curve;
  curve[0] = TPoint{0, h};
  for (int i = 0; i <= 255; ++i) {
    // The output for input i is (i / 255) to the power 1 / gamma, times 255: with gamma 2, input
    // 64 gives about 127.7, so 128.
    const int v = std::clamp(static_cast<int>(std::nearbyint(std::pow(i / 255.0, 1 / Gamma) * 255)), 0, 255);
    // High values stand at the top, hence 255 - v: for 128 in a height of 90 it is 127 / 255 * 90,
    // row 44. The clamp matters at the ends, where value 0 would give row h and input 255 column
    // w, each one outside the bitmap.
    const int y = std::clamp(static_cast<int>((255 - v) / 255.0 * h), 0, h - 1);
    const int x = std::clamp(static_cast<int>(i / 255.0 * w), 0, w - 1);
    curve[i + 1] = TPoint{x, y};
  }
  c->Polyline(curve.data(), static_cast<int>(curve.size()));
  VavevOdView2->GetIEBitmap()->CopyFromTBitmap(&pic);
  VavevOdView2->Update();
}

// ---- filter pages -----------------------------------------------------------------------------

void TfPreviews::LoadFilt()
{
  FilterCellsEnabled = false;
  for (int i = 0; i < 9; ++i)
    FilterCells[i]->SetText(IntToStr(Values.UserFilter.Values[i / 3][i % 3]));
  FilterCells[9]->SetText(IntToStr(Values.UserFilter.Divisor));
  FilterCellsEnabled = true;
}

void TfPreviews::Edit8Change(int Tag)
{
  if (!FilterCellsEnabled) return;
  Values.UserFilter.Divisor = Num(FilterCells[9], 1);
  // The cell's index gives its place: 5 is row 5 / 3 = 1 and column 5 % 3 = 2. Text that is no
  // number counts as 0.
  const int32_t v = Num(FilterCells[Tag], 0);
  if (Tag == 9)
    Values.UserFilter.Divisor = v;
  else
    Values.UserFilter.Values[Tag / 3][Tag % 3] = v;
  TrialWhenLocked();
}

void TfPreviews::ListBox1Click()
{
  if (!HandlersEnabled) return;
  // No selected preset, or an index without a filter, gives null and leaves the current filter
  // alone.
  const TGraphFilter* f = IEGetFilter(ListBox1->ItemIndex());
  if (!f) return;
  Values.UserFilter = *f;
  LoadFilt();
  TrialWhenLocked();
}

void TfPreviews::Button4Click()
{
  if (!OpenDialog1->Execute()) return;
  // Loaded into a local copy, so a file that fails halfway does not leave a mixed filter on the
  // page; Values changes after the load has succeeded.
  TGraphFilter f = Values.UserFilter;
  try {
    // A file that is no filter file leaves the page's filter as it was.
    if (!LoadFilterFromFile(OpenDialog1->FileName(), f)) {
      IEShowMessageIn(iedlgmsg(IEDLG_NOTAFILTERFILE, Language) + ":\n" + OpenDialog1->FileName(), Language);
      return;
    }
  } catch (const Exception& e) {
    IEShowMessageIn(iedlgmsg(IEDLG_FILENOTREAD, Language) + ":\n" + OpenDialog1->FileName() + "\n\n" +
                        e.Message(),
                    Language);
    return;
  }
  Values.UserFilter = f;
  LoadFilt();
  TrialWhenLocked();
}

void TfPreviews::Button5Click()
{
  if (!SaveDialog1->Execute()) return;
  try {
    SaveFilterToFile(SaveDialog1->FileName(), Values.UserFilter);
  } catch (const Exception& e) {
    IEShowMessageIn(iedlgmsg(IEDLG_FILENOTWRITTEN, Language) + ":\n" + SaveDialog1->FileName() + "\n\n" +
                        e.Message(),
                    Language);
  }
}

// The two grips stand for three channels, so the red limits are the ones shown.
void TfPreviews::ShowRuler(TRulerBox* Ruler, TRGB Down, TRGB Up)
{
  Ruler->SetGripsPos(0, Down.r);
  Ruler->SetGripsPos(1, Up.r);
  for (int g = 0; g < 2; ++g)
    Ruler->SetGripsCol(g, static_cast<TColor>(0x808080));
}

// Shared by both rulers: keeps the low grip at or below the high one, updates the labels and
// stores the limits for the checked channels.
void TfPreviews::RulerChange(TRulerBox* Ruler, int Grip, TLabel* LowLabel, TLabel* HighLabel, TRGB& Down,
                             TRGB& Up)
{
  if (!HandlersEnabled) return;
  const bool was = HandlersEnabled;
  HandlersEnabled = false;
  // The grip being dragged wins and takes the other along: the low one moved to 200 with the high
  // one at 150 puts both at 200.
  const bool follows = Ruler->GetGripsPos(1) < Ruler->GetGripsPos(0);
  if (follows) {
    if (Grip == 0)
      Ruler->SetGripsPos(1, Ruler->GetGripsPos(0));
    else
      Ruler->SetGripsPos(0, Ruler->GetGripsPos(1));
  }
  HandlersEnabled = was;
  const auto lo = static_cast<int>(Ruler->GetGripsPos(0)), hi = static_cast<int>(Ruler->GetGripsPos(1));
  // The grip dragged along is a move too: its label follows it.
  if (Grip == 0 || follows) LowLabel->SetCaption(IntToStr(lo));
  if (Grip == 1 || follows) HighLabel->SetCaption(IntToStr(hi));
  // Gray stands for all three channels. With no item checked, nothing is stored, although the
  // grips have moved.
  const bool gray = CheckListBox1->Checked(3);
  uint8_t* down[3] = {&Down.r, &Down.g, &Down.b};
  uint8_t* up[3] = {&Up.r, &Up.g, &Up.b};
  for (int c = 0; c < 3; ++c)
    if (gray || CheckListBox1->Checked(c)) {
      *down[c] = static_cast<uint8_t>(std::clamp(lo, 0, 255));
      *up[c] = static_cast<uint8_t>(std::clamp(hi, 0, 255));
    }
  TrialWhenLocked();
}

void TfPreviews::RulerBox1RulerPosChange(int Grip)
{
  RulerChange(RulerBox1, Grip, Label16, Label17, Values.ThresholdDown, Values.ThresholdUp);
}

void TfPreviews::RulerBox2RulerPosChange(int Grip)
{
  RulerChange(RulerBox2, Grip, Label20, Label21, Values.EqualizeDown, Values.EqualizeUp);
}

void TfPreviews::CheckListBox1Click()
{
  if (!HandlersEnabled) return;
  // The kinds are bits, so several curves can be shown together; with no item checked the kind is
  // 0.
  THistogramKind k = 0;
  const THistogramKind kinds[4] = {hkRed, hkGreen, hkBlue, hkGray};
  for (int i = 0; i < 4; ++i)
    if (CheckListBox1->Checked(i)) k = static_cast<THistogramKind>(k | kinds[i]);
  HistogramBox1->SetHistogramKind(k);
  // The ruler starts where the plot starts and ends at the same right edge, so its grips stand
  // under the values they mark.
  const int left = HistogramBox1->PlotLeft;
  RulerBox1->SetBounds(left, RulerBox1->Top(), std::max(0, HistogramBox1->Width() - left),
                       RulerBox1->Height());
}

// Serves the amplitude bar and the window size edit. The size is held within its range in Values,
// while the edit keeps the text as typed.
void TfPreviews::TrackBar4Change()
{
  if (!HandlersEnabled) return;
  const int32_t size = std::clamp(Num(Edit37, 2), PreviewsRange::WindowMin, PreviewsRange::WindowMax);
  if (TrackBar4->Position() == Values.SharpenAmount && size == Values.SharpenSize) return;
  Values.SharpenAmount = TrackBar4->Position();
  HandlersEnabled = false;
  Edit36->SetText(IntToStr(Values.SharpenAmount));
  HandlersEnabled = true;
  Values.SharpenSize = size;
  TrialWhenLocked();
}

void TfPreviews::Edit36Change()
{
  if (!HandlersEnabled) return;
  const int32_t v = Num(Edit36, 1);
  if (v == Values.SharpenAmount) return;
  HandlersEnabled = false;
  // The typed number goes through the bar, as on the colour pages; TrackBar4Change then stores the
  // bar's position and writes it into the edit.
  TrackBar4->SetPosition(v);
  HandlersEnabled = true;
  TrackBar4Change();
}

// ---- geometry and effect pages ----------------------------------------------------------------

void TfPreviews::Edit22Change()
{
  if (!HandlersEnabled) return;
  int32_t v[5];
  for (int i = 0; i < 5; ++i)
    v[i] = Num(BumpEdits[i], 0);
  if (v[0] == Values.BumpLeft && v[1] == Values.BumpTop && v[2] == Values.BumpWidth &&
      v[3] == Values.BumpHeight && v[4] == Values.BumpSrc)
    return;
  Values.BumpLeft = v[0];
  Values.BumpTop = v[1];
  Values.BumpWidth = v[2];
  Values.BumpHeight = v[3];
  Values.BumpSrc = v[4];
  TrialWhenLocked();
}

void TfPreviews::HSVBox2Change()
{
  if (!HandlersEnabled) return;
  // The colour is given blue first, then green and red, the other way round from SetRGB in
  // LoadPage.
  Values.BumpColor = TRGB{HSVBox2->Blue(), HSVBox2->Green(), HSVBox2->Red()};
  TrialWhenLocked();
}

void TfPreviews::Edit27Change()
{
  if (!HandlersEnabled) return;
  int32_t v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = Num(LensEdits[i], 0);
  // The field counts tenths above 1: 0 is a refraction of 1, and 15 is 2.5.
  const double ref = 1 + Num(LensEdits[4], 0) / 10.0;
  if (v[0] == Values.LensLeft && v[1] == Values.LensTop && v[2] == Values.LensWidth &&
      v[3] == Values.LensHeight && ref == Values.LensRef)
    return;
  Values.LensLeft = v[0];
  Values.LensTop = v[1];
  Values.LensWidth = v[2];
  Values.LensHeight = v[3];
  Values.LensRef = ref;
  TrialWhenLocked();
}

// Used by the three edits and the reflective box alike, so all four values are compared before a
// trial.
void TfPreviews::Edit32Change()
{
  if (!HandlersEnabled) return;
  const int32_t a = Num(WaveEdits[0], 0), l = Num(WaveEdits[1], 0), p = Num(WaveEdits[2], 0);
  const bool r = CheckBox2->Checked();
  if (a == Values.WaveAmplitude && l == Values.WaveLength && p == Values.WavePhase && r == Values.WaveReflect)
    return;
  Values.WaveAmplitude = a;
  Values.WaveLength = l;
  Values.WavePhase = p;
  Values.WaveReflect = r;
  TrialWhenLocked();
}

void TfPreviews::Edit35Change()
{
  if (!HandlersEnabled) return;
  // With nothing selected the index is -1, which is taken as the first filter.
  const int32_t f = std::max(0, ListBox2->ItemIndex());
  const int32_t size = std::clamp(Num(Edit35, 1), PreviewsRange::WindowMin, PreviewsRange::WindowMax);
  if (f == Values.MorphFilter && size == Values.MorphWinSize) return;
  Values.MorphFilter = f;
  Values.MorphWinSize = size;
  TrialWhenLocked();
}

void TfPreviews::TrackBarRotateChange()
{
  if (!HandlersEnabled) return;
  const double a = TrackBarRotate->Position() / 100.0;
  if (a == Values.RotateAngle) return;
  Values.RotateAngle = a;
  // Writing the text would call EditRotateChange, which would read the number back and could move
  // the bar again.
  HandlersEnabled = false;
  EditRotate->SetText(PreviewsRealText(a));
  HandlersEnabled = true;
  TrialWhenLocked();
}

// Takes a typed angle, moves the bar and keeps the angle as PreviewsRotateAngle returns it; text
// that is no number counts as 0. Typing 12.5 sets the bar to 1250.
void TfPreviews::EditRotateChange()
{
  if (!HandlersEnabled) return;
  const double typed = static_cast<double>(IEStrToFloatDef(Trim(EditRotate->Text()), 0));
  const double a = PreviewsRotateAngle(typed);
  if (typed == Values.RotateAngle) return;
  HandlersEnabled = false;
  TrackBarRotate->SetPosition(static_cast<int>(std::nearbyint(a * 100)));
  HandlersEnabled = true;
  // The trackbar's hundredths stand: an angle with more decimals, or beyond 180, is shown as
  // the angle kept.
  Values.RotateAngle = a;
  HandlersEnabled = false;
  // The text is replaced just when the kept angle differs from the typed one; otherwise the user's
  // own form of it stays, and the cursor with it.
  if (a != typed) EditRotate->SetText(PreviewsRealText(a));
  HandlersEnabled = true;
  TrialWhenLocked();
}

// The flags are stored before the guard, so they follow the boxes during loading too, while a
// trial waits for a click by the user with the preview locked.
void TfPreviews::SpeedButtonFlipHorClick()
{
  Values.FlipHor = CheckBox3->Checked();
  Values.FlipVer = CheckBox4->Checked();
  if (HandlersEnabled && chkLockPreview->Checked()) TrialRun();
}

// Runs a trial even when the preview is not locked; applyAct reads the selection and clears that
// region.
void TfPreviews::ClearClick()
{
  if (!HandlersEnabled) return;
  TrialRun();
}

// Once the spectrum is shown, the user's selection on it is the one to clear (none: -1);
// before, the record's stands.
void TfPreviews::SyncFFTSel()
{
  TIEBitmap* spectrum = VavevOdView1->GetIEBitmap();
  if (!spectrum || spectrum->GetWidth() == 0 || spectrum->GetHeight() == 0) return;
  // Four times -1 means no region, the same mark that Button7Click and GetIPParams use.
  if (VavevOdView1->SelectionExists())
    Values.FFTSel =
        TRect{VavevOdView1->SelX1(), VavevOdView1->SelY1(), VavevOdView1->SelX2(), VavevOdView1->SelY2()};
  else
    Values.FFTSel = TRect{-1, -1, -1, -1};
}

// Puts the stored region back on the spectrum after it was drawn anew. A region from column 10 to
// 19 is selected up to 20, and the view then reports 19 again, so it does not shrink with each
// trial.
void TfPreviews::ShowFFTSel()
{
  const TRect& r = Values.FFTSel;
  // The view reports the last column and row selected: select one past them.
  if (r.Left >= 0 && r.Right >= r.Left && r.Bottom >= r.Top)
    VavevOdView1->Select(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
  else
    VavevOdView1->DeSelect();
}

// The view and the stored region are cleared together, because applyAct would take the selection
// from the view again. The copy then starts from the untouched source.
void TfPreviews::Button7Click()
{
  VavevOdView1->DeSelect();
  Values.FFTSel = TRect{-1, -1, -1, -1};
  CopyOrg();
}

void TfPreviews::CheckBox1Click()
{
  Values.FFTGray = CheckBox1->Checked();
  // A trial would not do: the transform is built in gray or in colour by CopyOrg, so it has to be
  // made again.
  CopyOrg();
}

// ---- running the dialog -----------------------------------------------------------------------

TModalResult ExecutePreviewsDialog(TfPreviews* Dialog)
{
  if (PreviewsDialogHook) {
    // Nothing is shown in this case, so OnShow does not come, and the dialog is activated by hand
    // to load its pages and make the first copy.
    Dialog->FormActivate();
    return PreviewsDialogHook(Dialog);
  }
  // Without anyone to answer, a modal loop would wait for ever, so the run counts as cancelled.
  if (NobodyCanAnswerDialogs()) return mrCancel;
  return Dialog->ShowModal();
}
