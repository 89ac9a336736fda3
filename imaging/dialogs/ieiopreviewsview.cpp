// The window of the format-parameters dialog: the frame and the eleven pages at their places,
// the two image views, and the palette picker and colour dialog the swatches open.
#include "imaging/dialogs/ieiopreviewsview.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iepalettedialog.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls2.h"

#include <algorithm>
#include <cmath>

namespace {
// A page's two size captions and values.
void Sizes(std::vector<TIEDlgItem>& S, const char* Sheet, const char* C1, const char* V1, const char* C2,
           const char* V2, int Top)
{
  // Each value label sits 16 pixels under its caption, so a Top of 141 puts the values at 157. The
  // first pair starts at 16 from the left and the second about 200 pixels further right.
  S.push_back({C1, dkLabel, Sheet, 16, Top, 0, 13});
  S.push_back({V1, dkLabel, Sheet, 16, Top + 16, 0, 13});
  S.push_back({C2, dkLabel, Sheet, 208, Top, 0, 13});
  S.push_back({V2, dkLabel, Sheet, 209, Top + 16, 0, 13});
}
} // namespace

// Builds the flat list of controls from which the window is made. An item names its parent, and
// its coordinates are relative to that parent: Edit23 at top 45 lies inside GroupBox5, itself at
// 43 on its sheet. The names are also the keys into the form's control states and the names passed
// to ControlChanged, so they must be unique and spelled as there. The list is built anew at each
// call.
std::vector<TIEDlgItem> IOPreviewsLayout()
{
  // The frame comes first. VavevOd1 and VavevOd2 are only places here; Build supplies the two
  // image views for them under these same names.
  std::vector<TIEDlgItem> s = {
      {"Panel2", dkPanel, "", 4, 0, 425, 168},
      {"Label1", dkLabel, "Panel2", 5, 1, 0, 13},
      {"Label2", dkLabel, "Panel2", 227, 1, 0, 13},
      {"VavevOd1", dkHost, "Panel2", 6, 17, 191, 135},
      {"VavevOd2", dkHost, "Panel2", 227, 17, 191, 135},
      {"ProgressBar1", dkProgress, "Panel2", 6, 157, 412, 10},
      {"PageControl1", dkPages, "", 8, 172, 417, 217},
      {"Button1", dkButton, "", 432, 15, 87, 23, "default"},
      {"Button2", dkButton, "", 432, 43, 87, 23, "cancel"},
      {"Button3", dkButton, "", 432, 76, 87, 23},
      {"Button4", dkButton, "", 432, 106, 87, 23},
      {"chkLockPreview", dkCheck, "", 12, 398, 365, 17},
  };
  // The sheets are appended in enum order, so a page's index in the page control equals its
  // TIOPreviewsPage value. OnPageChange casts the index back and SetActivePage takes the enum
  // value on that basis.
  for (int p = 0; p < iopPageCount; ++p)
    s.push_back({IOPreviewsPageName(TIOPreviewsPage(p)), dkSheet, "PageControl1", 0, 0, 0, 0});
  const auto add = [&](std::initializer_list<TIEDlgItem> l) { s.insert(s.end(), l); };
  const char* J1 = "TabSheetJPEG1";
  // An arrow pair touches the right edge of its edit: Edit23 starts at 114 and is 37 wide, so
  // UpDown11 starts at 151. The last string names that edit, but the arrows act through the table
  // in Build's OnUpDown handler, so a new pair needs an entry in both places.
  add({{"Label23", dkLabel, J1, 16, 8, 0, 13},
       {"Edit22", dkEdit, J1, 77, 5, 33, 21},
       {"TrackBar13", dkTrack, J1, 128, 6, 275, 19, "0,100,5"},
       {"GroupBox5", dkGroup, J1, 8, 43, 388, 84},
       {"Label26", dkLabel, "GroupBox5", 8, 20, 0, 13},
       {"ComboBox1", dkCombo, "GroupBox5", 114, 17, 109, 21},
       {"Label27", dkLabel, "GroupBox5", 8, 48, 0, 13},
       {"Edit23", dkEdit, "GroupBox5", 114, 45, 37, 21},
       {"UpDown11", dkUpDown, "GroupBox5", 151, 45, 15, 21, "Edit23"},
       {"Label57", dkLabel, "GroupBox5", 240, 20, 0, 13},
       {"ComboBox13", dkCombo, "GroupBox5", 306, 17, 78, 21},
       {"CheckBox2", dkCheck, "GroupBox5", 238, 42, 121, 17},
       {"CheckBox3", dkCheck, "GroupBox5", 238, 60, 121, 17}});
  // GroupBox5 ends at 43 + 84 = 127, which leaves 141 free for the size labels. A page with a
  // taller group needs a larger Top, as with 149 on TabSheetTIFF1, where the group ends at 146.
  Sizes(s, J1, "Label3", "Label4", "Label24", "Label25", 141);
  const char* J2 = "TabSheetJPEG2";
  add({{"Label72", dkLabel, J2, 16, 8, 0, 13},
       {"Edit16", dkEdit, J2, 77, 5, 33, 21},
       {"TrackBar2", dkTrack, J2, 128, 6, 275, 19, "0,100,5"}});
  // With a Top of 61 the value labels end at 61 + 16 + 13 = 90, inside the 122-pixel page area of
  // the simplified dialog. At 141 they would start below it.
  Sizes(s, J2, "Label73", "Label74", "Label75", "Label76", 61);
  const char* T1 = "TabSheetTIFF1";
  add({{"Label5", dkLabel, T1, 15, 8, 0, 13},
       {"ComboBox2", dkCombo, T1, 95, 5, 127, 21},
       {"Label6", dkLabel, T1, 236, 8, 0, 13},
       {"Edit1", dkEdit, T1, 324, 5, 33, 21},
       {"UpDown1", dkUpDown, T1, 357, 5, 15, 21, "Edit1"},
       {"Label7", dkLabel, T1, 15, 32, 0, 13},
       {"ComboBox3", dkCombo, T1, 95, 30, 127, 21},
       {"Label19", dkLabel, T1, 236, 32, 0, 13},
       {"ComboBox4", dkCombo, T1, 324, 30, 77, 21},
       {"GroupBox1", dkGroup, T1, 8, 55, 401, 91},
       {"Label12", dkLabel, "GroupBox1", 8, 19, 0, 13},
       {"Edit4", dkEdit, "GroupBox1", 68, 16, 105, 21},
       {"Label13", dkLabel, "GroupBox1", 182, 19, 0, 13},
       {"Edit5", dkEdit, "GroupBox1", 251, 15, 139, 21},
       {"Label14", dkLabel, "GroupBox1", 8, 44, 0, 13},
       {"Edit6", dkEdit, "GroupBox1", 97, 40, 76, 21},
       {"Label15", dkLabel, "GroupBox1", 182, 44, 0, 13},
       {"Edit7", dkEdit, "GroupBox1", 292, 40, 33, 21},
       {"Label16", dkLabel, "GroupBox1", 334, 44, 0, 13},
       {"Edit8", dkEdit, "GroupBox1", 357, 40, 33, 21},
       {"Label8", dkLabel, "GroupBox1", 8, 67, 0, 13},
       {"Edit2", dkEdit, "GroupBox1", 124, 64, 49, 21},
       {"Label10", dkLabel, "GroupBox1", 182, 67, 0, 13},
       {"Edit3", dkEdit, "GroupBox1", 292, 63, 49, 21}});
  Sizes(s, T1, "Label9", "Label11", "Label17", "Label18", 149);
  const char* T2 = "TabSheetTIFF2";
  add({{"Label81", dkLabel, T2, 15, 8, 0, 13},
       {"ComboBox16", dkCombo, T2, 95, 5, 127, 21},
       {"Label82", dkLabel, T2, 15, 35, 0, 13},
       {"ComboBox17", dkCombo, T2, 95, 32, 77, 21}});
  Sizes(s, T2, "Label77", "Label78", "Label79", "Label80", 61);
  const char* G1 = "TabSheetGIF1";
  add({{"Label21", dkLabel, G1, 30, 8, 0, 13},
       {"ComboBox5", dkCombo, G1, 101, 6, 65, 21},
       {"Label20", dkLabel, G1, 216, 8, 0, 13},
       {"Edit9", dkEdit, G1, 319, 5, 33, 21},
       {"UpDown2", dkUpDown, G1, 352, 5, 15, 21, "Edit9"},
       {"CheckBox4", dkCheck, G1, 28, 32, 86, 17},
       {"Label34", dkLabel, G1, 216, 32, 0, 13},
       {"Panel3", dkSwatch, G1, 319, 31, 34, 17},
       {"CheckBox5", dkCheck, G1, 28, 53, 86, 17},
       {"Label35", dkLabel, G1, 216, 53, 0, 13},
       {"Panel4", dkSwatch, G1, 319, 53, 34, 17},
       {"GroupBox2", dkGroup, G1, 16, 74, 385, 74},
       {"Label31", dkLabel, "GroupBox2", 14, 20, 0, 13},
       {"Edit10", dkEdit, "GroupBox2", 94, 16, 43, 21},
       {"Label32", dkLabel, "GroupBox2", 15, 47, 0, 13},
       {"Edit11", dkEdit, "GroupBox2", 94, 44, 43, 21},
       {"Label33", dkLabel, "GroupBox2", 202, 20, 0, 13},
       {"Edit12", dkEdit, "GroupBox2", 286, 16, 48, 21},
       {"Label36", dkLabel, "GroupBox2", 340, 20, 0, 13}});
  Sizes(s, G1, "Label22", "Label28", "Label29", "Label30", 150);
  const char* G2 = "TabSheetGIF2";
  add({{"Label87", dkLabel, G2, 15, 8, 0, 13}, {"ComboBox18", dkCombo, G2, 85, 6, 65, 21}});
  Sizes(s, G2, "Label83", "Label84", "Label85", "Label86", 61);
  const char* B = "TabSheetBMP1";
  add({{"Label37", dkLabel, B, 15, 8, 0, 13},
       {"ComboBox6", dkCombo, B, 96, 5, 127, 21},
       {"Label38", dkLabel, B, 15, 38, 0, 13},
       {"ComboBox7", dkCombo, B, 96, 35, 77, 21}});
  Sizes(s, B, "Label39", "Label40", "Label41", "Label42", 141);
  const char* P = "TabSheetPCX1";
  add({{"Label43", dkLabel, P, 15, 8, 0, 13},
       {"ComboBox8", dkCombo, P, 96, 5, 127, 21},
       {"Label44", dkLabel, P, 15, 38, 0, 13},
       {"ComboBox9", dkCombo, P, 96, 35, 77, 21}});
  Sizes(s, P, "Label45", "Label46", "Label47", "Label48", 141);
  const char* N = "TabSheetPNG1";
  add({{"Label49", dkLabel, N, 15, 8, 0, 13},
       {"ComboBox10", dkCombo, N, 96, 5, 77, 21},
       {"Label54", dkLabel, N, 220, 9, 0, 13},
       {"Panel1", dkSwatch, N, 311, 7, 34, 17},
       {"GroupBox3", dkGroup, N, 8, 42, 388, 74},
       {"Label55", dkLabel, "GroupBox3", 8, 20, 0, 13},
       {"ComboBox11", dkCombo, "GroupBox3", 88, 17, 89, 21},
       {"Label56", dkLabel, "GroupBox3", 186, 20, 0, 13},
       {"ComboBox12", dkCombo, "GroupBox3", 272, 17, 109, 21},
       {"CheckBox6", dkCheck, "GroupBox3", 10, 47, 160, 17}});
  Sizes(s, N, "Label50", "Label51", "Label52", "Label53", 141);
  const char* A = "TabSheetTGA1";
  add({{"Label62", dkLabel, A, 15, 8, 0, 13},
       {"ComboBox14", dkCombo, A, 96, 5, 77, 21},
       {"Label63", dkLabel, A, 220, 9, 0, 13},
       {"Panel5", dkSwatch, A, 311, 7, 34, 17},
       {"CheckBox1", dkCheck, A, 14, 32, 160, 17},
       {"Label64", dkLabel, A, 15, 59, 0, 13},
       {"Edit13", dkEdit, A, 95, 56, 298, 21},
       {"Label65", dkLabel, A, 15, 90, 0, 13},
       {"Edit14", dkEdit, A, 95, 87, 298, 21}});
  Sizes(s, A, "Label58", "Label59", "Label60", "Label61", 141);
  const char* K = "TabSheetJ20001";
  add({{"Label66", dkLabel, K, 16, 8, 0, 13},
       {"Edit15", dkEdit, K, 77, 5, 33, 21},
       {"TrackBar1", dkTrack, K, 128, 6, 275, 19, "0,1000,20"},
       {"Label71", dkLabel, K, 16, 44, 0, 13},
       {"ComboBox15", dkCombo, K, 77, 41, 78, 21}});
  Sizes(s, K, "Label67", "Label68", "Label69", "Label70", 141);
  return s;
}

TIEIOPreviewsWindow::TIEIOPreviewsWindow() = default;
// Also runs for a window that was never built, when ShowModal gave up for want of a screen, hence
// the null checks.
TIEIOPreviewsWindow::~TIEIOPreviewsWindow()
{
  // The callback captures this window, while the form belongs to the caller and can live on. Left
  // in place, it would reach a destroyed window at the next progress step.
  if (FModel) FModel->OnProgressChanged = nullptr;
  FView.reset(); // the window before the views it hosts
  // The views only borrow the form's bitmaps, so they let go of them before they are destroyed.
  if (FSource) FSource->SetExternalBitmap(nullptr);
  if (FResult) FResult->SetExternalBitmap(nullptr);
}

// Creates the views and the window for Form and wires the events both ways. It keeps a bare
// pointer to Form, which must therefore outlive the showing. No control is filled here: that waits
// until the form is shown.
void TIEIOPreviewsWindow::Build(TfIOPreviews& Form)
{
  FModel = &Form;
  FSource = std::make_unique<TVavevOdView>(nullptr);
  FResult = std::make_unique<TVavevOdView>(nullptr);
  FSource->SetExternalBitmap(Form.Source());
  FResult->SetExternalBitmap(Form.Result());
  // The source zooms and scrolls by mouse; both show transparency over a 12-pixel chessboard.
  FSource->SetMouseInteract({miZoom, miScroll});
  for (TVavevOdView* v : {FSource.get(), FResult.get()}) {
    v->SetEnableAlphaChannel(true);
    v->SetColor(clWhite);
    v->SetBackgroundStyle(iebsChessboard);
    v->SetChessboardStyle(12, bsSolid);
  }
  // The map hands the window the controls for the two host places. They are passed as bare
  // pointers and stay owned by this object, which is why the views are created first and the
  // destructor drops FView before them.
  FView = std::make_unique<TIEDlgView>(
      Form.C, IOPreviewsLayout(), 527, 425,
      std::map<std::string, TControl*>{{"VavevOd1", FSource.get()}, {"VavevOd2", FResult.get()}});
  TForm* f = FView->Form();
  f->SetCaption(Form.Caption);
  // The font and the reading direction are set before FitTexts, so the texts are fitted in the
  // form they will be shown in.
  f->Font()->Assign(&Form.Font);
  f->SetRightToLeft(IEWrittenRightToLeft(Form.Language));
  for (const TIEDlgItem& item : IOPreviewsLayout())
    if (item.Kind == dkTrack)
      if (auto* t = dynamic_cast<TTrackBar*>(FView->Control(item.Name))) t->SetThumbLength(10);
  FView->FitTexts();
  if (Form.SimplifiedDialog) {
    // The simplified pages are short: the page area and the form shrink (122 and 360 pixels at
    // 96 per inch).
    TControl* pages = FView->Control("PageControl1");
    // Only heights change, and they scale with the screen: at 120 pixels per inch the page area
    // becomes 152 (152.5 truncated) and the form 450.
    pages->SetHeight(static_cast<int>(std::trunc(Form.ScreenPPI * 1.2708333333333333)));
    f->SetHeight(static_cast<int>(std::trunc(Form.ScreenPPI * 3.75)));
  }
  // The bar follows the run as it goes (a hundred steps at most, not one per row).
  Form.OnProgressChanged = [this](int32_t Position) {
    // The last position is kept in the control state, which serves both to skip repeats and to
    // keep the bar right when ToControls next copies the states to the window.
    TIEDlgCtl& m = FModel->C["ProgressBar1"];
    if (m.Position == Position) return;
    m.Position = Position;
    if (auto* bar = dynamic_cast<TProgressBar*>(FView->Control("ProgressBar1"))) {
      bar->SetPosition(Position);
      bar->Repaint();
    }
  };
  // Runs for each control the user changes. Cancel closes the form directly and never reaches the
  // model, so no handler runs for it; other names go to ControlChanged.
  FView->OnChanged = [this, f](const std::string& Name) {
    if (Name == "Button2") {
      f->SetModalResult(mrCancel);
      return;
    }
    FModel->ControlChanged(Name);
    // Button1Click reports OK through the model's ModalResult, and copying it to the form is what
    // ends the modal loop. Other values leave the window open.
    if (FModel->ModalResult == mrOk) f->SetModalResult(mrOk);
    // Copied after each handler, so a caption the model has changed shows at once.
    f->SetCaption(FModel->Caption);
  };
  FView->OnUpDown = [this](const std::string& Name, bool Up) {
    // Each arrow pair's edit and range: the JPEG smoothing factor goes to 100, the image
    // indexes to 1000.
    static const std::map<std::string, std::pair<std::string, int>> edits = {
        {"UpDown11", {"Edit23", 100}}, {"UpDown1", {"Edit1", 1000}}, {"UpDown2", {"Edit9", 1000}}};
    // Names without an entry are ignored, so arrows missing from the table do nothing.
    auto it = edits.find(Name);
    if (it == edits.end()) return;
    TIEDlgCtl& e = FModel->C[it->second.first];
    // Text that is not a number counts as 0, so up gives 1 and down stays at 0. A typed value
    // beyond the range is pulled back: 250 in Edit23 becomes 100 at the next click in either
    // direction.
    const int v = std::clamp(StrToIntDef(e.Text, 0) + (Up ? 1 : -1), 0, it->second.second);
    e.Text = std::to_string(v);
    // The model is told that the edit changed, not the arrows, so a click takes the same path as
    // typing the number.
    FModel->ControlChanged(it->second.first);
  };
  FView->OnPageChange = [this](int Page) {
    // The check keeps an index such as -1 from being cast to a page that does not exist.
    if (Page >= 0 && Page < iopPageCount) FModel->ChangePage(static_cast<TIOPreviewsPage>(Page));
  };
  // The result view follows the source view's zoom and place.
  FSource->OnViewChange = [this](TObject*, int) {
    FResult->SetZoom(FSource->Zoom());
    FResult->SetViewXY(FSource->ViewX(), FSource->ViewY());
  };
  // Filled when it shows, whether or not the window manager hands it the focus (the model
  // fills once per showing, so the activation that follows changes nothing).
  const auto fill = [this](TObject*) {
    // Must be read before FormActivate, which does the first filling; afterwards the first
    // activation could not be told from later ones.
    const bool first = !FModel->Activated;
    FModel->FormActivate();
    // The page and the zoom are set once per showing. Repeating this on each activation would undo
    // the user's zoom whenever the colour dialog or the palette picker closes.
    if (first) {
      FView->SetActivePage(FModel->ActivePage);
      FSource->Fit();
    }
    // Runs on each activation, so the controls also pick up states that changed while another
    // window was in front.
    FView->ToControls();
  };
  f->OnShow = fill;
  f->OnActivate = fill;
}

// Returns the form's own modal result. It blocks until the window closes, and by then OK has
// already written the parameters back through the model.
TModalResult TIEIOPreviewsWindow::ShowModal(TfIOPreviews& Form)
{
  if (!IEScreenAvailable()) return mrCancel; // nobody could answer the window
  Build(Form);
  const TModalResult r = FView->Form()->ShowModal();
  // This object may outlast the call, so the views drop the form's bitmaps now and not only in the
  // destructor.
  FSource->SetExternalBitmap(nullptr);
  FResult->SetExternalBitmap(nullptr);
  return r;
}

void TIEIOPreviewsWindow::ResultChanged(TfIOPreviews&)
{
  // Build sets FModel and FSource before FResult, so this one check covers all three. A call
  // before Build does nothing.
  if (!FResult) return;
  // The bitmap is fetched again because a preview run may have left the form with a different
  // result object.
  FResult->SetExternalBitmap(FModel->Result());
  // The new image takes the source view's current zoom and place, so both views go on showing the
  // same part.
  FResult->SetZoom(FSource->Zoom());
  FResult->SetViewXY(FSource->ViewX(), FSource->ViewY());
  FResult->Update();
  // Brings the control states, among them the size labels, to the window. FView is created after
  // FResult, hence its own check.
  if (FView) FView->ToControls();
}

bool TIEIOPreviewsWindow::PickFromPalette(const std::vector<TRGB>& Map, int Count,
                                          const std::string& CancelCaption, TRGB& Picked)
{
  // Count is held between 0 and the size of Map: 300 with 256 entries offers 256, and a negative
  // count offers none, which returns false without opening the dialog. The copy is declared before
  // the dialog and so outlives it.
  std::vector<TRGB> colours(Map.begin(),
                            Map.begin() + std::min<size_t>(Map.size(), size_t(std::max(0, Count))));
  if (colours.empty()) return false;
  TVavevOdPaletteDialog dialog(nullptr);
  dialog.SetPalette(colours.data(), int(colours.size()));
  dialog.CancelButton()->SetCaption(CancelCaption);
  if (!dialog.Execute()) return false;
  // Picked is written only once a colour has been chosen; on every false return the caller's value
  // stays as it was.
  Picked = TColor2TRGB(dialog.ChosenColor());
  return true;
}

// Color is both the starting colour and the answer, and keeps its value when the dialog is
// cancelled.
bool TIEIOPreviewsWindow::PickColor(TColor& Color)
{
  TColorDialog dialog(nullptr);
  dialog.SetColor(Color);
  if (!dialog.Execute()) return false;
  Color = dialog.Color();
  return true;
}

// The default factory, set during static initialisation, makes a new window at each call, owned by
// the caller. A replacement should be assigned once the program is running: one made in another
// unit's static initialiser could come earlier and be overwritten here.
std::function<std::unique_ptr<TIEIOPreviewsHost>()> IEIOPreviewsHostFactory = [] {
  return std::unique_ptr<TIEIOPreviewsHost>(new TIEIOPreviewsWindow);
};
